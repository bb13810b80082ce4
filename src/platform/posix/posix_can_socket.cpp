// SocketCAN: a CAN_RAW socket bound to one interface. Other POSIX systems
// have no AF_CAN, and every Open fails as a kernel without CAN support does.
#include "platform/can_socket.h"

#include <cerrno>

#if defined(__linux__)
#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/can_link.h"
#endif

namespace quelbrix {
namespace {

#if defined(__linux__)

static_assert(EAFNOSUPPORT == kCanErrNoKernelSupport && ENODEV == kCanErrNoInterface &&
              ENETDOWN == kCanErrInterfaceDown && ENOBUFS == kCanErrQueueFull && ENXIO == kCanErrNoAddress);

class PosixCanSocket final : public CanSocket {
 public:
  ~PosixCanSocket() override { Close(); }

  uint32_t Open(const std::string& interface_name, uint32_t id, uint32_t mask) override {
    Close();
    if (interface_name.empty() || interface_name.size() >= IFNAMSIZ) return ENODEV;
    fd_ = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd_ < 0) return Fail();
    ifreq request{};
    std::memcpy(request.ifr_name, interface_name.c_str(), interface_name.size() + 1);
    if (::ioctl(fd_, SIOCGIFINDEX, &request) != 0) return Fail();
    const int index = request.ifr_ifindex;
    if (::ioctl(fd_, SIOCGIFFLAGS, &request) != 0) return Fail();
    if ((request.ifr_flags & IFF_UP) == 0) {
      Close();
      return ENETDOWN;
    }
    const can_filter filter{id & CAN_SFF_MASK, (mask & CAN_SFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG};
    if (::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_FILTER, &filter, sizeof filter) != 0) return Fail();
    const can_err_mask_t errors = CAN_ERR_TX_TIMEOUT | CAN_ERR_CRTL | CAN_ERR_ACK | CAN_ERR_BUSOFF |
                                  CAN_ERR_BUSERROR | CAN_ERR_RESTARTED;
    if (::setsockopt(fd_, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) != 0) return Fail();
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fail();
    bit_rate_ = ReadCanLink(interface_name).bit_rate;
    return 0;
  }

  uint32_t Send(const CanSocketFrame& frame) override {
    if (fd_ < 0) return EBADF;
    can_frame out{};
    out.can_id = frame.id & CAN_SFF_MASK;
    out.can_dlc = frame.dlc <= 8 ? frame.dlc : 8;
    std::memcpy(out.data, frame.data, 8);
    // Never blocks: a full queue is the caller's to wait out.
    const ssize_t n = ::send(fd_, &out, sizeof out, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof out)) return 0;
    if (n >= 0) return EIO;
    return errno == EAGAIN ? kCanErrQueueFull : static_cast<uint32_t>(errno);
  }

  uint32_t Receive(CanSocketFrame& frame, uint32_t timeout_ms, bool& got) override {
    got = false;
    if (fd_ < 0) return EBADF;
    pollfd wait{fd_, POLLIN, 0};
    const int timeout = timeout_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeout_ms);
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0) return errno == EINTR ? 0 : static_cast<uint32_t>(errno);
    if (ready == 0) return 0;
    can_frame in{};
    const ssize_t n = ::recv(fd_, &in, sizeof in, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN ? 0 : static_cast<uint32_t>(errno);
    if (n != static_cast<ssize_t>(sizeof in)) return 0;  // not a classic frame: passed over
    frame = CanSocketFrame{};
    frame.error = (in.can_id & CAN_ERR_FLAG) != 0;
    frame.id = frame.error ? (in.can_id & CAN_ERR_MASK) : (in.can_id & CAN_SFF_MASK);
    frame.dlc = in.can_dlc <= 8 ? in.can_dlc : 8;
    std::memcpy(frame.data, in.data, 8);
    got = true;
    return 0;
  }

  uint32_t BitRate() const override { return fd_ >= 0 ? bit_rate_ : 0; }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    bit_rate_ = 0;
  }

 private:
  uint32_t Fail() {
    const uint32_t error = errno != 0 ? static_cast<uint32_t>(errno) : EIO;
    Close();
    return error;
  }

  int fd_ = -1;
  uint32_t bit_rate_ = 0;
};

#else

class PosixCanSocket final : public CanSocket {
 public:
  uint32_t Open(const std::string&, uint32_t, uint32_t) override { return kCanErrNoKernelSupport; }
  uint32_t Send(const CanSocketFrame&) override { return EBADF; }
  uint32_t Receive(CanSocketFrame&, uint32_t, bool& got) override {
    got = false;
    return EBADF;
  }
  uint32_t BitRate() const override { return 0; }
  void Close() override {}
};

#endif

}  // namespace

std::unique_ptr<CanSocket> CreateSystemCanSocket() { return std::make_unique<PosixCanSocket>(); }

}  // namespace quelbrix
