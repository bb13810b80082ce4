// Fuzz target: the ISO 15765-2 receive alone, on a scripted CAN channel:
// the frames come from the input, each after a delay from the input; the
// host's flow-control frames are taken (or, from a given transmit on, not,
// and the channel comes back or not).
//
// Input: options byte (bit 0: one more byte, the host's BS; bit 1: its
// STmin; bit 2: one more byte N, transmits from the N-th on are not taken;
// bit 3: the channel does not come back; bit 4: the first frame may take
// 5000 ms, as after a response pending), then records of 10 bytes: delay
// code (as the exchange target's) since the previous frame, identifier
// selector (below 0x80: the meter's 0x763, else another), D0-D7.
//
// What must hold: every receive ends within its first frame's limit plus the
// whole message's (a fixed bound, whatever comes), the length it
// reports fits its buffer, ErrorKind is a known value, and the host
// transmits nothing but flow control (30 BS STmin or 32), addressed like its
// request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "can/can_channel.h"
#include "exchange_input.h"
#include "platform/fake/virtual_clock.h"
#include "transport/isotp.h"

namespace quelbrix::fuzzing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "receive invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

struct TimedFrame {
  uint32_t delay_ms;  // still to wait, from the previous frame
  uint8_t image[kCanImageSize];
};

class ScriptedChannel final : public CanChannel {
 public:
  explicit ScriptedChannel(VirtualClock& clock) : clock_(clock) {}

  bool Transmit(const uint8_t* image) override {
    ++transmits;
    if (std::memcmp(image, kRequestHeader, 4) != 0) Fail("flow control not addressed like the request");
    if (image[4] == 0x30) {
      if (image[5] != expected_bs || image[6] != expected_stmin) Fail("flow control with other BS or STmin");
    } else if (image[4] != 0x32) {
      Fail("the receive transmitted a frame that is not flow control");
    }
    return refuse_from == 0 || transmits < refuse_from;
  }
  bool Receive(uint8_t* image, uint32_t timeout_ms) override {
    if (timeout_ms == 0 || timeout_ms > 5000) Fail("a receive wait of " + std::to_string(timeout_ms) + " ms");
    if (frames.empty() || frames.front().delay_ms > timeout_ms) {
      if (!frames.empty()) frames.front().delay_ms -= timeout_ms;
      clock_.Advance(timeout_ms);
      return false;
    }
    clock_.Advance(frames.front().delay_ms);
    std::memcpy(image, frames.front().image, kCanImageSize);
    frames.pop_front();
    ++delivered;
    return true;
  }
  bool Reinitialise() override {
    ++reinitialisations;
    return comes_back;
  }
  const uint8_t* LastTxHeader() const override { return kRequestHeader; }

  static constexpr uint8_t kRequestHeader[5] = {0x00, 0x00, 0x07, 0x43, 0x02};
  std::deque<TimedFrame> frames;
  uint8_t expected_bs = 0;
  uint8_t expected_stmin = 0;
  uint32_t refuse_from = 0;
  bool comes_back = true;
  uint32_t transmits = 0;
  uint32_t reinitialisations = 0;
  uint64_t delivered = 0;

 private:
  VirtualClock& clock_;
};

void Run(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto take = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

  IsoTpParams params;

  VirtualClock clock;
  ScriptedChannel channel(clock);
  const uint8_t flags = take();
  if (flags & 0x01) params.blocksize = take();
  if (flags & 0x02) params.stmin = take();
  if (flags & 0x04) channel.refuse_from = take();
  channel.comes_back = (flags & 0x08) == 0;
  const uint32_t first_frame_ms = (flags & 0x10) ? 5000 : IsoTp::kFrameTimeoutMs;
  channel.expected_bs = params.blocksize;
  channel.expected_stmin = params.stmin;

  while (pos + 10 <= size) {
    TimedFrame f{DelayMs(data[pos]), {}};
    const uint8_t selector = data[pos + 1];
    const uint16_t id = selector < 0x80 ? 0x763 : static_cast<uint16_t>((selector << 4) & 0x7FF);
    f.image[2] = static_cast<uint8_t>(id >> 8);
    f.image[3] = static_cast<uint8_t>(id & 0xFF);
    std::memcpy(f.image + 4, data + pos + 2, 8);
    channel.frames.push_back(f);
    pos += 10;
  }

  IsoTp isotp(channel, clock);
  isotp.SetParams(params);
  static uint8_t buffer[kMaxMessageImage];
  // Every receive takes at least one frame or ends in a wait that hears
  // nothing; two more than the frames end them all.
  const size_t calls = channel.frames.size() + 2;
  for (size_t call = 0; call < calls; ++call) {
    const uint32_t start = clock.TickMs();
    const uint64_t before = channel.delivered;
    int32_t length = -1;
    isotp.IsoTpReceive(length, buffer, first_frame_ms);
    if (length != 0 && (length < 4 || static_cast<size_t>(length) > sizeof buffer)) {
      Fail("a reported length of " + std::to_string(length));
    }
    const int32_t kind = isotp.LastErrorKind();
    if (kind < ekNone || kind > ekAdapterReset) Fail("ErrorKind " + std::to_string(kind));
    // The first frame's limit, then the whole message's: a fixed bound that
    // no stream of frames earns more of.
    const uint64_t frames = channel.delivered - before;
    const uint64_t bound = first_frame_ms + IsoTp::kMessageTimeoutMaxMs;
    const uint64_t elapsed = clock.TickMs() - start;
    if (elapsed > bound) {
      Fail("a receive took " + std::to_string(elapsed) + " ms over " + std::to_string(frames) + " frames");
    }
  }
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelbrix::fuzzing::Run(data, size);
  return 0;
}
