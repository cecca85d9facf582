// The front-panel link: /dev/vlhc opened read-only and write-only. Port 2
// carries the answers to the panel's commands, port 1 the state pushes and
// the daemon's own queries; an STM panel tags incoming bytes with their port.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

struct ScpiLink;

enum {
  VLHC_REQ_HC_MODE = 0xE003,
  VLHC_REQ_AT91_IDN = 0xE006,
  VLHC_REQ_RX_PORT = 0xE007,
  VLHC_REQ_STM_MODE = 0xE008,
  VLHC_REQ_TX_ASYNC = 0xE00A,
  VLHC_REQ_TX_ANSWER = 0xE00B,
  VLHC_ASYNC_SIZE = 32,
};

struct Vlhc {
  std::atomic<int> readFd;   // -1: closed
  std::atomic<int> writeFd;  // -1: closed; all requests go here
  pthread_mutex_t writeMutex;  // the transmit-port choice and the write after it
  uint8_t txPort;              // 0 none yet, 1 asynchronous, 2 answers
  int stm;
  int displayDisabled;
  char asyncBuf[VLHC_ASYNC_SIZE];  // under writeMutex
  int asyncFill;
  // A failed write marks the link closed; the panel thread, woken through
  // wakeFd, is the only one that closes the descriptors.
  std::atomic<int> failed;
  int wakeFd;
};

extern Vlhc vlhc;

void Vlhc_init(Vlhc* hc);
// 0, or -1 when no panel answered (the record stays closed).
int Vlhc_open(Vlhc* hc, const char* path, int retries);
// One exchange: 0, or -1 once the link is closed.
int Vlhc_handle(Vlhc* hc, ScpiLink* link);
void Vlhc_close(Vlhc* hc);
int Vlhc_connected(Vlhc* hc);
// Caller holds writeMutex.
void Vlhc_setTxPort(Vlhc* hc, uint8_t port);
int Vlhc_writeAsync(Vlhc* hc, int length, const char* bytes);
int Vlhc_read(Vlhc* hc, int size, char* buffer);

// The panel thread's body: exchanges until the link closes, then closes it.
void Vlhc_run(Vlhc* hc, ScpiLink* link);
