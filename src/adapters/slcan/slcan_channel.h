// An slcan (Lawicel ASCII) adapter as a CAN channel: each frame goes out as
// one `t` line; received `t` lines of the meter's identifier come back as
// frame images, everything else the adapter sends is passed over. The
// set-up talks to the adapter through the same line exchange. Worker thread
// only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "adapters/slcan/slcan_lines.h"
#include "base/adapter_settings.h"
#include "can/can_channel.h"
#include "log/exchange_log.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace quelbrix {

class SlcanChannel final : public CanChannel {
 public:
  // How long a transmitted frame waits for the adapter's acknowledgement,
  // from an adapter that acknowledges frames (or may: the first frame after
  // the set-up finds out). Frames received meanwhile are kept.
  static constexpr uint32_t kAckTimeoutMs = 500;
  // Received frames kept while an acknowledgement is awaited, at most.
  static constexpr size_t kMaxKeptFrames = 64;
  // Bytes taken from the port per read.
  static constexpr uint32_t kReadChunk = 256;

  // `initialise` brings the adapter's CAN side up again (the cycle's own
  // initialisation); true when the adapter is ready.
  SlcanChannel(ExchangeLog& log, SerialPort& port, Clock& clock, std::function<bool()> initialise);

  // The meter's reply identifier and mask (frames outside them are dropped
  // here: adapters' acceptance filters differ and are not relied on), and
  // whether the adapter's lines go into the log ("TxD:", "RxD:").
  void Configure(const AdapterSettings& settings, bool log_traffic);

  // Writes the frame's `t` line (always DLC 8). True once the adapter has
  // acknowledged it, or at once from an adapter that acknowledges no frame.
  // False when the adapter refused it (BEL), when an adapter that
  // acknowledges frames let kAckTimeoutMs pass, when a refusal came after
  // an earlier frame that was not waited for, or when the line was not
  // written whole.
  bool Transmit(const uint8_t* image) override;
  // Frames kept during an acknowledgement wait come first; then the line is
  // read until a frame of the meter's identifier arrives or `timeout_ms`
  // has passed, whatever else arrives.
  bool Receive(uint8_t* image, uint32_t timeout_ms) override;
  // The set-up again, through the cycle (which calls Restart first).
  bool Reinitialise() override { return initialise_(); }
  const uint8_t* LastTxHeader() const override { return last_tx_header_; }
  // The received frame's DLC, as its `t` line gave it.
  uint8_t LastRxLength() const override { return last_rx_length_; }

  // --- the set-up's line exchange
  // Forgets everything received so far (the driver's queue included) and
  // what was learned about acknowledgements: a fresh start for the set-up.
  void Restart();
  // Writes `command` + CR in one write; true when it went out whole.
  bool WriteCommand(std::string_view command);
  // The next event within `limit_ms` from `since`; false when none came in
  // time or the port failed.
  bool NextEvent(uint32_t since, uint32_t limit_ms, SlcanEvent& event);
  // Whether transmitted frames may be acknowledged: an adapter that
  // answered its set-up commands is asked, by the first frame's wait;
  // one that did not is never waited for.
  void ExpectFrameAcks(bool maybe) { frame_acks_ = maybe ? FrameAcks::Unknown : FrameAcks::No; }
  bool TrafficLogged() const { return log_traffic_; }

 private:
  enum class FrameAcks { Unknown, Yes, No };

  // One read of what the port has (waiting up to `limit_ms` for the first
  // byte), parsed into events. False on a port failure.
  bool Pump(uint32_t limit_ms);
  // Writes `line` (its CR included) in one write; true when it went out whole.
  bool WriteLine(std::string_view line);
  bool Wanted(const SlcanFrame& frame) const;
  void Keep(const SlcanFrame& frame);
  void Log(std::string_view direction, std::string_view bytes);

  ExchangeLog& log_;
  SerialPort& port_;
  Clock& clock_;
  std::function<bool()> initialise_;
  AdapterSettings settings_;
  bool log_traffic_ = false;
  SlcanLineParser parser_;
  std::deque<SlcanEvent> events_;  // parsed, not yet taken
  std::deque<SlcanFrame> kept_;
  FrameAcks frame_acks_ = FrameAcks::Unknown;
  // A BEL came while no frame was waiting for its answer: a frame sent
  // without a wait was refused, and the adapter needs setting up again.
  bool refusal_pending_ = false;
  uint8_t last_tx_header_[5] = {};
  uint8_t last_rx_length_ = 8;
};

}  // namespace quelbrix
