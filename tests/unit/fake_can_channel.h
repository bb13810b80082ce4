// A scripted CAN channel on the virtual clock, for the transport's tests: it
// records every frame the host hands it, lets a test put received frames on
// the bus at given times, and can refuse chosen frames or fail to come back
// after them. No adapter bytes are involved.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "can/can_channel.h"
#include "platform/fake/virtual_clock.h"
#include "transport/isotp.h"

namespace quelbrix::testing {

using Bytes = std::vector<uint8_t>;
using Data8 = std::array<uint8_t, 8>;

// One CAN frame the host handed over.
struct SentCanFrame {
  uint16_t id = 0;
  Data8 data{};
  uint32_t tick = 0;  // virtual time of the hand-over
};

class FakeCanChannel final : public CanChannel {
 public:
  explicit FakeCanChannel(VirtualClock& clock) : clock_(clock) {}

  // --- scripting ---
  // A frame on the bus `delay_ms` from now; nothing overtakes what is queued.
  void Arrive(uint16_t id, const Data8& data, uint32_t delay_ms = 0) {
    uint32_t at = clock_.TickMs() + delay_ms;
    if (!incoming_.empty() && static_cast<int32_t>(incoming_.back().at - at) > 0) at = incoming_.back().at;
    incoming_.push_back({at, id, data});
  }
  std::set<size_t> refused;  // 1-based hand-over numbers the channel does not take
  bool comes_back = true;    // what Reinitialise reports
  // The bus side: called for every frame taken.
  std::function<void(const SentCanFrame&)> on_frame;

  // --- what happened ---
  std::vector<SentCanFrame> frames;  // taken frames, in order
  size_t handovers = 0;              // every Transmit, taken or not
  int reinitialisations = 0;
  uint8_t last_header[5] = {};

  // --- CanChannel ---
  bool Transmit(const uint8_t* image) override {
    std::memcpy(last_header, image, 5);
    if (refused.count(++handovers) != 0) return false;
    SentCanFrame f;
    f.id = static_cast<uint16_t>(((image[2] & 7) << 8) | image[3]);
    std::memcpy(f.data.data(), image + 4, 8);
    f.tick = clock_.TickMs();
    frames.push_back(f);
    if (on_frame) on_frame(f);
    return true;
  }
  bool Receive(uint8_t* image, uint32_t timeout_ms) override {
    const uint32_t now = clock_.TickMs();
    if (incoming_.empty() || static_cast<int32_t>(incoming_.front().at - now) > static_cast<int32_t>(timeout_ms)) {
      clock_.Advance(timeout_ms);
      return false;
    }
    if (static_cast<int32_t>(incoming_.front().at - now) > 0) clock_.Advance(incoming_.front().at - now);
    const Incoming f = incoming_.front();
    incoming_.pop_front();
    image[0] = 0;
    image[1] = 0;
    image[2] = static_cast<uint8_t>(f.id >> 8);
    image[3] = static_cast<uint8_t>(f.id & 0xFF);
    std::memcpy(image + 4, f.data.data(), 8);
    return true;
  }
  bool Reinitialise() override {
    ++reinitialisations;
    return comes_back;
  }
  const uint8_t* LastTxHeader() const override { return last_header; }

 private:
  struct Incoming {
    uint32_t at;
    uint16_t id;
    Data8 data;
  };
  VirtualClock& clock_;
  std::deque<Incoming> incoming_;
};

// The transport on the scripted channel.
class FakeBus {
 public:
  void Inject(uint16_t id, const Data8& data, uint32_t delay_ms = 0) { channel.Arrive(id, data, delay_ms); }
  uint32_t Elapsed(uint32_t since) { return clock.TickMs() - since; }
  int32_t ErrorKind() const { return isotp.LastErrorKind(); }

  VirtualClock clock;
  FakeCanChannel channel{clock};
  IsoTp isotp{channel, clock};
};

}  // namespace quelbrix::testing
