/*
 * Keeps the instrument's SCPI error codes in a ten-slot ring and turns codes into code,"text"
 * answers. Push, pop and the whole-queue read share one emptiness rule: the queue is empty only
 * when the read and write indices meet on a zero slot, so a single pending code also has equal
 * indices. A code with bits 16 to 27 set is a measurement failure: its low part names a standard
 * error and the whole code names a detail text.
 */
#include "remote/scpi_errorqueue.h"
#include "foundation/scpi_errors.h"

#include <cstdio>
#include <cstring>

const ScpiErrorString scpierr_strings[] = {
    {0, "No error"},
    {-100, "Command error"},
    {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},
    {-113, "Undefined header"},
    {-131, "Invalid suffix"},
    {-190, "Command not yet implemented"},
    {-191, "Command not available in this measurement mode"},
    {-200, "Execution error"},
    {-221, "Settings conflict"},
    {-222, "Data out of range"},
    {-223, "Too much data"},
    {-224, "Illegal parameter value"},
    {-240, "Hardware error"},
    {-241, "Hardware missing"},
    {-321, "Out of memory"},
    {-226, "Lists not same length"},
    {-350, "Queue overflow"},
    {-365, "Time out error"},
    {-400, "Query error"},
    {0, nullptr},
};

const ScpiErrorString ateerr_strings[] = {
    {-65736, "No measurement running"},
    {-131272, "No signal detected"},
    {-196808, "No valid beat detected"},
    {-262344, "Lock failed"},
    {-327880, "Measurement failed"},
    {-393416, "Timeout"},
    {0, nullptr},
};

namespace {

constexpr unsigned kExtendedBits = 0x0FFF0000u;  // bits 16 to 27 of -code

int next(int index) { return index + 1 == SCPI_ERROR_QUEUE_SLOTS ? 0 : index + 1; }

// Counts from the two inclusive indices. With readIndex 8 and writeIndex 1 it is (1 - 8 + 10) % 10
// + 1 = 4, for slots 8, 9, 0 and 1.
int pendingCount(const ScpiErrorQueue* q) {
  if (q->readIndex == q->writeIndex && q->slots[q->readIndex] == 0) return 0;
  return (q->writeIndex - q->readIndex + SCPI_ERROR_QUEUE_SLOTS) % SCPI_ERROR_QUEUE_SLOTS + 1;
}

const char* lookup(const ScpiErrorString* table, int code) {
  for (; table->text != nullptr; ++table)
    if (table->code == code) return table->text;
  return nullptr;
}

int takeOldest(ScpiErrorQueue* q) {
  int code = q->slots[q->readIndex];
  // A last pending code is taken by zeroing its slot instead of moving readIndex, which keeps the
  // indices equal and marks the queue empty. On an empty queue this returns 0.
  if (q->readIndex == q->writeIndex)
    q->slots[q->readIndex] = 0;
  else
    q->readIndex = next(q->readIndex);
  return code;
}

}  // namespace

void scpi_initErrorQueue(ScpiErrorQueue* queue) {
  // Only slot 0 needs zeroing: a slot is read only once the indices reach it, and each slot the
  // indices reach has had a code written first.
  queue->slots[0] = 0;
  queue->readIndex = 0;
  queue->writeIndex = 0;
}

int scpi_pushErrorQueue(int code, ScpiErrorQueue* queue) {
  if (code == 0) return code;
  // Repeated overflow keeps overwriting the same newest slot, so only one -350 is ever queued.
  if (pendingCount(queue) == SCPI_ERROR_QUEUE_SLOTS) {
    queue->slots[queue->writeIndex] = kScpiQueueOverflow;
    return code;
  }
  // A zero slot at writeIndex exists only on an empty queue, and the first code goes there without
  // moving the index.
  if (queue->slots[queue->writeIndex] != 0) queue->writeIndex = next(queue->writeIndex);
  queue->slots[queue->writeIndex] = code;
  return code;
}

int scpi_isErrorQueueEmpty(const ScpiErrorQueue* queue) { return pendingCount(queue) == 0; }

int scpi_errorCode2Str(char* buffer, int code, int size, int* length) {
  // Unsigned so that the most negative int negates without overflow.
  const unsigned magnitude = 0u - static_cast<unsigned>(code);
  // Clearing bits 16 to 27 leaves the standard code. For -65736 the magnitude 0x100C8 keeps 0xC8 =
  // 200, which answers -65736,"Execution error;No measurement running".
  const int standard = static_cast<int>(0u - (magnitude & ~kExtendedBits));
  const char* text = nullptr;
  if (standard == 0)
    text = "No error";
  else
    text = lookup(scpierr_strings + 1, standard);

  int n;
  if (magnitude & kExtendedBits) {
    const char* detail = code == -65736 ? "No measurement running" : lookup(ateerr_strings, code);
    if (text != nullptr && detail != nullptr)
      n = snprintf(buffer, size > 0 ? size : 0, "%d,\"%s;%s\"", code, text, detail);
    else
      n = snprintf(buffer, size > 0 ? size : 0, "%d,\"\"", code);
  } else {
    n = snprintf(buffer, size > 0 ? size : 0, "%d,\"%s\"", standard, text != nullptr ? text : "");
  }
  // snprintf returns the length it needed, so n >= size means a cut answer, which is dropped
  // instead of being sent truncated.
  if (n < 0 || n >= size) {
    if (size > 0) buffer[0] = '\0';
    if (length != nullptr) *length = 0;
    return kScpiQueryError;
  }
  if (length != nullptr) *length = n;
  return 0;
}

int scpi_popErrorQueue(ScpiErrorQueue* queue, int* code, char* buffer, int size, int* length) {
  const int c = takeOldest(queue);
  if (code != nullptr) *code = c;
  return scpi_errorCode2Str(buffer, c, size, length);
}

int scpi_getAndClearWholeErrorQueue(ScpiErrorQueue* queue, char* buffer, int size, int* length) {
  // Each entry is formatted before it is taken, so an answer that runs out of
  // room leaves the remaining codes queued instead of dropping them.
  char entry[160];
  int n = 0;
  int pos = 0;
  // An empty queue formats its zero slot as 0,"No error", and takeOldest then leaves the queue
  // empty.
  int result = scpi_errorCode2Str(entry, queue->slots[queue->readIndex], sizeof entry, &n);
  if (result == 0 && n >= size) result = kScpiQueryError;
  if (result == 0) {
    memcpy(buffer, entry, n + 1);
    pos = n;
    takeOldest(queue);
    while (!scpi_isErrorQueueEmpty(queue) && size - pos > 1) {
      result = scpi_errorCode2Str(entry, queue->slots[queue->readIndex], sizeof entry, &n);
      // The joining comma and the terminator must both fit after the entry.
      if (result == 0 && pos + 1 + n >= size) result = kScpiQueryError;
      if (result != 0) break;
      buffer[pos] = ',';
      memcpy(buffer + pos + 1, entry, n + 1);
      pos += 1 + n;
      takeOldest(queue);
    }
  } else if (size > 0) {
    buffer[0] = '\0';
  }
  if (length != nullptr) *length = pos;
  return result;
}

void scpi_clearWholeErrorQueue(ScpiErrorQueue* queue) {
  while (!scpi_isErrorQueueEmpty(queue)) takeOldest(queue);
}

void strreverse(char* first, char* last) {
  while (first < last) {
    const char c = *first;
    *first++ = *last;
    *last-- = c;
  }
}

// Digits come least significant first and the sign is appended, then the run is reversed, so -42
// in base 10 goes "24-" to "-42". The unsigned magnitude converts the most negative int without
// overflow.
char* itoa(int value, char* buffer, int base) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char* p = buffer;
  if (base < 2 || base > 36) {
    *p = '\0';
    return buffer;
  }
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *p++ = digits[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0);
  if (value < 0) *p++ = '-';
  *p = '\0';
  strreverse(buffer, p - 1);
  return buffer;
}
