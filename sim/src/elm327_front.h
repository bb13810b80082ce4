// An ELM327 interface: AT commands, and requests as hex lines that the
// interface itself sends as ISO 15765-2 single frames, answering with the
// frames it receives (flow control its own) in the format its settings
// choose, then the prompt `>`. Genuine chips and the clone faults of the
// profile. The text follows the interface's datasheet.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "front.h"
#include "profile.h"

namespace quelbrix::sim {

// The interface's own work, with --timing: an AT command or a request takes
// this from its CR to its answer or its frame on the bus; AT Z restarts
// the chip.
inline constexpr Micros kElmCommandTime{1'000};
inline constexpr Micros kElmResetTime{500'000};
// After `7F xx 78` (reply pending) the interface waits this long for more.
inline constexpr Micros kElmPendingWait{5'000'000};
// The radio module's second prompt comes this long after the restart's.
inline constexpr Micros kElmExtraPromptDelay{100'000};
// AT BRD: the new rate is this clock over the divisor; AT BRT counts in
// these units.
inline constexpr int kElmBaudClock = 4'000'000;
inline constexpr Micros kElmBaudTimeoutUnit{5'000};

class Elm327Front final : public AdapterFront {
 public:
  Elm327Front(const Profile& profile, int baud, FrontServices& services);

  ByteTime SerialByteTime() const override { return {10'000'000, baud_}; }
  // A UART reads a rate within 2 % of its own (AT BRD's are not the
  // standard ones: 4000000 / 0x45 is 57971).
  bool AcceptsRate(int baud) const override { return std::abs(baud - baud_) * 50 <= baud_; }
  // Every byte on its own: the interface reacts to each as it comes (a
  // byte during a request stops it).
  std::optional<Bytes> Push(uint8_t byte) override { return Bytes{byte}; }
  void OnHost(const Bytes& unit, Micros at) override;
  void OnBusFrame(const CanFrame& frame, Micros at) override;
  void Delivered(const Bytes& bytes, Piece piece, Micros at) override;
  void OnTimer(unsigned tag, Micros at) override;

 private:
  static constexpr size_t kMaxLine = 128;

  struct Settings {
    bool echo = true;
    bool linefeeds = false;
    bool spaces = true;
    bool headers = false;
    bool auto_format = true;  // CAF1
    char protocol = '0';      // automatic until set
    uint16_t header = 0x7DF;  // the OBD functional address
    // Receive filter: the OBD replies 7E8-7EF until told otherwise.
    uint16_t filter_code = 0x7E8;
    uint16_t filter_mask = 0x7F8;
    uint8_t flow_control_mode = 0;
    std::optional<uint16_t> flow_control_header;
    std::optional<Bytes> flow_control_data;
    uint8_t timeout = 0x32;   // AT ST: units of 4.096 ms
    uint8_t adaptive = 1;     // AT AT
    uint8_t baud_timeout = 0x0F;  // AT BRT: units of 5 ms
  };
  // kTrying: AT BRD's OK is out, the chip waits at the new rate before its
  // version text; kProving: it waits for the host's CR at the new rate.
  enum class State { kIdle, kResetting, kWaiting, kMonitoring, kTrying, kProving };
  // A request waiting for its replies.
  struct Request {
    Bytes message;
    std::optional<unsigned> count;  // return after this many replies
    unsigned replies = 0;
    bool anything = false;          // a line was shown
    Micros sent{0};
    bool overflow = false;          // the buffer-full fault plays on it
    // A segmented reply being received.
    size_t length = 0;
    size_t received = 0;
    unsigned block_left = 0;
  };

  void OnLine(const std::string& line, Micros at);
  void Execute(const std::string& line, Micros at);
  std::optional<std::string> AtCommand(const std::string& command, Micros at);
  void Reset(Micros at, bool warm);
  void Monitor(Micros at);
  void TryRate(const std::string& divisor, Micros at);
  void OnRateTimer(Micros at);
  void SetRate(int baud, Micros at);
  void Restarted(Micros at);
  bool Refused(const std::string& command) const;
  bool Overflows(const Bytes& message) const;
  std::string Banner() const;
  void StartRequest(const std::string& digits, Micros at);
  void OnReplyFrame(const CanFrame& frame, Micros at);
  void MessageDone(bool pending, Micros at);
  void SendFlowControl(uint16_t reply_id, Micros at);
  void Finish(const std::string& last_line, Micros at);
  void Arm(Micros deadline);
  Micros Timeout() const;
  Micros AfterReplyTimeout() const;

  std::string Eol() const { return settings_.linefeeds ? "\r\n" : "\r"; }
  // An answer line, the blank line and the prompt. Built by appending: GCC
  // 12 warns (-Wrestrict, falsely) on a literal added to a string.
  std::string Answered(std::string_view text) const {
    std::string out(text);
    out += Eol();
    out += Eol();
    out += '>';
    return out;
  }
  std::string Join(std::span<const uint8_t> bytes) const;
  std::string Shown(const CanFrame& frame) const;
  std::string Monitored(const CanFrame& frame) const;
  void Send(const std::string& text, Micros at);
  void SendFrameLine(std::string line, Micros at);
  void OnNoiseTimer(Micros at);

  const Profile& profile_;
  const int initial_baud_;  // the chip's own rate, again after AT Z
  int baud_;
  int old_baud_ = 0;        // AT BRD falls back to it
  int new_baud_ = 0;        // and tries this one
  bool rate_switched_ = false;
  bool reset_warm_ = false; // the restart under way is AT WS
  FrontServices& services_;
  Settings settings_;
  State state_ = State::kIdle;
  std::string line_;
  bool overlong_ = false;
  std::string last_command_;  // a bare CR repeats it
  bool searched_ = false;     // the automatic protocol has found the bus
  unsigned resets_asked_ = 0; // AT Z commands, for the double-reset fault
  std::optional<Request> request_;
  unsigned generation_ = 0;   // tells a live wait timer from stale ones
  Micros last_reply_time_{0}; // request to first reply, for adaptive timing
  size_t noise_next_ = 0;     // the monitor noise's next line
  unsigned frame_lines_ = 0;  // frame lines shown, for the cut-lines fault
};

}  // namespace quelbrix::sim
