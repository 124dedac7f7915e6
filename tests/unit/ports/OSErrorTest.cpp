// The message every system error is raised with: the code on the first line, the system's text on the second.
#include "ports/OSError.h"

#include <gtest/gtest.h>

namespace kelto {
namespace {

TEST(OSErrorMessage, CodeLineThenTheSystemsText) {
  EXPECT_EQ(OSErrorMessage(6, ""), "System Error.  Code: 6.");
  EXPECT_EQ(OSErrorMessage(5, "Access is denied."), "System Error.  Code: 5.\r\nAccess is denied.");
  EXPECT_EQ(OSErrorMessage(0xFFFFFFFF, ""), "System Error.  Code: 4294967295.");
}

}  // namespace
}  // namespace kelto
