// A CAN socket that hands every call to another one: tests keep the fake
// while the module owns (and frees) the wrapper.
#pragma once

#include <cstdint>
#include <string>

#include "platform/can_socket.h"

namespace quelbrix {

class ForwardingCanSocket final : public CanSocket {
 public:
  explicit ForwardingCanSocket(CanSocket& inner) : in_(inner) {}

  uint32_t Open(const std::string& interface_name, uint32_t id, uint32_t mask) override {
    return in_.Open(interface_name, id, mask);
  }
  uint32_t Send(const CanSocketFrame& frame) override { return in_.Send(frame); }
  uint32_t Receive(CanSocketFrame& frame, uint32_t timeout_ms, bool& got) override {
    return in_.Receive(frame, timeout_ms, got);
  }
  uint32_t BitRate() const override { return in_.BitRate(); }
  void Close() override { in_.Close(); }

 private:
  CanSocket& in_;
};

}  // namespace quelbrix
