// Small Win32 services: the version resource, the executable's folder, the
// serial port's open failure, the system's error texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/os.h"
#include "platform/serial_port.h"

namespace quelbrix {
namespace {

TEST(Win32Os, FileVersionFollowsTheFirstTranslation) {
  // version_test.rc: the first translation is 0409 04B0.
  EXPECT_EQ(FileVersion(), "2.3.4.5");
}

TEST(Win32Os, ExecutableDirEndsInABackslash) {
  const std::string dir = ExecutableDir();
  ASSERT_GE(dir.size(), 3u);
  EXPECT_EQ(dir.back(), '\\');
  EXPECT_EQ(dir[1], ':');  // a drive path, as GetModuleFileNameA gives it
}

TEST(Win32Serial, OpeningAMissingPortFails) {
  const auto port = CreateSystemSerialPort();
  EXPECT_FALSE(port->Open("COM249"));
  EXPECT_EQ(port->LastError(), 2u);  // ERROR_FILE_NOT_FOUND
  port->Close();  // harmless after a failed open
}

TEST(Win32Os, ErrorTextIsTrimmed) {
  const std::string text = ErrorText(2);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), ' ');
}

}  // namespace
}  // namespace quelbrix
