// The input of the exchange target: pass options, then what the adapter
// sends after each host write. The seed generator writes the same format.
//
//   options byte   bit 0  the log folder cannot be written
//                  bit 1  adapter kind 0 (RTS and the DTR pulse at the open)
//                  bit 2  adapter traffic logged (TxD:/RxD: lines)
//                  bit 3  KWP traffic not logged
//                  bit 4  Stop is pressed at write N (one more byte: N)
//                  bit 5  the line drops after write N (one more byte: N):
//                         every later read and write fails
//                  bit 6  the host's own flow control (two more bytes: BS, STmin)
//   then, per host write, one reply: segments of
//     delay code   the wait since the write or the previous segment
//     length byte  bits 0-6 the segment's byte count; bit 7 set: another
//                  segment of this reply follows
//     bytes
//
// A write after the input ran out gets no reply: the adapter falls silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelbrix::fuzzing {

constexpr uint8_t kOptUnwritableLog = 0x01;
constexpr uint8_t kOptAdapterKind0 = 0x02;
constexpr uint8_t kOptAdapterTraffic = 0x04;
constexpr uint8_t kOptNoKwpTraffic = 0x08;
constexpr uint8_t kOptStopAtWrite = 0x10;
constexpr uint8_t kOptLineDrop = 0x20;
constexpr uint8_t kOptHostFlowControl = 0x40;

constexpr uint8_t kMoreSegments = 0x80;
constexpr size_t kMaxSegment = 0x7F;

// Delay codes 0-199 are milliseconds; 200-255 count on in 100 ms steps up
// to 5700 ms, past the longest wait of the host (5000 ms).
inline uint32_t DelayMs(uint8_t code) {
  return code < 200 ? code : 200u + (code - 200u) * 100u;
}

// The code whose delay is nearest to `ms` without exceeding it.
inline uint8_t DelayCode(uint32_t ms) {
  if (ms < 200) return static_cast<uint8_t>(ms);
  const uint32_t steps = (ms - 200) / 100;
  return static_cast<uint8_t>(steps > 55 ? 255 : 200 + steps);
}

struct Segment {
  uint32_t delay_ms = 0;
  std::vector<uint8_t> bytes;
};

struct ExchangeOptions {
  uint8_t flags = 0;
  uint8_t stop_at_write = 0;
  uint8_t drop_after_write = 0;
  uint8_t fc_block_size = 0;
  uint8_t fc_separation_time = 0;
};

class ExchangeInput {
 public:
  ExchangeInput(const uint8_t* data, size_t size) : data_(data), size_(size) {
    options_.flags = Take();
    if (options_.flags & kOptStopAtWrite) options_.stop_at_write = Take();
    if (options_.flags & kOptLineDrop) options_.drop_after_write = Take();
    if (options_.flags & kOptHostFlowControl) {
      options_.fc_block_size = Take();
      options_.fc_separation_time = Take();
    }
  }

  const ExchangeOptions& options() const { return options_; }

  // The adapter's reply to the next write; empty once the input ran out.
  std::vector<Segment> NextReply() {
    std::vector<Segment> reply;
    while (pos_ < size_) {
      Segment segment;
      segment.delay_ms = DelayMs(Take());
      const uint8_t length = Take();
      const size_t n = length & kMaxSegment;
      for (size_t i = 0; i < n && pos_ < size_; ++i) segment.bytes.push_back(data_[pos_++]);
      reply.push_back(std::move(segment));
      if ((length & kMoreSegments) == 0) break;
    }
    return reply;
  }

 private:
  uint8_t Take() { return pos_ < size_ ? data_[pos_++] : 0; }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  ExchangeOptions options_;
};

// Appends one reply in the input format, split into segments of at most
// kMaxSegment bytes (the first carries the delay).
inline void AppendReply(std::vector<uint8_t>& out, const std::vector<Segment>& reply) {
  std::vector<Segment> pieces;
  for (const Segment& s : reply) {
    size_t at = 0;
    uint32_t delay = s.delay_ms;
    do {
      const size_t n = s.bytes.size() - at < kMaxSegment ? s.bytes.size() - at : kMaxSegment;
      Segment piece;
      piece.delay_ms = delay;
      piece.bytes.assign(s.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         s.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
      pieces.push_back(std::move(piece));
      at += n;
      delay = 0;
    } while (at < s.bytes.size());
  }
  if (pieces.empty()) pieces.emplace_back();  // an empty reply: nothing comes
  for (size_t i = 0; i < pieces.size(); ++i) {
    out.push_back(DelayCode(pieces[i].delay_ms));
    const bool more = i + 1 < pieces.size();
    out.push_back(static_cast<uint8_t>(pieces[i].bytes.size() | (more ? kMoreSegments : 0)));
    out.insert(out.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
  }
}

}  // namespace quelbrix::fuzzing
