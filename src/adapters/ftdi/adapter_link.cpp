#include "adapters/ftdi/adapter_link.h"

#include <cstring>
#include <string>

namespace quelbrix {

AdapterLink::AdapterLink(ExchangeLog& log, SerialLink& link) : log_(log), link_(link) {}

bool AdapterLink::ReadByte(uint8_t& byte, uint32_t timeout_ms) {
  uint32_t got = 0;
  return link_.Port().Read(&byte, 1, got, timeout_ms) && got == 1;
}

uint8_t AdapterLink::ReadReply(uint8_t* buffer) {
  std::memset(buffer, 0, 18);
  last_read_broken_ = false;
  if (!ReadByte(buffer[0])) return 0;
  // A byte missing after the first leaves the frame boundary unknown; the
  // caller realigns (Resync).
  last_read_broken_ = true;
  if (!ReadByte(buffer[1])) return 0;
  const uint8_t n = buffer[1];
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReadByte(buffer[2 + i])) return 0;
  }
  last_read_broken_ = false;
  // The size is reported in one byte: payloads of 254 and 255 wrap to 0 and 1.
  const uint8_t length = buffer[0] != 0 ? static_cast<uint8_t>(n + 2) : 0;
  if (TrafficLogged()) {
    log_.LogLine("RxD: " + ExchangeLog::HexDump(buffer, kReplyBufferSize, 1, length));
  }
  return length;
}

void AdapterLink::KeepIfCanFrame(const uint8_t* frame, uint8_t size) {
  // Only a whole received CAN frame is worth keeping for the transport.
  if (frame[0] != kCmdReceived || frame[1] != kCanPayloadSize || size != kTransmitFrameSize) return;
  if (kept_.size() >= static_cast<size_t>(kEchoMaxForeignFrames)) return;
  std::array<uint8_t, kCanImageSize> image{};
  DecodeReceivedFrame(frame + 2, image.data());
  kept_.push_back(image);
}

bool AdapterLink::TakeKeptFrame(uint8_t* image) {
  if (kept_.empty()) return false;
  std::memcpy(image, kept_.front().data(), kCanImageSize);
  kept_.pop_front();
  return true;
}

void AdapterLink::Resync() {
  std::string dropped;
  uint8_t byte = 0;
  for (uint32_t n = 0; n < kResyncMaxBytes && ReadByte(byte); ++n) {
    if (TrafficLogged()) dropped += ExchangeLog::HexDump(&byte, 1, 1, 1);
  }
  if (!dropped.empty()) log_.LogLine("RxD: " + dropped);
  last_read_broken_ = false;
}

bool AdapterLink::SendCommand(uint8_t command, uint8_t length, const uint8_t* data) {
  uint8_t frame[2 + 255];
  uint32_t size = 0;
  if (command == kCmdTransmit) {
    // Recorded before the write, whatever becomes of it.
    std::memcpy(LastTxHeader, data, sizeof LastTxHeader);
    EncodeTransmitFrame(data, frame);
    size = kTransmitFrameSize;
  } else {
    frame[0] = command;
    frame[1] = length;
    if (length != 0) std::memcpy(frame + 2, data, length);
    size = 2u + length;
  }

  uint32_t written = 0;
  const bool wrote = link_.Port().Write(frame, size, written) && written == size;
  if (written > size) written = size;  // never dump past the frame
  if (TrafficLogged()) {
    log_.LogLine("TxD: " + ExchangeLog::HexDump(frame, size, 1, static_cast<int32_t>(written)));
  }

  // The adapter echoes every command, even one it could not carry out; the
  // echo is awaited whatever the write reported. CAN frames that come first
  // (the meter may answer before the adapter echoes) are kept for the
  // receive.
  int reads = 0;
  int foreign = 0;
  for (;;) {
    const uint8_t got = ReadReply(ReplyBuffer);
    ++reads;
    if (LastReadBroken()) Resync();
    if (ReplyBuffer[0] == command && got >= 2) return wrote;
    if (got != 0) KeepIfCanFrame(ReplyBuffer, got);
    if (got != 0 && ++foreign >= kEchoMaxForeignFrames) return false;
    if (reads < kEchoMinReads) continue;
    if (got == 0) return false;
  }
}

bool AdapterLink::ReadCanFrame(uint8_t* out, uint8_t& length, uint32_t firstByteTimeout,
                               uint8_t* command) {
  length = 0;
  last_read_broken_ = false;
  std::memset(out, 0, 16);
  uint8_t header[2] = {};
  if (command != nullptr) *command = 0;
  if (!ReadByte(header[0], firstByteTimeout)) return false;
  last_read_broken_ = true;
  if (!ReadByte(header[1])) return false;
  const uint8_t n = header[1];
  // A short 0x70 payload leaves zeros where its bytes did not come.
  std::memset(rx_payload_, 0, kCanPayloadSize);
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReadByte(rx_payload_[i])) return false;
  }
  last_read_broken_ = false;
  if (TrafficLogged()) {
    log_.LogLine("RxD: " + ExchangeLog::HexDump(header, sizeof header, 1, 2) +
                 ExchangeLog::HexDump(rx_payload_, sizeof rx_payload_, 1, n));
  }
  if (header[0] == kCmdReceived) {
    DecodeReceivedFrame(rx_payload_, out);
  } else {
    std::memcpy(out, rx_payload_, n);
  }
  length = n;
  if (command != nullptr) *command = header[0];
  return true;
}

}  // namespace quelbrix
