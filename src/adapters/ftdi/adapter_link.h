// The adapter's framed command protocol over the serial link: command
// frames with their echoes, and received CAN frames. Worker thread only.
//
// A frame on the line, either way: command byte, payload length n, n payload
// bytes; no start marker, no checksum. Every byte is read with its own
// one-byte read so that each byte has its own time limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "adapters/ftdi/adapter_frame.h"
#include "log/exchange_log.h"
#include "serial/serial_link.h"

namespace quelbrix {

class AdapterLink {
 public:
  static constexpr size_t kReplyBufferSize = 4096;
  static constexpr uint32_t kByteTimeoutMs = 100;  // every byte after the first
  // The echo wait always reads this many frames before a silent read can
  // end it.
  static constexpr int kEchoMinReads = 6;
  // A stream of other frames (a busy bus behind a mis-set filter) must not
  // hold the worker forever: the echo wait gives up once it has skipped this
  // many frames that were not the echo.
  static constexpr int kEchoMaxForeignFrames = 64;

  AdapterLink(ExchangeLog& log, SerialLink& link);

  // Whether the adapter's frames go into the log ("TxD:", "RxD:" lines).
  void LogTraffic(bool on) { log_traffic_ = on; }
  bool TrafficLogged() const { return log_traffic_; }

  // Writes one command frame in one write and waits for the adapter's echo
  // (a frame with the same command byte). For kCmdTransmit `data` is a
  // 12-byte CAN frame image (length 12); otherwise `length` payload bytes.
  // True when the whole frame was written and the echo came.
  bool SendCommand(uint8_t command, uint8_t length, const uint8_t* data);

  // Reads one adapter frame into `buffer` (4096 bytes): command, length,
  // payload. Returns (n + 2) mod 256, or 0 when the frame was incomplete or
  // its command byte is 0.
  uint8_t ReadReply(uint8_t* buffer);

  // Reads one adapter frame; the first byte may take `firstByteTimeout` ms,
  // every later byte 100 ms. A 0x70 frame gives a CAN frame image in `out`,
  // any other the raw payload. `out` holds at least 256 bytes. `length` is
  // the frame's payload length byte (0 on failure). `command`, when given,
  // receives the frame's command byte.
  bool ReadCanFrame(uint8_t* out, uint8_t& length, uint32_t firstByteTimeout,
                    uint8_t* command = nullptr);

  // True when the last ReadReply or ReadCanFrame lost a byte in the middle of
  // a frame: the frame boundary on the line is then unknown.
  bool LastReadBroken() const { return last_read_broken_; }
  // Realigns on the frame boundary after a broken frame: the stream has no
  // marker, so bytes are dropped until the line has been quiet for 100 ms
  // (at most kResyncMaxBytes of them).
  void Resync();
  static constexpr uint32_t kResyncMaxBytes = 4096;

  // Received CAN frames (0x70) that came while an echo was awaited, oldest
  // first, as CAN frame images; the receive takes them before reading the
  // line again. At most kEchoMaxForeignFrames are kept.
  bool TakeKeptFrame(uint8_t* image);
  void DropKeptFrames() { kept_.clear(); }
  size_t KeptFrames() const { return kept_.size(); }

  // Every frame read while waiting for an echo lands here.
  uint8_t ReplyBuffer[kReplyBufferSize] = {};
  // Identifier bytes and D0 of the last CAN frame handed to SendCommand;
  // the receive addresses its own flow-control frames with it.
  uint8_t LastTxHeader[5] = {};

 private:
  bool ReadByte(uint8_t& byte, uint32_t timeout_ms = kByteTimeoutMs);
  void KeepIfCanFrame(const uint8_t* frame, uint8_t size);

  ExchangeLog& log_;
  SerialLink& link_;
  // Payload of the frame ReadCanFrame is reading; the length byte bounds it
  // to 255 bytes.
  uint8_t rx_payload_[256] = {};
  bool last_read_broken_ = false;
  bool log_traffic_ = false;
  std::deque<std::array<uint8_t, kCanImageSize>> kept_;
};

}  // namespace quelbrix
