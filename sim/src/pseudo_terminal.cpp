#include "pseudo_terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quelbrix::sim {
namespace {

std::string Failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool PseudoTerminal::Open(std::string& error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) {
    error = Failed("posix_openpt");
    return false;
  }
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error = Failed("grantpt/unlockpt");
    Close();
    return false;
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    error = Failed("ptsname");
    Close();
    return false;
  }
  slave_path_ = name;
  slave_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = Failed(("open " + slave_path_).c_str());
    Close();
    return false;
  }
  // Raw: no echo back to us, no line editing, no CR/LF translation.
  termios attributes{};
  if (tcgetattr(slave_, &attributes) != 0) {
    error = Failed("tcgetattr");
    Close();
    return false;
  }
  cfmakeraw(&attributes);
  if (tcsetattr(slave_, TCSANOW, &attributes) != 0) {
    error = Failed("tcsetattr");
    Close();
    return false;
  }
  const int flags = fcntl(master_, F_GETFL);
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
    error = Failed("fcntl");
    Close();
    return false;
  }
  return true;
}

void PseudoTerminal::Close() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = -1;
  slave_ = -1;
}

}  // namespace quelbrix::sim
