#include "adapters/slcan/slcan_channel.h"

#include <cstring>
#include <string>
#include <utility>

namespace quelbrix {
namespace {

void ToImage(const SlcanFrame& frame, uint8_t* image) {
  std::memset(image, 0, kCanImageSize);
  image[2] = static_cast<uint8_t>(frame.id >> 8);
  image[3] = static_cast<uint8_t>(frame.id & 0xFF);
  std::memcpy(image + 4, frame.data, 8);  // zeros past the DLC
}

}  // namespace

SlcanChannel::SlcanChannel(ExchangeLog& log, SerialPort& port, Clock& clock, std::function<bool()> initialise)
    : log_(log), port_(port), clock_(clock), initialise_(std::move(initialise)) {}

void SlcanChannel::Configure(const AdapterSettings& settings, bool log_traffic) {
  settings_ = settings;
  log_traffic_ = log_traffic;
}

void SlcanChannel::Log(std::string_view direction, std::string_view bytes) {
  if (!log_traffic_) return;
  std::string line(direction);
  line += VisibleText(bytes);
  log_.LogLine(line);
}

void SlcanChannel::Restart() {
  port_.Purge(kPurgeReceive);
  parser_.Reset();
  events_.clear();
  kept_.clear();
  refusal_pending_ = false;
  frame_acks_ = FrameAcks::Unknown;
}

bool SlcanChannel::WriteCommand(std::string_view command) {
  std::string line(command);
  line += '\r';
  return WriteLine(line);
}

bool SlcanChannel::WriteLine(std::string_view line) {
  const auto size = static_cast<uint32_t>(line.size());
  uint32_t written = 0;
  const bool wrote = port_.Write(reinterpret_cast<const uint8_t*>(line.data()), size, written) && written == size;
  if (written > size) written = size;
  Log("TxD: ", line.substr(0, written));
  return wrote;
}

bool SlcanChannel::Pump(uint32_t limit_ms) {
  uint8_t buffer[kReadChunk];
  uint32_t got = 0;
  if (!port_.Read(buffer, sizeof buffer, got, limit_ms)) return false;
  if (got > sizeof buffer) got = sizeof buffer;
  const size_t before = events_.size();
  parser_.Feed(buffer, got, events_);
  for (size_t i = before; i < events_.size(); ++i) Log("RxD: ", events_[i].text);
  return true;
}

bool SlcanChannel::NextEvent(uint32_t since, uint32_t limit_ms, SlcanEvent& event) {
  for (;;) {
    if (!events_.empty()) {
      event = std::move(events_.front());
      events_.pop_front();
      return true;
    }
    const uint32_t elapsed = clock_.TickMs() - since;  // right across a tick wrap
    if (elapsed >= limit_ms) return false;
    if (!Pump(limit_ms - elapsed)) return false;
  }
}

bool SlcanChannel::Wanted(const SlcanFrame& frame) const {
  return (frame.id & settings_.response_mask) == (settings_.response_id & settings_.response_mask);
}

void SlcanChannel::Keep(const SlcanFrame& frame) {
  if (kept_.size() >= kMaxKeptFrames) return;
  kept_.push_back(frame);
}

bool SlcanChannel::Transmit(const uint8_t* image) {
  // Recorded before anything else, whatever becomes of the frame.
  std::memcpy(last_tx_header_, image, sizeof last_tx_header_);
  const uint32_t id = (uint32_t{image[0]} << 24) | (uint32_t{image[1]} << 16) | (uint32_t{image[2]} << 8) | image[3];
  if (id > 0x7FF) return false;  // this channel carries 11-bit identifiers only
  if (refusal_pending_) {
    refusal_pending_ = false;
    return false;
  }
  if (!WriteLine(FormatFrameLine(static_cast<uint16_t>(id), image + 4, 8))) return false;
  if (frame_acks_ == FrameAcks::No) return true;

  const uint32_t since = clock_.TickMs();
  SlcanEvent event;
  while (NextEvent(since, kAckTimeoutMs, event)) {
    switch (event.kind) {
      case SlcanEventKind::Ack:
        frame_acks_ = FrameAcks::Yes;
        return true;
      case SlcanEventKind::Refusal:
        return false;
      case SlcanEventKind::Frame:
        // The meter may answer before the adapter acknowledges.
        if (Wanted(event.frame)) Keep(event.frame);
        break;
      case SlcanEventKind::Other:
        break;
    }
  }
  if (frame_acks_ == FrameAcks::Unknown) {
    // Acknowledges its commands but not its frames: never waited for again.
    frame_acks_ = FrameAcks::No;
    return true;
  }
  return false;
}

bool SlcanChannel::Receive(uint8_t* image, uint32_t timeout_ms) {
  if (!kept_.empty()) {
    ToImage(kept_.front(), image);
    last_rx_length_ = kept_.front().dlc;
    kept_.pop_front();
    return true;
  }
  const uint32_t since = clock_.TickMs();
  SlcanEvent event;
  while (NextEvent(since, timeout_ms, event)) {
    if (event.kind == SlcanEventKind::Frame && Wanted(event.frame)) {
      ToImage(event.frame, image);
      last_rx_length_ = event.frame.dlc;
      return true;
    }
    // An answer that comes here belongs to a frame that was not waited for.
    if (event.kind == SlcanEventKind::Refusal && frame_acks_ == FrameAcks::No) refusal_pending_ = true;
  }
  return false;
}

}  // namespace quelbrix
