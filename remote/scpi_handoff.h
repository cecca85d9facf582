// Short busy waits of the hand-off between the link threads and the executor.
// A wait spins only where spinning can pay: the thread waited for is running
// now, the waiting thread may run on two processors at least (so that both
// can run at once), and the waiter's recent spins succeeded. Everywhere else
// it sleeps at once: on one processor, or on processors that other work
// keeps busy, a spin only holds the processor the other thread needs.
#pragma once

struct ScpiLink;

// How one waiter's spins went. Each waiting thread keeps its own.
struct ScpiSpin {
  int maxUs;     // longest spin, microseconds
  int failures;  // spins in a row that ran out
  int skip;      // waits still to go to sleep at once after a failure
};

// Spins until done(arg) holds, where that can pay (see above). True when it
// held; false when the caller is to sleep.
bool scpi_handoff_spin(ScpiSpin* spin, bool (*done)(const void*), const void* arg);

// The processors the calling thread may run on now (its affinity, which may
// change while the daemon runs), read again every 100 ms at most.
int scpi_handoff_processors(void);

// The executor marks the time it sleeps in its wait for a request or a tick;
// a link thread spins for its answer only while the executor is awake, and
// wakes it only while it sleeps. Both sides order the flag against the word
// they wait on (sequentially consistent), so a wake-up is never missed.
void scpi_handoff_setExecutorAwake(bool awake);
bool scpi_handoff_isExecutorAwake(void);

// The sleep and wake-up of the hand-off on a word itself (a futex): the
// sleeper sleeps only while *word still holds expected, and wakes on a wake
// of the word, at the time-out (null: none) or spuriously, so it tests its
// condition again. Unlike a condition variable's wait, nothing is locked
// again on the way out: one system call each way.
void scpi_handoff_sleep(int* word, int expected, const struct timespec* timeout);
void scpi_handoff_wake(int* word, int count);

// True when a pass of the executor would find nothing to do on the link: no
// request, clear or event pending, no received bytes, no block transfer, no
// continuation parser, no answer carried or waiting for more. A link thread
// that holds the answer may then take it without asking for the pass. The
// caller holds the link's bufferMutex.
bool scpi_handoff_passIsIdle(const ScpiLink* link);
