/*
 * Tests the real-time device layer: a device registered under a name is opened with rt_dev_open,
 * which hands back a real file descriptor on a lock file under the root's /lock folder, so flock
 * works on it. Each open gets its own context from the device's open, and close destroys it. Read,
 * write and ioctl reach the device with that context. The fixture registers TestDevice as
 * "testdev" before each test.
 */
#include "platform/rtdm.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/rtapi.h"
#include "tests/support/tempfs.h"

namespace {

// A context that counts live instances through the shared pointer, so a test sees when the layer
// destroys it; reads counts the reads made on this one open.
struct Counter : RtdmContext {
  explicit Counter(int* alive) : alive(alive) { ++*alive; }
  ~Counter() override { --*alive; }
  int* alive;
  int reads = 0;
};

// A device with per-open state, like the sample device.
class TestDevice : public RtdmDevice {
 public:
  // A nonzero refuse is returned before any context is made.
  int open(int oflag, std::unique_ptr<RtdmContext>& ctx) override {
    if (refuse) return refuse;
    lastFlag = oflag;
    ctx = std::make_unique<Counter>(&alive);
    return 0;
  }
  void close(RtdmContext* ctx) override { ++closes; }
  ssize_t read(RtdmContext* ctx, void* buf, size_t n) override {
    // Each descriptor counts on its own, so reads through it answer 1, 2, and so on.
    return ++static_cast<Counter*>(ctx)->reads;
  }
  ssize_t write(RtdmContext*, const void* buf, size_t n) override { return ssize_t(n); }
  int ioctl(RtdmContext*, int request, uintptr_t arg) override {
    lastRequest = request;
    lastArg = arg;
    return 0;
  }
  int refuse = 0;
  int alive = 0;
  int closes = 0;
  int lastFlag = -1;
  int lastRequest = 0;
  uintptr_t lastArg = 0;
};

class RtdmTest : public RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(rtdm_register("testdev", &dev), 0); }
  TestDevice dev;
};

TEST_F(RtdmTest, UnknownNamesAndBadDescriptorsAreRefused) {
  EXPECT_EQ(rt_dev_open("nodev", O_RDWR), -ENODEV);
  // A name with a slash answers like an unknown name and is not followed as a path.
  EXPECT_EQ(rt_dev_open("../testdev", O_RDWR), -ENODEV);
  EXPECT_EQ(rtdm_register("a/b", &dev), -EINVAL);
  EXPECT_EQ(rt_dev_ioctl(-1, 1, 0ul), -EBADF);
  EXPECT_EQ(rt_dev_read(12345, nullptr, 0), -EBADF);
  EXPECT_EQ(rt_dev_close(12345), -EBADF);
  // A failed open leaves no lock file behind.
  EXPECT_FALSE(root.exists("/lock/nodev"));
}

TEST_F(RtdmTest, DescriptorIsARealFileThatFlockExcludes) {
  int a = rt_dev_open("testdev", O_RDWR);
  int b = rt_dev_open("testdev", O_RDWR);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(root.exists("/lock/testdev"));
  EXPECT_EQ(rtdm_lock_path("testdev"), root.path("/lock/testdev"));
  EXPECT_EQ(flock(a, LOCK_EX | LOCK_NB), 0);
  // The two opens are separate open files, so b cannot take the exclusive lock while a holds it.
  EXPECT_NE(flock(b, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(rt_dev_close(a), 0);
  EXPECT_EQ(flock(b, LOCK_EX | LOCK_NB), 0) << "closing released the lock";
  EXPECT_EQ(rt_dev_close(b), 0);
  EXPECT_EQ(rt_dev_close(b), -EBADF);
}

TEST_F(RtdmTest, EachOpenKeepsItsOwnState) {
  int a = rt_dev_open("testdev", O_RDWR);
  int b = rt_dev_open("testdev", O_RDONLY);
  EXPECT_EQ(dev.lastFlag, O_RDONLY);
  // One live context per open.
  EXPECT_EQ(dev.alive, 2);
  EXPECT_EQ(rtdm_open_count("testdev"), 2);
  EXPECT_EQ(rt_dev_read(a, nullptr, 0), 1);
  EXPECT_EQ(rt_dev_read(a, nullptr, 0), 2);
  EXPECT_EQ(rt_dev_read(b, nullptr, 0), 1);
  EXPECT_EQ(rt_dev_write(b, "abc", 3), 3);
  rt_dev_close(a);
  EXPECT_EQ(dev.closes, 1);
  EXPECT_EQ(dev.alive, 1);
  EXPECT_EQ(rt_dev_read(a, nullptr, 0), -EBADF);
  rt_dev_close(b);
  EXPECT_EQ(dev.alive, 0);
  EXPECT_EQ(rtdm_open_count("testdev"), 0);
}

TEST_F(RtdmTest, IoctlPassesPointersAndValues) {
  int fd = rt_dev_open("testdev", O_RDWR);
  uint32_t word = 0;
  // A pointer argument arrives as its address.
  EXPECT_EQ(rt_dev_ioctl(fd, 0xE016, &word), 0);
  EXPECT_EQ(dev.lastRequest, 0xE016);
  EXPECT_EQ(dev.lastArg, reinterpret_cast<uintptr_t>(&word));
  EXPECT_EQ(rt_dev_ioctl(fd, 0xE028, 40ul), 0);
  EXPECT_EQ(dev.lastArg, 40u);
  rt_dev_close(fd);
}

TEST_F(RtdmTest, RefusedOpenLeavesNoDescriptor) {
  dev.refuse = -EBUSY;
  EXPECT_EQ(rt_dev_open("testdev", O_RDWR), -EBUSY);
  EXPECT_EQ(rtdm_open_count("testdev"), 0);
  EXPECT_EQ(rtdm_unregister("testdev"), 0);
  // After the first unregister the name is unknown, so later opens get -ENODEV even with refuse
  // cleared.
  EXPECT_EQ(rtdm_unregister("testdev"), -ENODEV);
  dev.refuse = 0;
  EXPECT_EQ(rt_dev_open("testdev", O_RDWR), -ENODEV);
}

TEST_F(RtdmTest, NeverHandsOutDescriptorZero) {
  ::close(0);  // the next plain open() would get 0
  // Descriptor 0 is now free, yet the open must still answer a number above 0.
  int fd = rt_dev_open("testdev", O_RDWR);
  EXPECT_GT(fd, 0);
  EXPECT_EQ(rt_dev_read(fd, nullptr, 0), 1);
  rt_dev_close(fd);
}

TEST_F(RtdmTest, MissingLockFolderIsCreated) {
  ::rmdir(root.path("/lock").c_str());
  // The lock folder was removed just before, so this open has to create it again.
  int fd = rt_dev_open("testdev", O_RDWR);
  EXPECT_GT(fd, 0);
  EXPECT_TRUE(root.exists("/lock/testdev"));
  rt_dev_close(fd);
}

}  // namespace
