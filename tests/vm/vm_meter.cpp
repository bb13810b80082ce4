// The meter on a real kernel's CAN bus: the simulator's profile answered
// (KWP2000 or UDS, at the profile's request and reply identifiers) through
// the kernel's own ISO 15765-2 socket (CAN_ISOTP), so segmentation, flow
// control and padding are the kernel's, written by others. Runs inside the
// test VM, linked statically.
//
//   quelbrix-vm-meter --profile FILE --interface vcan0 [--no-padding]
//                     [--delay MS] [--silent]
//   quelbrix-vm-meter --slcan-bridge vcan1
//
// --no-padding: the meter's frames are as long as their bytes (763#0250C0);
//   by default they are padded to eight bytes with the profile's 0x00.
// --delay MS: every reply MS later than the profile's own delay (a slow
//   meter).
// --silent: takes every request and answers none.
// --slcan-bridge BUS: makes a CAN interface of the kernel's slcan driver on
//   a pseudo-terminal (slcan0, a "real" interface with a bit rate) and plays
//   the adapter behind it: every frame the host sends on it goes onto BUS,
//   every frame on BUS comes back to it.
// It prints "ready <interface>" once it listens, then runs until killed.
//
// Exit status: 0 never (it runs until a signal), 1 a socket could not be set
// up, 2 bad arguments or profile.
#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/isotp.h>
#include <linux/can/raw.h>
#include <linux/tty.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kwp_server.h"
#include "profile.h"

namespace {

using quelbrix::sim::Bytes;

int Fail(const char* what) {
  std::fprintf(stderr, "quelbrix-vm-meter: %s: %s\n", what, std::strerror(errno));
  return 1;
}

int InterfaceIndex(const char* name) {
  const unsigned index = if_nametoindex(name);
  return static_cast<int>(index);
}

void SleepMs(long ms) {
  if (ms <= 0) return;
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int RunMeter(const quelbrix::sim::Profile& profile, const char* interface_name, bool padding, long delay_ms,
             bool silent) {
  const int index = InterfaceIndex(interface_name);
  if (index == 0) return Fail(interface_name);
  const int fd = socket(PF_CAN, SOCK_DGRAM, CAN_ISOTP);
  if (fd < 0) return Fail("socket(CAN_ISOTP)");
  can_isotp_options options{};
  options.flags = padding ? CAN_ISOTP_TX_PADDING : 0;
  options.txpad_content = 0x00;
  options.rxpad_content = 0x00;
  if (setsockopt(fd, SOL_CAN_ISOTP, CAN_ISOTP_OPTS, &options, sizeof options) != 0) return Fail("CAN_ISOTP_OPTS");
  // The flow control the meter sends to a segmented request: the profile's.
  can_isotp_fc_options fc{};
  fc.bs = profile.block_size;
  fc.stmin = profile.st_min;
  fc.wftmax = 0;
  if (setsockopt(fd, SOL_CAN_ISOTP, CAN_ISOTP_RECV_FC, &fc, sizeof fc) != 0) return Fail("CAN_ISOTP_RECV_FC");
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = index;
  address.can_addr.tp.rx_id = profile.request_id;
  address.can_addr.tp.tx_id = profile.reply_id;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail("bind");
  std::printf("ready %s\n", interface_name);
  std::fflush(stdout);

  const quelbrix::sim::KwpServer server(profile);
  const long reply_ms = static_cast<long>(profile.reply_delay.count() / 1000) + delay_ms;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The interface went down or away mid-test: wait for it to come back.
      SleepMs(20);
      continue;
    }
    if (n == 0 || silent) continue;
    const Bytes reply = server.Answer(Bytes(buffer, buffer + n));
    SleepMs(reply_ms);
    if (send(fd, reply.data(), reply.size(), 0) < 0 && errno != EINTR) {
      std::fprintf(stderr, "quelbrix-vm-meter: reply not sent: %s\n", std::strerror(errno));
    }
  }
}

// --- the slcan adapter behind a kernel slcan interface ---

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "t7438021081..." as the driver writes it; false for any other line.
bool ParseSlcanFrame(std::string_view line, can_frame& frame) {
  if (line.size() < 5 || line[0] != 't') return false;
  canid_t id = 0;
  for (int i = 1; i <= 3; ++i) {
    const int d = HexDigit(line[static_cast<size_t>(i)]);
    if (d < 0) return false;
    id = (id << 4) | static_cast<canid_t>(d);
  }
  const int dlc = HexDigit(line[4]);
  if (dlc < 0 || dlc > 8 || line.size() < 5 + 2 * static_cast<size_t>(dlc)) return false;
  frame = can_frame{};
  frame.can_id = id;
  frame.can_dlc = static_cast<uint8_t>(dlc);
  for (int i = 0; i < dlc; ++i) {
    const int hi = HexDigit(line[5 + 2 * static_cast<size_t>(i)]);
    const int lo = HexDigit(line[6 + 2 * static_cast<size_t>(i)]);
    if (hi < 0 || lo < 0) return false;
    frame.data[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string SlcanLine(const can_frame& frame) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "t%03X%u", frame.can_id & CAN_SFF_MASK, frame.can_dlc);
  for (int i = 0; i < frame.can_dlc && i < 8; ++i) n += std::snprintf(line + n, sizeof line - n, "%02X", frame.data[i]);
  return std::string(line, static_cast<size_t>(n)) + "\r";
}

int RunSlcanBridge(const char* bus) {
  const int index = InterfaceIndex(bus);
  if (index == 0) return Fail(bus);
  const int raw = socket(PF_CAN, SOCK_RAW, CAN_RAW);
  if (raw < 0) return Fail("socket(CAN_RAW)");
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = index;
  if (bind(raw, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fail("bind");

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return Fail("posix_openpt");
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return Fail("open pts");
  termios raw_mode{};
  tcgetattr(slave, &raw_mode);
  cfmakeraw(&raw_mode);
  tcsetattr(slave, TCSANOW, &raw_mode);
  int discipline = N_SLCAN;
  if (ioctl(slave, TIOCSETD, &discipline) != 0) return Fail("TIOCSETD N_SLCAN");
  char name[IFNAMSIZ] = {};
  if (ioctl(slave, SIOCGIFNAME, name) != 0) return Fail("SIOCGIFNAME");
  std::printf("ready %s\n", name);
  std::fflush(stdout);

  std::string pending;
  for (;;) {
    pollfd waits[2] = {{master, POLLIN, 0}, {raw, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Fail("poll");
    }
    if (waits[0].revents & POLLIN) {
      char chunk[512];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n > 0) pending.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\r')) != std::string::npos; pending.erase(0, end + 1)) {
        can_frame frame;
        // The driver's own commands (C, S6, O) need no answer.
        if (ParseSlcanFrame(std::string_view(pending).substr(0, end), frame)) {
          if (write(raw, &frame, sizeof frame) < 0) std::fprintf(stderr, "quelbrix-vm-meter: %s\n", std::strerror(errno));
        }
      }
    }
    if (waits[1].revents & POLLIN) {
      can_frame frame{};
      if (read(raw, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame) &&
          (frame.can_id & (CAN_EFF_FLAG | CAN_RTR_FLAG | CAN_ERR_FLAG)) == 0) {
        const std::string line = SlcanLine(frame);
        if (write(master, line.data(), line.size()) < 0) std::fprintf(stderr, "quelbrix-vm-meter: %s\n", std::strerror(errno));
      }
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: quelbrix-vm-meter --profile FILE --interface NAME [--no-padding] [--delay MS] [--silent]\n"
               "       quelbrix-vm-meter --slcan-bridge BUS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string profile_path;
  const char* interface_name = nullptr;
  const char* bridge = nullptr;
  bool padding = true;
  bool silent = false;
  long delay_ms = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--profile" && has_value) {
      profile_path = argv[++i];
    } else if (arg == "--interface" && has_value) {
      interface_name = argv[++i];
    } else if (arg == "--delay" && has_value) {
      delay_ms = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--slcan-bridge" && has_value) {
      bridge = argv[++i];
    } else if (arg == "--no-padding") {
      padding = false;
    } else if (arg == "--silent") {
      silent = true;
    } else {
      return Usage();
    }
  }
  if (bridge != nullptr) return RunSlcanBridge(bridge);
  if (profile_path.empty() || interface_name == nullptr) return Usage();
  const quelbrix::sim::ProfileLoad load = quelbrix::sim::LoadProfile(profile_path);
  if (!load.profile) {
    std::fprintf(stderr, "quelbrix-vm-meter: %s\n", load.error.c_str());
    return 2;
  }
  return RunMeter(*load.profile, interface_name, padding, delay_ms, silent);
}
