#include "adapter/adapter_link.h"

#include <cstring>
#include <string>

namespace quelbrix {

AdapterLink::AdapterLink(TScanBlock& block, ExchangeLog& log, SerialLink& link)
    : block_(block), log_(log), link_(link) {}

bool AdapterLink::ReadByte(uint8_t& byte) {
  uint32_t got = 0;
  return link_.Port().Read(&byte, 1, got) && got == 1;
}

uint8_t AdapterLink::ReadReply(uint8_t* buffer) {
  std::memset(buffer, 0, 18);
  if (!link_.ApplyReadTimeout(kByteTimeoutMs)) return 0;
  // A missing byte abandons the frame; its rest, if it comes later, is read
  // as the start of the next frame (the stream has no marker to resync on).
  if (!ReadByte(buffer[0]) || !ReadByte(buffer[1])) return 0;
  const uint8_t n = buffer[1];
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReadByte(buffer[2 + i])) return 0;
  }
  // The size is reported in one byte: payloads of 254 and 255 wrap to 0 and 1.
  const uint8_t length = buffer[0] != 0 ? static_cast<uint8_t>(n + 2) : 0;
  if (TrafficLogged()) {
    log_.LogLine("RxD: " + ExchangeLog::HexDump(buffer, kReplyBufferSize, 1, length));
  }
  return length;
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
  // echo is awaited whatever the write reported.
  int reads = 0;
  int foreign = 0;
  for (;;) {
    const uint8_t got = ReadReply(ReplyBuffer);
    ++reads;
    if (ReplyBuffer[0] == command && got >= 2) return wrote;
    if (got != 0 && ++foreign >= kEchoMaxForeignFrames) return false;
    if (reads < kEchoMinReads) continue;
    if (got == 0) return false;
  }
}

bool AdapterLink::ReadCanFrame(uint8_t* out, uint8_t& length, uint32_t firstByteTimeout) {
  length = 0;
  std::memset(out, 0, 16);
  uint8_t header[2] = {};
  if (!link_.ApplyReadTimeout(firstByteTimeout) || !ReadByte(header[0])) return false;
  if (!link_.ApplyReadTimeout(kByteTimeoutMs) || !ReadByte(header[1])) return false;
  const uint8_t n = header[1];
  // A short 0x70 payload leaves zeros where its bytes did not come.
  std::memset(rx_payload_, 0, kCanPayloadSize);
  for (uint32_t i = 0; i < n; ++i) {
    if (!ReadByte(rx_payload_[i])) return false;
  }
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
  return true;
}

}  // namespace quelbrix
