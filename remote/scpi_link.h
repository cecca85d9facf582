// Link records: one per remote-control link. A link thread copies received
// bytes into the command buffer, asks for the link to be handled, waits, and
// sends what the answer buffer then holds; the executor (scpi_execute.h) does
// all command execution under the device-access lock.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "foundation/testset.h"

struct Device;
struct ScpiLink;

// ---- Block data state (operated by the block-data module) -----------------
// Chunk source/sink: (argument, count, data offset, data) -> bytes accepted
// (receive) or produced (send); negative on a send marks a read error.
typedef int (*BdChunkCallback)(void* argument, unsigned count, unsigned offset, void* data);
// Completion: (argument, path) -> error code (used on receive only).
typedef int (*BdDoneCallback)(void* argument, const char* path);

enum {
  BD_FLAG_ACTIVE = 1,
  BD_FLAG_PROTECT_ROOT = 2,
  BD_FLAG_PROTECT_VL = 4,
  BD_FLAG_SOURCE_FAILED = 8,
  BD_MAX_FRAGMENTS = 8,
  BD_PATH_SIZE = 256,
};

struct BdFragment {
  const void* pointer;  // null: free slot
  unsigned length;
};

struct BlockDataTransfer {
  int flags;
  unsigned position;      // bytes handled so far, header included
  unsigned headerLength;  // H of the binary framing
  unsigned dataLength;
  char asciiHeader[16];   // IEEE header text; empty for the binary framing
  FILE* file;
  BdDoneCallback doneCallback;
  void* doneArg;
  BdChunkCallback chunkCallback;
  void* chunkArg;
  char path[BD_PATH_SIZE];
  // Receive into a file: the complete block must pass this check (argument,
  // instrument path of the received copy) before it replaces the target.
  BdDoneCallback checkCallback;
  void* checkArg;
  BdFragment fragments[BD_MAX_FRAGMENTS];      // send only
  uint32_t binaryHeader[1 + BD_MAX_FRAGMENTS];  // send only
};

// ---- Link record -----------------------------------------------------------
// A continuation parser receives every unit of its link before the command
// tree; same arguments and result as scpi_parser (scpi_parser.h).
typedef int (*ScpiContParser)(ScpiLink* link, char* unit, char* answer, int answerSize, int bufferFull,
                              int ignoreErrors);

enum {
  SCPI_LINK_NAME_SIZE = 32,    // characters, plus the NUL
  SCPI_STORED_PATH_SIZE = 32,  // bytes including the NUL
  SCPI_ANS_SPARE = 64,         // spare bytes beyond ansSize
  // How far a unit's answer may run past its room: the two bytes the room
  // keeps back and the spare bytes. What runs past is carried.
  SCPI_ANS_OVERRUN = 2 + SCPI_ANS_SPARE,
  SCPI_LINK_FLAG_QUERY_ECHO = 1,
  SCPI_LINK_FLAG_PANEL = 2,  // the front panel's link; kept by scpi_link_init
};

struct ScpiLink {
  char* cmdBuf;     // cmdSize + 1 bytes
  int cmdSize;
  int cmdFill;      // received and not yet dropped
  int cmdExecuted;  // executed in the current pass (0 between passes)
  int cmdScan;      // how far the scan for a message end has got
  int lastComma;    // 0 when none
  int hashPos;      // "#" with an incomplete block header, -1 when none
  int endPos;       // last byte of a message that came with END, -1 when none
  char* ansBuf;     // ansSize + SCPI_ANS_SPARE + 1 bytes (the last takes a formatter's NUL)
  int ansSize;
  int ansFill;
  int ansRead;
  int ansMore;
  int carryCount;   // bytes carried past the room; -1: answer exactly filled it
  char carryByte;
  // Where the rest of a program message starts that waits behind a carried
  // answer (its next answer joins the carried one); -1 when none.
  int resumePos;
  pthread_mutex_t bufferMutex;
  pthread_mutex_t handleMutex;
  pthread_cond_t handledCond;
  // 0 handled, 1 asked, 2 asked while the link thread sleeps on the word.
  // Written under handleMutex with atomics: the link thread's spin and sleep
  // (scpi_handoff.h) read it, and mark their sleep, without the mutex.
  int handleRequest;
  int clearRequest;
  // Set when the link's bytes were dropped for a client that is gone or
  // replaced: the executor then ends a block transfer left running.
  int abandonRequest;
  int pendingEvent;
  char name[SCPI_LINK_NAME_SIZE + 1];
  BlockDataTransfer rxBlock;
  BlockDataTransfer txBlock;
  ScpiContParser contParser;
  int contError;
  int contIndex;
  // The test-set parser's items, kept across the parts of one list: room for
  // one item more than a definition may hold, and the end item.
  TestSetItem contItems[TESTSET_MAX_ITEMS + 2];
  int contItemCount;
  char storedPath[SCPI_STORED_PATH_SIZE];
  char* pathCursor;  // replay position in storedPath
  int queryInterruptOff;
  int flags;         // SCPI_LINK_FLAG_*
  ScpiLink* next;
};

// The instrument's links; link_list is the list head. link_hc carries
// SCPI_LINK_FLAG_PANEL from the start.
extern ScpiLink link_list;
extern ScpiLink link_hc, link_file, link_console, link_socket, link_vxiA, link_vxiB, link_usb, link_gpib;
// The device the start-up created, for threads that are handed no device.
extern Device* debug_device;

// The device-access lock: the executor holds it while it runs the links.
extern pthread_mutex_t deviceAccessMutex;
// The main loop's wake-up.
extern pthread_mutex_t vlcommDoMutex;
extern pthread_cond_t vlcommDoCond;
extern int vlcommDo;  // atomic stores under vlcommDoMutex; the executor sleeps on the word

// ---- Set-up ----------------------------------------------------------------
// head is a list head record (its own buffers stay unused).
void scpi_link_initAll(ScpiLink* head);
// 0, or -1 when the buffers cannot be allocated (the link is not listed).
int scpi_link_init(ScpiLink* head, ScpiLink* link, int cmdSize, int ansSize, const char* name);
void scpi_link_checkLinkList(ScpiLink* head);
void scpi_link_destroy(ScpiLink* link);

// ---- Link-thread side ------------------------------------------------------
// Takes bufferMutex; *where receives cmdBuf + cmdFill. Returns the room (0 while
// a message with END waits to be executed).
int vlcommOpenCmd(ScpiLink* link, char** where);
void vlcommEndCmd(ScpiLink* link, int n);
void vlcommCloseCmd(ScpiLink* link, int n);
int vlcommWriteCmd(ScpiLink* link, const char* bytes, int n);
void scpi_link_doHandle(ScpiLink* link);
void scpi_link_waitHandled(ScpiLink* link);
// Executor side: the link's pass is over; wakes whoever waits for it.
void scpi_link_markHandled(ScpiLink* link);
// Takes bufferMutex; returns the unread answer count, *where its start.
int vlcommPeekAns(ScpiLink* link, char** where, int* more);
// Marks min(n, unread) bytes taken, releases bufferMutex, returns that count.
int vlcommClearAns(ScpiLink* link, int n, int* more);
void vlcommEvent(ScpiLink* link, int event);
void vlcommClear(ScpiLink* link);
// Caller holds bufferMutex or owns the link. Returns 1.
int scpi_link_flush(ScpiLink* link);

// 1 for the front panel's link (a null link is none).
int scpi_link_isPanel(const ScpiLink* link);
int scpi_link_isQueryEchoEnabled(ScpiLink* link);
void scpi_link_enableQueryEcho(ScpiLink* link);
void scpi_link_disableQueryEcho(ScpiLink* link);

// ---- Device access from other threads --------------------------------------
void openSynchronousDeviceAccess(void);
void closeSynchronousDeviceAccess(void);
void scpi_executeNullLinkEvent(int event);
