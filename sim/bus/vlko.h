// The simulated SPI/GPIO module "vlko": an RTDM device that decodes the
// module's requests onto the simulated bus (spibus.h). The firmware's buffers
// are turned into wire order here and nowhere else.
#pragma once
#include <sys/types.h>

// Registers "vlko" with the RTDM table (idempotent). 0 on success.
int sim_install_vlko(void);

// Holds the device's lock file from a forked child, as another process that
// owns the module would, until destroyed.
class SimLockHolder {
 public:
  explicit SimLockHolder(const char* device = "vlko");
  ~SimLockHolder();
  SimLockHolder(const SimLockHolder&) = delete;
  SimLockHolder& operator=(const SimLockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;  // closing it lets the child exit
  bool held_ = false;
};
