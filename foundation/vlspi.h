// SPI access layer: owns the SPI/GPIO kernel module's device "vlko" and turns
// each chip transfer into one request on it under one process-wide lock.
//
// Frames: a driver builds a frame as a little-endian number in a buffer of the
// frame's length (byte 0 least significant). The module sends the byte with the
// highest index first, most significant bit first, and a read's first received
// byte lands at the highest index. This layer passes buffers unchanged.
#pragma once
#include <pthread.h>
#include <stdint.h>

// Request numbers of the SPI/GPIO module.
enum : int {
  VLKO_SELECT = 0xE008,        // hold the chip select of a slave (address by value)
  VLKO_DESELECT = 0xE009,      // release the held chip select
  VLKO_WRITE = 0xE00A,         // SpiTransferRecord*, board word 0
  VLKO_READ = 0xE00B,          // SpiTransferRecord*
  VLKO_BATCH = 0xE00C,         // address of a capture batch
  VLKO_MODULE0_READ = 0xE00D,  // SpiTransferRecord* {0, len, 0, 0, data}
  VLKO_IOUPDATE = 0xE00E,      // 0 by value
  VLKO_TRIGGER = 0xE011,       // address of a 32-bit word (1 or 3)
  VLKO_PIN_STATUS = 0xE013,    // GPIO pins 0xE013..0xE017: address of a 32-bit word
  VLKO_PIN_FIRST = 0xE013,
  VLKO_PIN_RESET = 0xE015,  // RESET / PHSTATUS
  VLKO_PIN_REF_LD = 0xE016,
  VLKO_PIN_REF_LD_FILT = 0xE017,
  VLKO_PIN_LAST = 0xE017,
  VLKO_DIVIDER = 0xE028,  // bit-rate divider 1..255 by value
  VLKO_CS_DELAY = 0xE029,  // chip-select delay 0..255 by value
  VLKO_TIMER_INIT = 0xE02A,
  VLKO_TIMER_RELEASE = 0xE02B,
  VLKO_TIMER_START = 0xE02C,  // address of nine 32-bit words
  VLKO_TIMER_STOP = 0xE02D,
  VLKO_TIMER_ALLOCMEM = 0xE02E,  // address of {size, 0, 0}
  VLKO_TIMER_FREEMEM = 0xE02F,
  VLKO_TIMER_WRITEMEM = 0xE030,  // address of three 32-bit words
};

// Capture batch words: an entry is {address, length, mode, data padded to 4};
// the end word closes the batch. Marker entries carry no data.
enum : unsigned {
  VLSPI_CAPTURE_END = 256,
  VLSPI_MARKER_IOUPDATE = 257,
  VLSPI_MARKER_IOUPDATE_TRIGGER = 258,
  VLSPI_MARKER_DELAY = 259,  // microseconds in the length word
};

// Transfer mode word bits, passed through to the module.
enum : unsigned {
  VLSPI_MODE_CPOL_INVERTED = 1,
  VLSPI_MODE_LATCH_ENABLE = 2,
  VLSPI_MODE_FLASH = 4,
  VLSPI_MODE_ADFPGA_SAMPLES = 9,
};

// The argument of the transfer requests.
struct SpiTransferRecord {
  uint32_t addr;   // slave address AND 0x1FF
  uint32_t len;    // bytes
  uint32_t mode;   // transfer mode word
  uint32_t board;  // board word (0 for writes)
  uint8_t* data;   // the caller's bytes, not copied
};

// A driver's node for cache invalidation callbacks (the layer keeps none).
struct VlspiInvalidationListener {
  VlspiInvalidationListener* next;
  void (*callback)(void* context);
  void* context;
};

typedef int (*VlspiSendFunction)(unsigned addr, unsigned len, unsigned mode, const void* data);
typedef int (*VlspiRecvFunction)(unsigned addr, unsigned board, unsigned len, unsigned mode, void* buf);

extern int vlkono;                 // the device's descriptor, -1 when not open
extern pthread_mutex_t spiMutex;   // held around every transfer request

int vlspiOpen(void);
void vlspiClose(void);

// Transfers: 0, or -1 (refused, not open, no data, or the request failed twice).
int vlspiSend(unsigned addr, unsigned len, unsigned mode, const void* data);
int vlspiSend_async(unsigned addr, unsigned len, unsigned mode, const void* data);
int vlspiRecv(unsigned addr, unsigned board, unsigned len, unsigned mode, void* buf);
int vlspiRecv_async(unsigned addr, unsigned board, unsigned len, unsigned mode, void* buf);

int vlspiSelectChip(unsigned addr);
int vlspiDeselectChip(void);
// The pin word of request 0xE013..0xE017, or -1 (not open, request failed).
int vlspiReadPinState(int request);
int vlspiSetBitrateDivider(int divider);
int vlspiSetChipSelectDelay(int delay);
void vlspiModule0Recv(unsigned len, void* buf);
int vlspiReset(void);

void vlspi_addSlave(unsigned addr, const char* name);
const char* vlspi_getSlaveName(unsigned addr);

VlspiInvalidationListener* vlspi_addInvalidationListener(VlspiInvalidationListener* listener);
void vlspi_notifyInvalidationListener(void);
unsigned vlspi_getCurrentAddressRoute(void);
void vlspi_setCurrentAddressRoute(unsigned route);

void vlspiLock(void);
void vlspiUnlock(void);
void vlspiLockForThread(void);
void vlspiUnlockForThread(void);
void vlspiPauseLockForThread(void);
void vlspiResumeLockForThread(void);
int vlspiAccessibleByThread(void);
int vlspiMutexLockFailed(void);

void vlspiRegisterSendFunction(VlspiSendFunction f);
void vlspiRegisterRecvFunction(VlspiRecvFunction f);

// SPI timer: 0, or -200 where the request failed.
int vlspi_spiTimerInit(void);
int vlspi_spiTimerRelease(void);
int vlspi_spiTimerAllocmem(uint32_t size);
int vlspi_spiTimerFreemem(void);
int vlspi_spiTimerWritemem(uint32_t v1, uint32_t v2, uint32_t v3, int nx8);
int vlspi_spiTimerStart(unsigned addr, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
int vlspi_spiTimerStop(void);

// Capture of writes into a batch (see the entry layout above).
int vlspi_startCapture(void* batch, int capacity, int config);
// Non-zero: the write was captured and the caller must not transfer it.
int vlspi_doCapture(unsigned addr, unsigned len, unsigned mode, const void* data);
int vlspi_breakCapture(void);
int vlspi_resumeCapture(void);
int vlspi_stopCapture(void);
int vlspi_getCaptureSize(void);
int vlspi_sendCapture(void* batch);
