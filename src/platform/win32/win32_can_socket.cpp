// Windows has no SocketCAN: every Open fails with ERROR_NOT_SUPPORTED.
#include <windows.h>

#include "platform/can_socket.h"

namespace quelbrix {
namespace {

class Win32CanSocket final : public CanSocket {
 public:
  uint32_t Open(const std::string&, uint32_t, uint32_t) override { return ERROR_NOT_SUPPORTED; }
  uint32_t Send(const CanSocketFrame&) override { return ERROR_INVALID_HANDLE; }
  uint32_t Receive(CanSocketFrame&, uint32_t, bool& got) override {
    got = false;
    return ERROR_INVALID_HANDLE;
  }
  uint32_t BitRate() const override { return 0; }
  void Close() override {}
};

}  // namespace

std::unique_ptr<CanSocket> CreateSystemCanSocket() { return std::make_unique<Win32CanSocket>(); }

}  // namespace quelbrix
