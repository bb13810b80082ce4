// A scripted CAN socket for tests, on a VirtualClock: frames arrive at given
// virtual times, sends are recorded and may be refused, and any step can be
// made to fail with a given OS error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/can_socket.h"
#include "platform/fake/virtual_clock.h"

namespace quelbrix {

class FakeCanSocket final : public CanSocket {
 public:
  explicit FakeCanSocket(VirtualClock& clock) : clock_(clock) {}

  // --- scripting ---
  void Arrive(const CanSocketFrame& frame, uint32_t delay_ms = 0) {
    incoming_.emplace_back(clock_.TickMs() + delay_ms, frame);
  }
  uint32_t open_error = 0;
  // Errors the next sends return, one each, before sends succeed again.
  std::deque<uint32_t> send_errors;
  uint32_t receive_error = 0;
  // The bit rate the interface reports while open (0: none, as vcan).
  uint32_t bit_rate = 0;
  // Called after each accepted send with the frame.
  std::function<void(const CanSocketFrame&)> on_send;

  // --- what happened ---
  std::vector<std::string> calls;  // "Open can0 763/7FF", "Close"
  std::vector<CanSocketFrame> sent;
  bool is_open() const { return open_; }

  // --- CanSocket ---
  uint32_t Open(const std::string& interface_name, uint32_t id, uint32_t mask) override {
    char filter[32];
    std::snprintf(filter, sizeof filter, " %X/%X", id, mask);
    calls.push_back("Open " + interface_name + filter);
    open_ = open_error == 0;
    return open_error;
  }
  uint32_t Send(const CanSocketFrame& frame) override {
    if (!open_) return 9;  // EBADF
    if (!send_errors.empty()) {
      const uint32_t error = send_errors.front();
      send_errors.pop_front();
      return error;
    }
    sent.push_back(frame);
    if (on_send) on_send(frame);
    return 0;
  }
  uint32_t Receive(CanSocketFrame& frame, uint32_t timeout_ms, bool& got) override {
    got = false;
    if (!open_) return 9;
    if (receive_error != 0) return receive_error;
    // A frame due within the limit comes when it is due; otherwise the
    // whole limit passes.
    const int64_t wait = incoming_.empty()
                             ? int64_t{timeout_ms} + 1
                             : int64_t{static_cast<int32_t>(incoming_.front().first - clock_.TickMs())};
    if (wait > int64_t{timeout_ms}) {
      clock_.Advance(timeout_ms);
      return 0;
    }
    if (wait > 0) clock_.Advance(static_cast<uint32_t>(wait));
    frame = incoming_.front().second;
    incoming_.pop_front();
    got = true;
    return 0;
  }
  uint32_t BitRate() const override { return open_ ? bit_rate : 0; }
  void Close() override {
    if (open_) calls.push_back("Close");
    open_ = false;
  }

 private:
  VirtualClock& clock_;
  std::deque<std::pair<uint32_t, CanSocketFrame>> incoming_;  // (arrival tick, frame)
  bool open_ = false;
};

}  // namespace quelbrix
