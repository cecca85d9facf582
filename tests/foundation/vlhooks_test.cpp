// Upward hooks: unset they answer as a missing part, set they forward, and
// a setter hands back the hook it replaced.
#include <gtest/gtest.h>

#include <string>

#include "foundation/vlhooks.h"

namespace {

int g_calls = 0;
std::string g_message;

int countingIoupdate(void) { return ++g_calls; }
int recordingHandler(int code, const char* message) {
  g_message = message;
  return code - 1000;
}

TEST(VlHooks, UnsetHooksAnswerAsAMissingPart) {
  EXPECT_EQ(Device_ioupdate(), -1);
  EXPECT_EQ(globalErrorHandler(-240, "no handler"), -240);
}

TEST(VlHooks, SetHooksForwardAndSettersReturnThePreviousOne) {
  EXPECT_EQ(vlhooks_setIoupdate(countingIoupdate), nullptr);
  EXPECT_EQ(Device_ioupdate(), 1);
  EXPECT_EQ(Device_ioupdate(), 2);
  EXPECT_EQ(vlhooks_setIoupdate(nullptr), countingIoupdate);
  EXPECT_EQ(Device_ioupdate(), -1);

  EXPECT_EQ(vlhooks_setErrorHandler(recordingHandler), nullptr);
  EXPECT_EQ(globalErrorHandler(-200, "flash busy"), -1200);
  EXPECT_EQ(g_message, "flash busy");
  EXPECT_EQ(vlhooks_setErrorHandler(nullptr), recordingHandler);
}

}  // namespace
