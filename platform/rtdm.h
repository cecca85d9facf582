// The RTDM device table behind rt_dev_open/read/write/ioctl/close (rtapi.h).
//
// A device registers under its name ("vlko", "vl_ssc_adc_driver"). Each
// rt_dev_open of a registered name opens a lock file below the instrument root
// ("/lock/<name>") and hands its descriptor out, so the descriptor is a real
// Linux fd above 0 and flock() on it excludes other descriptors and other
// processes exactly as on the instrument. The descriptor maps to the device and
// to the state the device keeps for that one open.
//
// ioctl arguments arrive as one uintptr_t: a pointer, or a value passed by the
// caller as unsigned long (a device reads values from the low 32 bits).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

// What a device keeps for one open (a sample device's run state, ...).
class RtdmContext {
 public:
  virtual ~RtdmContext() = default;
};

// A device. The table does not own it; it must outlive every open of it
// (devices are static single instances). Calls on different descriptors may
// run at the same time, so a device serialises its own state. Results are
// 0 / byte counts, or a negative errno.
class RtdmDevice {
 public:
  virtual ~RtdmDevice() = default;
  // Called by rt_dev_open after the lock file is open; may install per-open
  // state in ctx. A negative result refuses the open.
  virtual int open(int oflag, std::unique_ptr<RtdmContext>& ctx) { return 0; }
  // Called once by rt_dev_close; the context is destroyed after the last
  // call still running on the descriptor has returned.
  virtual void close(RtdmContext* ctx) {}
  virtual ssize_t read(RtdmContext* ctx, void* buf, size_t n) { return -38; }         // -ENOSYS
  virtual ssize_t write(RtdmContext* ctx, const void* buf, size_t n) { return -38; }  // -ENOSYS
  virtual int ioctl(RtdmContext* ctx, int request, uintptr_t arg) { return -25; }     // -ENOTTY
};

// Registers dev under name (a plain name without '/'); replaces an earlier
// registration of the name for later opens. 0, or -EINVAL for a bad name.
int rtdm_register(const char* name, RtdmDevice* dev);
// Removes the name; opens already made keep working. 0, or -ENODEV.
int rtdm_unregister(const char* name);
// The lock file a name's descriptors refer to (below the root in force).
std::string rtdm_lock_path(const char* name);
// Number of descriptors open on the named device (tests).
int rtdm_open_count(const char* name);
