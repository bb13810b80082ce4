// Fuzz target: the ISO 15765-2 receive alone. CAN frames from the input
// reach the host as the adapter delivers them (0x70 frames), at times taken
// from the input; the host's flow-control frames are echoed (or, from a
// given write on, not: the adapter stopped taking frames).
//
// Input: options byte (bit 0: one more byte, the host's BS; bit 1: its
// STmin; bit 2: one more byte N, writes from the N-th on get no echo), then
// records of 10 bytes: delay code (as the exchange target's) since the
// previous frame, identifier selector (below 0x80: the meter's 0x763, else
// another), D0-D7.
//
// What must hold: every receive ends within its time bound, the length it
// reports fits its buffer and is 0 or an image of 4 + at most 4095 bytes,
// and the host transmits nothing but flow control (30 BS STmin or 32).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "adapter/adapter_init.h"
#include "adapter/adapter_link.h"
#include "exchange_input.h"
#include "log/exchange_log.h"
#include "platform/fake/virtual_clock.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"
#include "worker/scan_block.h"

namespace quelbrix::fuzzing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "receive invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The adapter's side of the line: bytes with their arrival times; the echo
// of a host write comes after what is already on the line and before
// anything that arrives later.
class LinePort final : public SerialPort {
 public:
  explicit LinePort(VirtualClock& clock) : clock_(clock) {}

  void Queue(uint32_t at, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) line_.emplace_back(at, bytes[i]);
  }

  bool Open(const std::string&) override { return true; }
  bool Purge(uint32_t) override { return true; }
  bool SetEventMask(uint32_t) override { return true; }
  bool GetSettings(Dcb&) override { return true; }
  bool SetSettings(const Dcb&) override { return true; }
  bool EscapeFunction(LineFunction) override { return true; }
  bool SetQueues(uint32_t, uint32_t) override { return true; }
  bool SetTimeouts(const CommTimeouts& t) override {
    limit_ = t.ReadTotalTimeoutConstant;
    return true;
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) override {
    got = 0;
    const uint32_t now = clock_.TickMs();
    if (line_.empty() || static_cast<int32_t>(line_.front().first - now) > static_cast<int32_t>(limit_)) {
      clock_.Advance(limit_);
      return true;
    }
    if (static_cast<int32_t>(line_.front().first - now) > 0) clock_.SetTick(line_.front().first);
    while (got < size && !line_.empty() && static_cast<int32_t>(line_.front().first - clock_.TickMs()) <= 0) {
      buffer[got++] = line_.front().second;
      line_.pop_front();
    }
    bytes_read += got;
    return true;
  }
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override {
    written = size;
    ++writes;
    if (size == 14 && buffer[0] == 0x60) {
      const uint8_t d0 = buffer[6];
      if (d0 == 0x30) {
        if (buffer[7] != expected_bs || buffer[8] != expected_stmin) Fail("flow control with other BS or STmin");
      } else if (d0 != 0x32) {
        Fail("the receive transmitted a frame that is not flow control");
      }
    }
    if (silent_from != 0 && writes >= silent_from) return true;
    // The adapter echoes the command byte with an empty payload.
    const uint32_t now = clock_.TickMs();
    auto at = line_.begin();
    while (at != line_.end() && static_cast<int32_t>(at->first - now) <= 0) ++at;
    at = line_.insert(at, {now, 0x00});
    line_.insert(at, {now, buffer[0]});
    return true;
  }
  void Close() override {}
  uint32_t LastError() const override { return 0; }

  uint8_t expected_bs = 0;
  uint8_t expected_stmin = 0;
  uint32_t silent_from = 0;
  uint32_t writes = 0;
  uint64_t bytes_read = 0;

 private:
  VirtualClock& clock_;
  uint32_t limit_ = 0;
  std::deque<std::pair<uint32_t, uint8_t>> line_;
};

void Run(const uint8_t* data, size_t size) {
  size_t pos = 0;
  auto take = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };

  static TScanBlock* const block = new TScanBlock();  // 16 MB: one per process
  TScanBlock& b = *block;
  b.CanBitRate = 500000;
  b.ResponseId = 0x763;
  b.ResponseMask = 0xFFF;
  b.LogFlags = lfMessages | lfAdapterTraffic;
  b.Control.store(ctlAlive | ctlStart);
  b.ErrorKind.store(ekNone);
  b.FcBlockSize = 0;
  b.FcSeparationTime = 0;

  VirtualClock clock;
  LinePort port(clock);
  const uint8_t flags = take();
  if (flags & 0x01) b.FcBlockSize = take();
  if (flags & 0x02) b.FcSeparationTime = take();
  if (flags & 0x04) port.silent_from = take();
  port.expected_bs = b.FcBlockSize;
  port.expected_stmin = b.FcSeparationTime;

  uint32_t at = clock.TickMs();
  size_t frames = 0;
  while (pos + 10 <= size) {
    at += DelayMs(data[pos]);
    const uint8_t selector = data[pos + 1];
    const uint16_t id = selector < 0x80 ? 0x763 : static_cast<uint16_t>((selector << 4) & 0x7FF);
    uint8_t frame[14] = {0x70, 0x0C, static_cast<uint8_t>(id >> 3), static_cast<uint8_t>((id & 7) << 2), 8, 0};
    for (size_t i = 0; i < 8; ++i) frame[6 + i] = data[pos + 2 + i];
    port.Queue(at, frame, sizeof frame);
    pos += 10;
    ++frames;
  }

  ExchangeLog log(b, clock, [] { return kAdapterBaud; });
  SerialLink link(b, log, port, clock);
  AdapterLink adapter(b, log, link);
  AdapterInit init(b, log, adapter);
  IsoTp isotp(b, adapter, init, clock);
  link.ApplyReadTimeout(100);

  static uint8_t buffer[4096];
  // Every receive takes at least one frame or ends in a wait that hears
  // nothing; two more than the frames end them all.
  for (size_t call = 0; call < frames + 2; ++call) {
    const uint32_t start = clock.TickMs();
    const uint64_t bytes_before = port.bytes_read;
    const uint32_t writes_before = port.writes;
    int32_t length = -1;
    isotp.IsoTpReceive(length, buffer);
    if (length != 0 && (length < 4 || length > 4 + 4095 || static_cast<size_t>(length) > sizeof buffer)) {
      Fail("a reported length of " + std::to_string(length));
    }
    const int32_t kind = b.ErrorKind.load();
    if (kind < ekNone || kind > ekAdapterReset) Fail("ErrorKind " + std::to_string(kind));
    // Each frame may restart the 500 ms wait; each write may wait for its
    // echo (6 reads of 100 ms) and, unanswered, re-initialise the adapter
    // (5 commands, each the same echo wait).
    const uint64_t frames_read = (port.bytes_read - bytes_before + 13) / 14;
    const uint64_t writes = port.writes - writes_before;
    const uint64_t bound = 500 * (frames_read + 1) + 600 * writes + 100;
    const uint64_t elapsed = clock.TickMs() - start;
    if (elapsed > bound) {
      Fail("a receive took " + std::to_string(elapsed) + " ms over " + std::to_string(frames_read) +
           " frames and " + std::to_string(writes) + " writes");
    }
  }
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelbrix::fuzzing::Run(data, size);
  return 0;
}
