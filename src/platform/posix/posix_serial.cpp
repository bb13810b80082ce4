// POSIX serial back-end: real FTDI ttys and pseudo-terminals alike.
// termios2 with BOTHER gives the adapter's 833333 baud; poll() gives every
// read its own time limit.
#include <asm/termbits.h>  // termios2, BOTHER; not mixable with <termios.h>
#include <fcntl.h>
#include <linux/serial.h>  // serial_struct, ASYNC_LOW_LATENCY
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/posix_serial.h"

namespace quelbrix {
namespace {

uint32_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000);
}

// Waits until fd is ready for `events` or `ms` pass. Returns >0 ready, 0 timed
// out, <0 error (errno set).
int WaitFd(int fd, short events, uint32_t ms) {
  const uint32_t start = NowMs();
  for (;;) {
    const uint32_t spent = NowMs() - start;
    const int left = spent >= ms ? 0 : static_cast<int>(ms - spent);
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace

std::string PortPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;  // --port /dev/pts/3
  const char* dev = std::getenv("QUELBRIX_DEV");
  std::string dir = (dev != nullptr && *dev != '\0') ? dev : "/dev";
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

PosixSerialPort::~PosixSerialPort() { Close(); }

bool PosixSerialPort::Fail(int err) {
  last_error_ = static_cast<uint32_t>(err != 0 ? err : EIO);
  return false;
}

int PosixSerialPort::LineIoctl(unsigned long request, void* arg) {
  if (line_ioctl_) return line_ioctl_(fd_, request, arg);
  return ioctl(fd_, request, arg);
}

// Opening a tty raises DTR and RTS; the adapter is to see both off, as a
// port opened on Windows with line control disabled does, and the DTR pulse
// of the other adapter kind must start from low. A pseudo-terminal has no
// modem lines and answers ENOTTY (EINVAL on some drivers): nothing to lower.
bool PosixSerialPort::LowerModemLines() {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (LineIoctl(TIOCMBIC, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// FTDI chips hold received bytes up to their latency timer (16 ms) before
// sending them on; in low-latency mode the driver sets it to 1 ms. Best
// effort: a driver that refuses keeps its timer and the scan runs as before.
void PosixSerialPort::AskForLowLatency() {
  serial_struct info{};
  if (LineIoctl(TIOCGSERIAL, &info) != 0) return;
  if (info.flags & ASYNC_LOW_LATENCY) return;
  info.flags |= ASYNC_LOW_LATENCY;
  LineIoctl(TIOCSSERIAL, &info);
}

bool PosixSerialPort::Open(const std::string& name) {
  Close();
  last_error_ = 0;
  const int fd = open(PortPath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  // The lock comes first: a port another program holds is left exactly as
  // it was. The exclusive flock is what tells a second copy of this tool
  // (even one run as root) that the port is taken. Then TIOCEXCL makes every
  // later open() of this tty by a program without CAP_SYS_ADMIN fail with
  // EBUSY; it fails only on something that is no terminal at all.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = (errno == EWOULDBLOCK) ? EBUSY : errno;
    close(fd);
    return Fail(err);
  }
  // A program that holds the tty with TIOCEXCL alone keeps others out, but
  // root's open() passes it by: the mode is asked, and such a tty is held.
  int held = 0;
  if (ioctl(fd, TIOCGEXCL, &held) != 0 || held != 0) {
    const int err = held != 0 ? EBUSY : errno;
    close(fd);  // releases the flock; the other program's mode stays
    return Fail(err);
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    const int err = errno;
    close(fd);  // releases the flock; exclusive mode was not set
    return Fail(err);
  }
  fd_ = fd;
  exclusive_set_ = true;
  if (!LowerModemLines()) {
    const int err = errno;
    Close();
    return Fail(err);
  }
  AskForLowLatency();
  return true;
}

bool PosixSerialPort::Purge(uint32_t flags) {
  if (fd_ < 0) return Fail(EBADF);
  int what = -1;
  const bool rx = (flags & kPurgeReceive) != 0;
  const bool tx = (flags & (kPurgeTxAbort | kPurgeTxClear)) != 0;
  if (rx && tx) what = TCIOFLUSH;
  else if (rx) what = TCIFLUSH;
  else if (tx) what = TCOFLUSH;
  if (what >= 0 && ioctl(fd_, TCFLSH, what) != 0) return Fail(errno);
  return true;
}

bool PosixSerialPort::SetEventMask(uint32_t) {
  if (fd_ < 0) return Fail(EBADF);
  return true;  // no line events are ever waited for
}

bool PosixSerialPort::GetSettings(Dcb& dcb) {
  if (fd_ < 0) return Fail(EBADF);
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) return Fail(errno);
  dcb.BaudRate = t.c_ospeed;
  uint32_t flags = kDcbBinary;  // a POSIX tty here is always raw
  if (t.c_iflag & INPCK) flags |= 0x2;        // fParity
  if (t.c_cflag & CRTSCTS) flags |= 0x4;      // fOutxCtsFlow
  if (t.c_iflag & IXON) flags |= 0x100;       // fOutX
  if (t.c_iflag & IXOFF) flags |= 0x200;      // fInX
  dcb.Flags = flags;
  switch (t.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
  }
  dcb.Parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 1 : 2) : 0;
  dcb.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
  return true;
}

bool PosixSerialPort::SetSettings(const Dcb& dcb) {
  if (fd_ < 0) return Fail(EBADF);
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) return Fail(errno);
  // Raw mode: no line editing, no translation, no echo.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                       ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
  t.c_cflag |= CLOCAL | CREAD | BOTHER;
  switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (dcb.Parity != 0) {
    t.c_cflag |= PARENB;
    if (dcb.Parity == 1) t.c_cflag |= PARODD;
  }
  if (dcb.StopBits != 0) t.c_cflag |= CSTOPB;
  if (dcb.Flags & 0x2) t.c_iflag |= INPCK;
  if (dcb.Flags & 0x4) t.c_cflag |= CRTSCTS;
  if (dcb.Flags & 0x100) t.c_iflag |= IXON;
  if (dcb.Flags & 0x200) t.c_iflag |= IXOFF;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = t.c_ospeed = dcb.BaudRate;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd_, TCSETS2, &t) != 0) return Fail(errno);
  return true;
}

bool PosixSerialPort::EscapeFunction(LineFunction fn) {
  if (fd_ < 0) return Fail(EBADF);
  int bits = 0;
  unsigned long request = TIOCMBIS;
  switch (fn) {
    case LineFunction::SetRts: bits = TIOCM_RTS; break;
    case LineFunction::SetDtr: bits = TIOCM_DTR; break;
    case LineFunction::ClrDtr: bits = TIOCM_DTR; request = TIOCMBIC; break;
  }
  if (LineIoctl(request, &bits) != 0) return Fail(errno);  // a pty: ENOTTY
  return true;
}

bool PosixSerialPort::SetQueues(uint32_t, uint32_t) {
  if (fd_ < 0) return Fail(EBADF);
  return true;  // the tty layer sizes its own buffers
}

bool PosixSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (fd_ < 0) return Fail(EBADF);
  timeouts_ = timeouts;  // the write limits; every read brings its own
  return true;
}

bool PosixSerialPort::Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) {
  got = 0;
  if (fd_ < 0) return Fail(EBADF);
  if (size == 0) return true;
  const int ready = WaitFd(fd_, POLLIN, timeout_ms);
  if (ready < 0) return Fail(errno);
  if (ready == 0) return true;  // time-out: success with no bytes
  const ssize_t n = read(fd_, buffer, size);
  if (n < 0) {
    if (errno == EAGAIN) return true;
    return Fail(errno);  // e.g. EIO once the far end hung up
  }
  if (n == 0) return Fail(EIO);  // end of file: the line is gone
  got = static_cast<uint32_t>(n);
  return true;
}

bool PosixSerialPort::Write(const uint8_t* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  if (fd_ < 0) return Fail(EBADF);
  const uint32_t limit =
      timeouts_.WriteTotalTimeoutConstant + timeouts_.WriteTotalTimeoutMultiplier * size;
  const uint32_t start = NowMs();
  while (written < size) {
    const ssize_t n = write(fd_, buffer + written, size - written);
    if (n > 0) {
      written += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return Fail(errno);
    const uint32_t spent = NowMs() - start;
    if (limit != 0 && spent >= limit) return Fail(ETIMEDOUT);
    if (WaitFd(fd_, POLLOUT, limit == 0 ? 1000 : limit - spent) < 0) return Fail(errno);
  }
  return true;
}

void PosixSerialPort::Close() {
  if (fd_ >= 0) {
    // Exclusive mode belongs to the tty, not to this descriptor: it would
    // outlive the close while anyone else (the simulator) holds the tty.
    // Only the mode this port set is cleared.
    if (exclusive_set_) ioctl(fd_, TIOCNXCL);
    exclusive_set_ = false;
    close(fd_);  // releases the flock too
    fd_ = -1;
  }
}

std::unique_ptr<SerialPort> CreateSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::string SerialPortPath(const std::string& name) { return PortPath(name); }

}  // namespace quelbrix
