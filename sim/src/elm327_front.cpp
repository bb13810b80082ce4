#include "elm327_front.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace quelbrix::sim {
namespace {

constexpr char kVersion[] = "ELM327 v1.5";
constexpr char kDescription[] = "OBDII to RS232 Interpreter";
constexpr char kVoltage[] = "12.6V";
constexpr char kBusProtocol = '6';  // ISO 15765-4, 11-bit, 500 kbit/s: the bus
// AT ST counts in units of 4.096 ms; adaptive timing waits at least this
// after a reply, and a multiple of how long the reply took.
constexpr Micros kTimeoutUnit{4'096};
constexpr Micros kAdaptiveFloor[] = {Micros{0}, Micros{20'000}, Micros{8'000}};
constexpr int64_t kAdaptiveFactor[] = {0, 2, 1};

// A timer's tag: its kind in the low two bits, a wait's generation above.
enum Timer : unsigned {
  kWaitTimer = 0,
  kResetTimer = 1,
  kExtraPromptTimer = 2,
  kRateTimer = 3,
  kNoiseTimer = 4,
  kPromptTwiceTimer = 5,
};
constexpr unsigned kTimerBits = 3;

const char* ProtocolName(char protocol) {
  switch (protocol) {
    case '1': return "SAE J1850 PWM";
    case '2': return "SAE J1850 VPW";
    case '3': return "ISO 9141-2";
    case '4': return "ISO 14230-4 (KWP 5BAUD)";
    case '5': return "ISO 14230-4 (KWP FAST)";
    case '6': return "ISO 15765-4 (CAN 11/500)";
    case '7': return "ISO 15765-4 (CAN 29/500)";
    case '8': return "ISO 15765-4 (CAN 11/250)";
    case '9': return "ISO 15765-4 (CAN 29/250)";
    case 'A': return "SAE J1939 (CAN 29/250)";
    case 'B': return "USER1 (CAN 11/125)";
    case 'C': return "USER2 (CAN 11/50)";
    default: return "AUTO";
  }
}

std::optional<unsigned> Hex(std::string_view text) {
  if (text.empty() || text.size() > 7) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
  }
  return value;
}

std::optional<Bytes> ParseHexBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const std::optional<unsigned> byte = Hex(text.substr(i, 2));
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return bytes;
}

// Upper case without spaces: how the interface reads a command.
std::string Normalized(const std::string& line) {
  std::string text;
  for (char c : line) {
    if (c != ' ') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return text;
}

bool StartsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// An 11-bit identifier in three hex digits.
std::optional<uint16_t> Identifier(std::string_view text) {
  const std::optional<unsigned> id = text.size() == 3 ? Hex(text) : std::nullopt;
  if (!id || *id > 0x7FF) return std::nullopt;
  return static_cast<uint16_t>(*id);
}

}  // namespace

Elm327Front::Elm327Front(const Profile& profile, int baud, FrontServices& services)
    : profile_(profile), initial_baud_(baud), baud_(baud), services_(services) {}

void Elm327Front::OnHost(const Bytes& unit, Micros at) {
  const uint8_t byte = unit[0];
  if (state_ == State::kResetting) {
    services_.Trace(at, "NOTE " + QuotedText(unit) + " lost: the interface is restarting");
    return;
  }
  if (state_ == State::kTrying || (state_ == State::kProving && byte != '\r')) {
    services_.Trace(at, "NOTE " + QuotedText(unit) + " lost: the interface tries a new rate");
    return;
  }
  if (state_ == State::kProving) {
    // The host hears the new rate: it is kept.
    services_.Trace(at, "H>A " + QuotedText(unit) + " keeps the new rate");
    state_ = State::kIdle;
    ++generation_;
    Send(Answered("OK"), services_.Work(at, kElmCommandTime));
    return;
  }
  if (state_ == State::kWaiting && profile_.faults.elm_interrupt_ignored) {
    services_.Trace(at, "NOTE " + QuotedText(unit) + " lost: the interface finishes its wait first (fault)");
    return;
  }
  if (state_ == State::kWaiting || state_ == State::kMonitoring) {
    // Any byte stops a request under way or the monitor; it is not kept.
    const char* what = state_ == State::kWaiting ? " stops the request" : " stops the monitor";
    services_.Trace(at, "H>A " + QuotedText(unit) + what);
    Finish("STOPPED", at);
    return;
  }
  if (byte == '\r') {
    OnLine(std::exchange(line_, {}), at);
    return;
  }
  if (byte < 0x20 || byte > 0x7E) return;  // line feeds and other control bytes: ignored
  if (line_.size() < kMaxLine) {
    line_ += static_cast<char>(byte);
  } else {
    overlong_ = true;
  }
}

void Elm327Front::OnLine(const std::string& line, Micros at) {
  const std::string shown = line + "\r";
  services_.Trace(at, "H>A " + QuotedText(Bytes(shown.begin(), shown.end())));
  if (profile_.faults.adapter_silent) return;
  const bool overlong = std::exchange(overlong_, false);
  if (profile_.faults.elm_double_atz && Normalized(line) == "ATZ" && ++resets_asked_ % 2 == 1) {
    services_.Trace(at, "NOTE AT Z ignored (fault)");
    return;
  }
  if (settings_.echo) Send(line + Eol(), at);
  if (overlong) {
    Send(Answered("?"), services_.Work(at, kElmCommandTime));
    return;
  }
  Execute(Normalized(line), at);
}

void Elm327Front::Execute(const std::string& line, Micros at) {
  std::string text = line;
  if (text.empty()) {
    // A bare CR repeats the last request.
    if (last_command_.empty()) {
      Send(">", services_.Work(at, kElmCommandTime));
      return;
    }
    text = last_command_;
  }
  if (text.starts_with("AT")) {
    if (Refused(text)) {
      Send(Answered("?"), services_.Work(at, kElmCommandTime));
      return;
    }
    if (text == "ATZ" || text == "ATWS") {
      Reset(at, text == "ATWS");
      return;
    }
    if (text == "ATMA") {
      if (const std::optional<std::string>& answer = profile_.faults.elm_ma_answer) {
        services_.Trace(at, "NOTE AT MA does not monitor (fault)");
        Send(answer->empty() ? std::string(">") : Answered(*answer), services_.Work(at, kElmCommandTime));
        return;
      }
      Monitor(at);
      return;
    }
    if (text.starts_with("ATBRD") && !profile_.faults.elm_brd_refused) {
      TryRate(text.substr(5), at);
      return;
    }
    const std::optional<std::string> answer = AtCommand(text.substr(2), at);
    Send(Answered(answer.value_or("?")), services_.Work(at, kElmCommandTime));
    return;
  }
  StartRequest(text, at);
}

void Elm327Front::Reset(Micros at, bool warm) {
  settings_ = Settings{};
  searched_ = false;
  state_ = State::kResetting;
  Micros done = services_.Work(at, warm ? kElmCommandTime : kElmResetTime);
  // A slow chip or a radio link's latency: behaviour, not the chip's work.
  if (!warm && profile_.faults.elm_reset) done = std::max(done, at + *profile_.faults.elm_reset);
  // The answer goes out from the timer: AT Z brings the chip's own line
  // rate back first (AT WS keeps a rate AT BRD set).
  reset_warm_ = warm;
  services_.WakeAt(done, kResetTimer);
  if (!warm && profile_.faults.elm_extra_prompt) services_.WakeAt(done + kElmExtraPromptDelay, kExtraPromptTimer);
}

void Elm327Front::Restarted(Micros at) {
  state_ = State::kIdle;
  if (!reset_warm_ && baud_ != initial_baud_) SetRate(initial_baud_, at);
  Send(profile_.faults.elm_no_banner ? std::string(">") : Eol() + Eol() + Banner() + Eol() + Eol() + ">", at);
}

// AT BRD hh: OK at the old rate, then the new rate, 4 MHz / hh; after the
// AT BRT time the version text; the host's CR within that time again keeps
// the rate, else the chip goes back to the old one.
void Elm327Front::TryRate(const std::string& divisor, Micros at) {
  const std::optional<unsigned> value = divisor.size() == 2 ? Hex(divisor) : std::nullopt;
  const Micros start = services_.Work(at, kElmCommandTime);
  if (!value || *value == 0) {
    Send(Answered("?"), start);
    return;
  }
  old_baud_ = baud_;
  new_baud_ = kElmBaudClock / static_cast<int>(*value);
  const std::string ok = std::string("OK") + Eol();  // no prompt
  const Micros sent = services_.SendToHost(Bytes(ok.begin(), ok.end()), start, Piece::kFrame);
  state_ = State::kTrying;
  rate_switched_ = false;
  ++generation_;
  services_.WakeAt(sent, (generation_ << kTimerBits) | kRateTimer);
}

void Elm327Front::OnRateTimer(Micros at) {
  const Micros window = kElmBaudTimeoutUnit * settings_.baud_timeout;
  ++generation_;
  const unsigned tag = (generation_ << kTimerBits) | kRateTimer;
  if (state_ == State::kTrying && !rate_switched_) {
    rate_switched_ = true;
    SetRate(new_baud_, at);
    // The host's time to change its end: the handshake's own wait, which no
    // host shortens (with AT BRT at its default), so the model counts it.
    services_.WakeAt(std::max(at + window, services_.Work(at, window)), tag);
  } else if (state_ == State::kTrying) {
    const std::string banner = Banner() + Eol();
    const Micros sent = services_.SendToHost(Bytes(banner.begin(), banner.end()), at, Piece::kFrame);
    state_ = State::kProving;
    services_.WakeAt(sent + window, tag);
  } else if (state_ == State::kProving) {
    services_.Trace(at, "NOTE no CR at the new rate: back to " + std::to_string(old_baud_) + " baud");
    state_ = State::kIdle;
    SetRate(old_baud_, at);
    Send(">", at);
  }
}

void Elm327Front::SetRate(int baud, Micros at) {
  baud_ = baud;
  services_.LineRateChanged();
  services_.Trace(at, "NOTE line rate " + std::to_string(baud) + " baud");
}

// Shows every frame that passes the receive filter until the host sends a
// byte; a quiet monitor, it sends nothing on the bus.
void Elm327Front::Monitor(Micros at) {
  const Micros start = services_.Work(at, kElmCommandTime);
  if (settings_.protocol == '0' && !searched_) {
    Send(std::string("SEARCHING...").append(Eol()), start);
    searched_ = true;
  }
  state_ = State::kMonitoring;
  ++generation_;
  if (const auto& noise = profile_.faults.elm_monitor_noise) {
    services_.WakeAt(start + noise->period, (generation_ << kTimerBits) | kNoiseTimer);
  }
}

void Elm327Front::OnNoiseTimer(Micros at) {
  const ElmMonitorNoiseFault& noise = *profile_.faults.elm_monitor_noise;
  Send(noise.lines[noise_next_++ % noise.lines.size()] + Eol(), at);
  services_.WakeAt(at + noise.period, (generation_ << kTimerBits) | kNoiseTimer);
}

// A frame line as the interface shows it, cut short by the radio link's
// fault.
void Elm327Front::SendFrameLine(std::string line, Micros at) {
  if (const auto& cut = profile_.faults.elm_cut_lines; cut && ++frame_lines_ % cut->every == 0) {
    services_.Trace(at, "NOTE frame line cut short (fault)");
    line.erase(0, std::min<size_t>(cut->head, line.size()));
    line.erase(line.size() - std::min<size_t>(cut->tail, line.size()));
  }
  Send(line + Eol(), at);
}

bool Elm327Front::Refused(const std::string& command) const {
  return std::any_of(profile_.faults.elm_refuses.begin(), profile_.faults.elm_refuses.end(),
                     [&](const std::string& prefix) { return command.starts_with(prefix); });
}

// The buffer-full fault's requests overflow, with a separation time set it
// only while the flow control asks for less than that (mode 0: none).
bool Elm327Front::Overflows(const Bytes& message) const {
  const Faults& f = profile_.faults;
  const bool listed = std::any_of(f.elm_buffer_full.begin(), f.elm_buffer_full.end(),
                                  [&](const Bytes& prefix) { return StartsWith(message, prefix); });
  if (!listed || !f.elm_buffer_full_below_st_ms) return listed;
  const Settings& s = settings_;
  const uint8_t st = s.flow_control_mode != 0 && s.flow_control_data && s.flow_control_data->size() >= 3
                         ? (*s.flow_control_data)[2]
                         : 0;
  // ISO 15765-2: 00-7F ms, F1-F9 under a millisecond, the rest read as 127 ms.
  const unsigned ms = st <= 0x7F ? st : (st >= 0xF1 && st <= 0xF9 ? 0U : 127U);
  return ms < *f.elm_buffer_full_below_st_ms;
}

std::string Elm327Front::Banner() const { return profile_.faults.elm_banner.value_or(kVersion); }

std::optional<std::string> Elm327Front::AtCommand(const std::string& command, Micros) {
  Settings& s = settings_;
  auto flag = [&](std::string_view name, bool& field) {
    if (command.size() != name.size() + 1 || !command.starts_with(name)) return false;
    if (command.back() != '0' && command.back() != '1') return false;
    field = command.back() == '1';
    return true;
  };
  bool ignored = false;  // settings the model takes without acting on them
  if (flag("E", s.echo) || flag("L", s.linefeeds) || flag("S", s.spaces) || flag("H", s.headers) ||
      flag("CAF", s.auto_format) || flag("M", ignored) || flag("V", ignored) || flag("CFC", ignored)) {
    if (profile_.faults.elm_headers_ignored) s.headers = false;  // takes AT H1, shows no headers
    return "OK";
  }
  if (command == "AL" || command == "NL" || command == "PC") return "OK";
  if (command.starts_with("BRT") && command.size() == 5) {
    const std::optional<unsigned> value = Hex(command.substr(3));
    if (!value || *value == 0) return std::nullopt;
    s.baud_timeout = static_cast<uint8_t>(*value);
    return "OK";
  }
  if (command == "D") {
    settings_ = Settings{};
    return "OK";
  }
  if (command == "I") return Banner();
  if (command == "@1") return kDescription;
  if (command == "RV") return kVoltage;
  if (command == "DP") {
    if (s.protocol == '0') return searched_ ? std::string("AUTO, ") + ProtocolName(kBusProtocol) : "AUTO";
    return ProtocolName(s.protocol);
  }
  if (command == "DPN") return std::string(s.protocol == '0' && searched_ ? "A6" : std::string(1, s.protocol));
  if (command.size() == 3 && command.starts_with("AT") && command[2] >= '0' && command[2] <= '2') {
    s.adaptive = static_cast<uint8_t>(command[2] - '0');
    return "OK";
  }
  if (command.starts_with("ST") && command.size() == 4) {
    const std::optional<unsigned> value = Hex(command.substr(2));
    if (!value) return std::nullopt;
    s.timeout = *value == 0 ? Settings{}.timeout : static_cast<uint8_t>(*value);
    return "OK";
  }
  if (command.starts_with("SP") || command.starts_with("TP")) {
    std::string_view rest = std::string_view(command).substr(2);
    if (rest.starts_with("A")) rest.remove_prefix(1);  // automatic, this one first: the bus is found either way
    if (rest.size() != 1 || !Hex(rest) || *Hex(rest) > 0xC) return std::nullopt;
    const bool automatic = command.size() == 4 || rest[0] == '0';
    s.protocol = automatic ? '0' : rest[0];
    searched_ = false;
    return "OK";
  }
  if (command.starts_with("SH")) {
    const std::optional<uint16_t> id = Identifier(std::string_view(command).substr(2));
    if (!id) return std::nullopt;
    s.header = *id;
    return "OK";
  }
  if (command.starts_with("CRA")) {
    if (profile_.faults.elm_no_cra) return std::nullopt;  // the clone does not know it
    const std::string_view id = std::string_view(command).substr(3);
    if (id.empty()) {
      s.filter_code = Settings{}.filter_code;
      s.filter_mask = Settings{}.filter_mask;
      return "OK";
    }
    if (id.size() != 3) return std::nullopt;
    // X stands for any digit: the mask leaves its bits out.
    unsigned code = 0;
    unsigned mask = 0;
    for (char c : id) {
      code <<= 4;
      mask <<= 4;
      if (c == 'X') continue;
      const std::optional<unsigned> digit = Hex(std::string_view(&c, 1));
      if (!digit) return std::nullopt;
      code |= *digit;
      mask |= 0xF;
    }
    if (code > 0x7FF) return std::nullopt;
    s.filter_code = static_cast<uint16_t>(code);
    s.filter_mask = static_cast<uint16_t>(mask & 0x7FF);
    return "OK";
  }
  if (command.starts_with("CF") || command.starts_with("CM")) {
    const std::optional<uint16_t> value = Identifier(std::string_view(command).substr(2));
    if (!value) return std::nullopt;
    (command[1] == 'F' ? s.filter_code : s.filter_mask) = *value;
    return "OK";
  }
  if (command.starts_with("FCSH")) {
    const std::optional<uint16_t> id = Identifier(std::string_view(command).substr(4));
    if (!id) return std::nullopt;
    s.flow_control_header = *id;
    return "OK";
  }
  if (command.starts_with("FCSD")) {
    std::optional<Bytes> data = ParseHexBytes(std::string_view(command).substr(4));
    if (!data || data->empty() || data->size() > 5) return std::nullopt;
    s.flow_control_data = std::move(*data);
    return "OK";
  }
  if (command.starts_with("FCSM") && command.size() == 5) {
    const char mode = command[4];
    // The user's modes need what they use set first.
    if (mode == '0' || (mode == '1' && s.flow_control_header && s.flow_control_data) ||
        (mode == '2' && s.flow_control_data)) {
      s.flow_control_mode = static_cast<uint8_t>(mode - '0');
      return "OK";
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void Elm327Front::StartRequest(const std::string& digits, Micros at) {
  const Micros start = services_.Work(at, kElmCommandTime);
  // Hex pairs, and an odd last digit: how many replies to wait for.
  std::string_view data = digits;
  std::optional<unsigned> count;
  bool understood = true;
  if (data.size() % 2 == 1) {
    if (profile_.faults.elm_no_count_digit) {
      services_.Trace(at, "NOTE a reply count digit refused (fault)");
      Send(Answered("?"), start);
      return;
    }
    count = Hex(data.substr(data.size() - 1));
    understood = count && *count > 0;
    data.remove_suffix(1);
  }
  const std::optional<Bytes> message = ParseHexBytes(data);
  const size_t most = settings_.auto_format ? 7 : 8;  // one frame, with or without its PCI byte
  if (!understood || !message || message->empty() || message->size() > most) {
    Send(Answered("?"), start);
    return;
  }
  if (profile_.faults.elm_count_digit_ignored) count.reset();  // waits after every reply all the same
  last_command_ = digits;
  state_ = State::kWaiting;
  request_ = Request{*message, count};
  request_->sent = start;
  request_->overflow = Overflows(*message);

  if (profile_.faults.elm_can_error) {
    services_.Trace(at, "NOTE no bus (fault)");
    Finish("CAN ERROR", start);
    return;
  }
  if (settings_.protocol == '0' && !searched_) {
    Send(std::string("SEARCHING...").append(Eol()), start);
    searched_ = true;
  }
  const char protocol = settings_.protocol == '0' ? kBusProtocol : settings_.protocol;
  if (protocol == '8' || protocol == '9' || protocol >= 'A') {
    Finish("CAN ERROR", start);  // CAN at another rate than the bus's
    return;
  }
  if (protocol < '6') {
    Finish("UNABLE TO CONNECT", start);
    return;
  }
  if (protocol == kBusProtocol) {
    CanFrame frame{settings_.header, {}};
    size_t i = 0;
    if (settings_.auto_format) frame.data[i++] = static_cast<uint8_t>(message->size());
    for (uint8_t byte : *message) frame.data[i++] = byte;  // padded with 00
    services_.PutOnBus(frame, start);
  }  // 29-bit requests reach no one on this bus: NO DATA
  Arm(start + Timeout());
}

void Elm327Front::OnBusFrame(const CanFrame& frame, Micros at) {
  if (state_ != State::kWaiting && state_ != State::kMonitoring) return;
  const bool passes = (frame.id & settings_.filter_mask) == (settings_.filter_code & settings_.filter_mask);
  if (state_ == State::kMonitoring) {
    // It hears the bus only at the bus's own protocol.
    const bool on_bus = settings_.protocol == '0' || settings_.protocol == kBusProtocol;
    const bool shown = passes || profile_.faults.elm_monitor_unfiltered;
    if (shown && on_bus && !profile_.faults.elm_can_error) SendFrameLine(Monitored(frame), at);
    return;
  }
  if (!passes) return;
  if (request_) OnReplyFrame(frame, at);
}

void Elm327Front::OnReplyFrame(const CanFrame& frame, Micros at) {
  Request& r = *request_;
  if (!r.anything) last_reply_time_ = at - r.sent;
  if (!settings_.auto_format) {
    // Frames as they come, each a reply; the host does the rest.
    SendFrameLine(settings_.headers ? Shown(frame) : Join(frame.data), at);
    r.anything = true;
    MessageDone(false, at);
    return;
  }
  const uint8_t pci = frame.data[0];
  const std::span<const uint8_t> data(frame.data);
  switch (pci >> 4) {
    case 0x0: {
      const size_t length = pci & 0x0FU;
      if (length == 0 || length > 7) return;  // not a valid single frame: ignored
      SendFrameLine(settings_.headers ? Shown(frame) : Join(data.subspan(1, length)), at);
      r.anything = true;
      r.length = 0;
      if (r.overflow) {
        Finish("BUFFER FULL", at);
        return;
      }
      const bool pending = length >= 3 && data[1] == 0x7F && data[3] == 0x78;
      MessageDone(pending && !profile_.faults.elm_prompt_after_pending, at);
      return;
    }
    case 0x1: {
      const size_t length = ((pci & 0x0FU) << 8) | data[1];
      if (length < 8) return;
      r.length = length;
      r.received = 6;
      if (settings_.headers) {
        SendFrameLine(Shown(frame), at);
      } else {
        char total[8];
        std::snprintf(total, sizeof total, "%03zX", length);
        SendFrameLine(total, at);
        SendFrameLine("0:" + std::string(settings_.spaces ? " " : "") + Join(data.subspan(2)), at);
      }
      r.anything = true;
      if (r.overflow) {
        Finish("BUFFER FULL", at);
        return;
      }
      SendFlowControl(frame.id, at);
      Arm(at + Timeout());
      return;
    }
    case 0x2: {
      if (r.received >= r.length) return;  // no segmented reply under way
      const size_t n = std::min<size_t>(7, r.length - r.received);
      r.received += n;
      if (settings_.headers) {
        SendFrameLine(Shown(frame), at);
      } else {
        SendFrameLine(std::string(1, "0123456789ABCDEF"[pci & 0x0F]) + ":" + (settings_.spaces ? " " : "") +
                          Join(data.subspan(1, n)),
                      at);
      }
      if (r.received >= r.length) {
        r.length = r.received = 0;
        MessageDone(false, at);
        return;
      }
      if (r.block_left > 0 && --r.block_left == 0) SendFlowControl(frame.id, at);
      Arm(at + Timeout());
      return;
    }
    default:
      return;  // flow control frames are not shown
  }
}

// A whole reply: a pending one (7F xx 78) makes the interface wait on for
// the real one and is not counted.
void Elm327Front::MessageDone(bool pending, Micros at) {
  if (pending) {
    Arm(at + kElmPendingWait);
    return;
  }
  Request& r = *request_;
  ++r.replies;
  if (r.count && r.replies >= *r.count) {
    Finish("", at);
    return;
  }
  Arm(at + AfterReplyTimeout());
}

// Mode 0 answers the reply's sender at its identifier less 8 (the OBD
// pairing 7E8 -> 7E0) with 30 00 00; mode 1 sends the set data to the set
// header, mode 2 the set data to the automatic identifier.
void Elm327Front::SendFlowControl(uint16_t reply_id, Micros at) {
  const Settings& s = settings_;
  const bool own_data = s.flow_control_mode != 0 && s.flow_control_data;
  CanFrame frame{static_cast<uint16_t>((reply_id - 8) & 0x7FF), {}};
  if (s.flow_control_mode == 1 && s.flow_control_header) frame.id = *s.flow_control_header;
  const Bytes data = own_data ? *s.flow_control_data : Bytes{0x30, 0x00, 0x00};
  std::copy(data.begin(), data.end(), frame.data.begin());
  request_->block_left = data.size() >= 2 && data[0] == 0x30 ? data[1] : 0;
  services_.PutOnBus(frame, at);
}

void Elm327Front::Finish(const std::string& last_line, Micros at) {
  Send((last_line.empty() ? "" : last_line + Eol()) + Eol() + ">", at);
  request_.reset();
  state_ = State::kIdle;
  ++generation_;  // a wait still armed is stale now
}

void Elm327Front::Arm(Micros deadline) {
  ++generation_;
  services_.WakeAt(deadline, (generation_ << kTimerBits) | kWaitTimer);
}

void Elm327Front::OnTimer(unsigned tag, Micros at) {
  const unsigned kind = tag & ((1U << kTimerBits) - 1);
  if (kind == kResetTimer) {
    if (state_ == State::kResetting) Restarted(at);
    return;
  }
  if (kind == kRateTimer) {
    if ((tag >> kTimerBits) == (generation_ & (~0U >> kTimerBits))) OnRateTimer(at);
    return;
  }
  if (kind == kExtraPromptTimer || kind == kPromptTwiceTimer) {
    services_.SendToHost(Bytes{'\r', '>'}, at, Piece::kFrame);
    return;
  }
  if (kind == kNoiseTimer) {
    if (state_ == State::kMonitoring && (tag >> kTimerBits) == (generation_ & (~0U >> kTimerBits))) OnNoiseTimer(at);
    return;
  }
  if ((tag >> kTimerBits) != (generation_ & (~0U >> kTimerBits)) || !request_) return;
  Finish(request_->anything ? "" : "NO DATA", at);
}

Micros Elm327Front::Timeout() const { return kTimeoutUnit * settings_.timeout; }

Micros Elm327Front::AfterReplyTimeout() const {
  // A chip that refuses AT AT has no adaptive timing: it waits AT ST.
  const uint8_t adaptive = Refused("ATAT1") ? 0 : settings_.adaptive;
  if (adaptive == 0) return Timeout();
  return std::min(Timeout(), kAdaptiveFloor[adaptive] + last_reply_time_ * kAdaptiveFactor[adaptive]);
}

std::string Elm327Front::Join(std::span<const uint8_t> bytes) const {
  std::string text;
  for (uint8_t byte : bytes) {
    if (!text.empty() && settings_.spaces) text += ' ';
    text += HexByte(byte);
  }
  return text;
}

// Monitored frames are not put together: CAF1 shows a single frame's data
// as a reply, every other frame (first, consecutive, flow control) whole.
std::string Elm327Front::Monitored(const CanFrame& frame) const {
  if (settings_.headers) return Shown(frame);
  const uint8_t pci = frame.data[0];
  if (settings_.auto_format && pci >= 1 && pci <= 7) return Join(std::span<const uint8_t>(frame.data).subspan(1, pci));
  return Join(frame.data);
}

std::string Elm327Front::Shown(const CanFrame& frame) const {
  char id[8];
  std::snprintf(id, sizeof id, "%03X", unsigned{frame.id});
  return id + std::string(settings_.spaces ? " " : "") + Join(frame.data);
}

void Elm327Front::Send(const std::string& text, Micros at) {
  const Micros sent = services_.SendToHost(Bytes(text.begin(), text.end()), at, Piece::kFrame);
  // A clone that says its prompt twice.
  if (profile_.faults.elm_prompt_twice && !text.empty() && text.back() == '>') {
    services_.WakeAt(sent + *profile_.faults.elm_prompt_twice, kPromptTwiceTimer);
  }
}

void Elm327Front::Delivered(const Bytes& bytes, Piece, Micros at) { services_.Trace(at, "A>H " + QuotedText(bytes)); }

}  // namespace quelbrix::sim
