// The POSIX back-end's modem lines and the driver's low-latency mode, as the
// serial link's open drives them: on a pseudo-terminal for the termios
// calls, with a stand-in for the line requests a pseudo-terminal lacks.
#include <gtest/gtest.h>

#include <linux/serial.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/ftdi_module.h"
#include "log/exchange_log.h"
#include "platform/fake/forwarding_serial_port.h"
#include "platform/clock.h"
#include "platform/os.h"
#include "platform/posix/posix_serial.h"
#include "serial/serial_link.h"

namespace quelbrix {
namespace {
namespace fs = std::filesystem;

// A tty with modem lines as Linux leaves them after open(): DTR and RTS up.
struct LineModel {
  bool dtr = true, rts = true;
  std::vector<std::string> changes;  // "-DTR -RTS", "+RTS", ...
  int fail_lines_with = 0;           // errno for every TIOCMBIS/TIOCMBIC
  int serial_flags = 0;              // the driver's serial_struct flags
  int refuse_get_serial = 0, refuse_set_serial = 0;  // errno, 0 = accept
  int set_serial_calls = 0;

  TtyIoctl Ioctl() {
    return [this](int, unsigned long request, void* arg) -> int {
      if (request == TIOCMBIS || request == TIOCMBIC) {
        if (fail_lines_with != 0) {
          errno = fail_lines_with;
          return -1;
        }
        const int bits = *static_cast<int*>(arg);
        const bool up = request == TIOCMBIS;
        std::string change;
        if (bits & TIOCM_DTR) {
          dtr = up;
          change += up ? "+DTR" : "-DTR";
        }
        if (bits & TIOCM_RTS) {
          rts = up;
          change += std::string(change.empty() ? "" : " ") + (up ? "+RTS" : "-RTS");
        }
        changes.push_back(change);
        return 0;
      }
      auto* info = static_cast<serial_struct*>(arg);
      if (request == TIOCGSERIAL) {
        if (refuse_get_serial != 0) {
          errno = refuse_get_serial;
          return -1;
        }
        *info = serial_struct{};
        info->flags = serial_flags;
        return 0;
      }
      if (request == TIOCSSERIAL) {
        ++set_serial_calls;
        if (refuse_set_serial != 0) {
          errno = refuse_set_serial;
          return -1;
        }
        serial_flags = info->flags;
        return 0;
      }
      errno = ENOTTY;
      return -1;
    };
  }
};

class ModemLines : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    close(slave);
    dev_ = fs::temp_directory_path() / ("qlines-" + std::to_string(getpid()));
    fs::create_directories(dev_);
    fs::remove(dev_ / "ttyUSB0");
    fs::create_symlink(name, dev_ / "ttyUSB0");
    setenv("QUELBRIX_DEV", dev_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUELBRIX_DEV");
    close(master_);
    fs::remove_all(dev_);
  }

  // Our adapter's open of one pass, on `port`; returns its OS error.
  uint32_t OpenAsTheLinkDoes(SerialPort& port, uint8_t kind) {
    ExchangeLog log(SystemClock(), [] { return 0u; });
    AdapterEnvironment env{log, SystemClock(), [](int32_t) {}, [] { return true; }, nullptr, nullptr};
    FtdiModule module(env, std::make_unique<ForwardingSerialPort>(port));
    AdapterPassSettings settings;
    settings.port = "ttyUSB0";
    settings.options = "kind=" + std::to_string(kind);
    module.Configure(settings);
    os_error_ = module.Open([] { return true; }).error;
    return os_error_;
  }

  int master_ = -1;
  fs::path dev_;
  uint32_t os_error_ = 0;
};

TEST_F(ModemLines, BothLinesGoDownRightAfterTheOpenForEitherKind) {
  const struct {
    uint8_t kind;
    std::vector<std::string> changes;
    bool dtr, rts;
  } cases[] = {
      // Our adapter: both lines off for the whole pass.
      {1, {"-DTR -RTS"}, false, false},
      // The other kind: RTS on, and a DTR pulse that rises from low.
      {0, {"-DTR -RTS", "+RTS", "+DTR", "-DTR"}, false, true},
  };
  for (const auto& c : cases) {
    LineModel lines;
    PosixSerialPort port(lines.Ioctl());
    EXPECT_EQ(OpenAsTheLinkDoes(port, c.kind), 0u) << ErrorText(os_error_);
    EXPECT_EQ(lines.changes, c.changes) << "kind " << int{c.kind};
    EXPECT_EQ(lines.dtr, c.dtr) << "kind " << int{c.kind};
    EXPECT_EQ(lines.rts, c.rts) << "kind " << int{c.kind};
  }
}

// A pseudo-terminal has no modem lines: the lowering is skipped there, so
// our adapter's kind opens; the other kind's pulse still fails, as it did.
TEST_F(ModemLines, PseudoTerminalWithoutLinesOpensForTheKindWithoutThePulse) {
  PosixSerialPort port;  // the real ioctl on the real pseudo-terminal
  EXPECT_EQ(OpenAsTheLinkDoes(port, 1), 0u) << ErrorText(os_error_);
  port.Close();
  EXPECT_EQ(OpenAsTheLinkDoes(port, 0), static_cast<uint32_t>(ENOTTY));
}

TEST_F(ModemLines, LineFailureOtherThanNoLinesFailsTheOpen) {
  LineModel lines;
  lines.fail_lines_with = EIO;  // e.g. the adapter was pulled out
  PosixSerialPort port(lines.Ioctl());
  EXPECT_FALSE(port.Open("ttyUSB0"));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(EIO));
  EXPECT_EQ(port.fd(), -1);  // nothing left open
}

TEST_F(ModemLines, LowLatencyIsAskedForAndARefusalChangesNothing) {
  const struct {
    int refuse_get, refuse_set, flags_before;
    int set_calls, flags_after;
  } cases[] = {
      {0, 0, 0, 1, ASYNC_LOW_LATENCY},                                      // granted
      {0, 0, ASYNC_LOW_LATENCY, 0, ASYNC_LOW_LATENCY},                      // already on
      {0, EPERM, 0, 1, 0},                                                  // refused
      {ENOTTY, 0, 0, 0, 0},                                                 // no such driver call
      {0, 0, ASYNC_SPD_HI, 1, ASYNC_SPD_HI | ASYNC_LOW_LATENCY},            // other flags kept
  };
  for (const auto& c : cases) {
    LineModel lines;
    lines.refuse_get_serial = c.refuse_get;
    lines.refuse_set_serial = c.refuse_set;
    lines.serial_flags = c.flags_before;
    PosixSerialPort port(lines.Ioctl());
    EXPECT_TRUE(port.Open("ttyUSB0")) << ErrorText(port.LastError());
    EXPECT_EQ(port.LastError(), 0u);
    EXPECT_EQ(lines.set_serial_calls, c.set_calls) << c.refuse_get << " " << c.refuse_set;
    EXPECT_EQ(lines.serial_flags, c.flags_after) << c.refuse_get << " " << c.refuse_set;
  }
}

TEST_F(ModemLines, SomethingThatIsNoTerminalIsRefusedAtTheOpen) {
  fs::remove(dev_ / "ttyUSB0");
  std::ofstream(dev_ / "ttyUSB0") << "";
  PosixSerialPort port;
  EXPECT_FALSE(port.Open("ttyUSB0"));
  EXPECT_EQ(port.LastError(), static_cast<uint32_t>(ENOTTY));
}

}  // namespace
}  // namespace quelbrix
