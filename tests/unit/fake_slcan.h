// A scripted slcan (Lawicel ASCII) adapter on the fake serial port and the
// virtual clock, with the slcan module in front of it as the cycle drives
// it. The adapter keeps its CAN channel open or closed as Lawicel adapters
// do (the bit rate and O only while closed, frames only while open),
// answers in one of the firmware styles, and hands every frame the host
// transmits to the bus side (a test's meter).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapters/port_lines.h"
#include "platform/fake/forwarding_serial_port.h"
#include "adapters/slcan/slcan_module.h"
#include "fake_can_channel.h"
#include "log/exchange_log.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"

namespace quelbrix::testing {

class FakeSlcan {
 public:
  // How the firmware answers: Lawicel's CR to commands and "z" CR to
  // frames, BEL to what it refuses; CR to everything; or nothing at all
  // but the version (the CANable's original firmware).
  enum class Style { Lawicel, CrOnly, Silent };

  FakeSlcan() {
    LogSettings s;
    s.messages = true;
    s.port = "ttyACM0";
    s.st_max = 1000;
    s.can_bit_rate = 500000;
    s.nominal_baud = SlcanModule::kDefaultLineBaud;
    log.Configure(s);
    log.LogStartTick = clock.TickMs();
    port.on_write = [this](const Bytes& w) { OnWrite(w); };
    settings.port = "ttyACM0";
    settings.can = AdapterSettings{500000, 0x763, 0xFFF};
    settings.log_traffic = true;
    module.Configure(settings);
  }

  // --- adapter behaviour ---
  Style style = Style::Lawicel;
  bool dead = false;                      // answers nothing, not even V
  bool open = false;                      // its CAN channel (open: left so by an earlier run)
  bool stamps = false;                    // received frames end in the 4-digit time stamp
  std::set<int> refused_frames;           // 1-based numbers of t lines answered with BEL
  std::set<std::string> refused_lines;    // command lines answered with BEL whatever the state
  std::set<std::string> unanswered_lines; // command lines answered with nothing
  std::string version = "V1013";
  bool ack_frames = true;                 // acknowledges frames as it does commands
  uint32_t answer_delay_ms = 1;
  // Called for each line before the adapter answers it.
  std::function<void(const std::string& line)> before_answer;
  // The bus side: called for each frame the adapter put on the bus, after
  // its acknowledgement was queued.
  std::function<void(const SentCanFrame&)> on_frame;

  // A received frame's line on the wire `delay_ms` from now.
  void Send(uint16_t id, const Bytes& data, uint32_t delay_ms = 0) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line = "t";
    line += kHex[(id >> 8) & 7];
    line += kHex[(id >> 4) & 15];
    line += kHex[id & 15];
    line += static_cast<char>('0' + data.size());
    for (uint8_t b : data) {
      line += kHex[b >> 4];
      line += kHex[b & 15];
    }
    if (stamps) {
      const uint32_t ms = (clock.TickMs() + delay_ms) % 60000;
      for (int shift = 12; shift >= 0; shift -= 4) line += kHex[(ms >> shift) & 15];
    }
    Raw(line + "\r", delay_ms);
  }
  void Raw(const std::string& text, uint32_t delay_ms = 0) { port.Arrive(Bytes(text.begin(), text.end()), delay_ms); }

  // --- the cycle's side ---
  AdapterPassSettings settings;
  bool still_wanted = true;
  int reinitialisations = 0;
  int32_t error_kind = ekNone;  // as the cycle would hold it
  InitOutcome Init() { return module.Initialise([this] { return still_wanted; }); }
  // Opens the port and sets the adapter up, as a pass begins.
  InitOutcome Start() {
    if (OpenAdapterPort(module, log, "ttyACM0", [] { return true; }) != 0) return InitOutcome::NoAnswer;
    return Init();
  }
  Transport& transport() { return module.MessageTransport(); }

  // --- what happened ---
  std::vector<std::string> lines;    // every line the host wrote, without its CR
  std::vector<SentCanFrame> frames;  // every frame the adapter put on the bus
  std::vector<std::string> Texts() const {  // log lines without their time stamps
    std::vector<std::string> out;
    for (const std::string& line : log.LogLines) out.push_back(line.substr(12));
    return out;
  }
  std::vector<std::string> TextsWith(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& text : Texts()) {
      if (text.find(part) != std::string::npos) out.push_back(text);
    }
    return out;
  }
  // The lines written from the `from`-th on.
  std::vector<std::string> LinesFrom(size_t from) const {
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end());
  }

  VirtualClock clock;
  FakeSerialPort port{clock};
  ExchangeLog log{clock, [this] { return module.ReportedBaud(); }};
  std::vector<int32_t> reported;  // the error kinds the module reported
  SlcanModule module{AdapterEnvironment{log, clock, [this](int32_t kind) { reported.push_back(kind); },
                                        [this] {
                                          ++reinitialisations;
                                          const InitOutcome outcome = Init();
                                          if (outcome == InitOutcome::NoAnswer && error_kind == ekNone) {
                                            error_kind = ekNoDevice;
                                          }
                                          return outcome == InitOutcome::Ready;
                                        },
                                        nullptr, nullptr},
                     std::make_unique<ForwardingSerialPort>(port)};

 private:
  void Answer(const std::string& text) { Raw(text, answer_delay_ms); }
  void Ack() {
    if (style != Style::Silent) Answer("\r");
  }
  void Refuse() {
    if (style != Style::Silent) Answer("\x07");
  }

  void OnWrite(const Bytes& w) {
    for (uint8_t b : w) {
      if (b != '\r') {
        pending_ += static_cast<char>(b);
        continue;
      }
      const std::string line = pending_;
      pending_.clear();
      lines.push_back(line);
      if (before_answer) before_answer(line);
      if (!dead) Handle(line);
    }
  }

  void Handle(const std::string& line) {
    if (unanswered_lines.count(line) != 0) return;
    if (refused_lines.count(line) != 0) return Refuse();
    const char command = line.empty() ? '\0' : line[0];
    switch (command) {
      case 'C':
        if (!open && style == Style::Lawicel) return Refuse();  // nothing to close
        open = false;
        return Ack();
      case 'S':
        if (open || line.size() != 2 || line[1] < '0' || line[1] > '8') return Refuse();
        return Ack();
      case 'O':
        if (open) return Refuse();
        open = true;
        return Ack();
      case 'V':
        return Answer(style == Style::Silent ? "1a2b3c4 github.com/normaldotcom/canable-fw.git\r" : version + "\r");
      case 't':
        return Frame(line);
      default:
        return Refuse();  // unknown, the empty command among them
    }
  }

  void Frame(const std::string& line) {
    if (!open) return Refuse();
    if (refused_frames.count(++frame_count_) != 0) return Refuse();
    if (ack_frames && style == Style::Lawicel) Answer("z\r");
    if (ack_frames && style == Style::CrOnly) Answer("\r");
    SentCanFrame f;
    f.id = static_cast<uint16_t>(std::stoul(line.substr(1, 3), nullptr, 16));
    const size_t dlc = static_cast<size_t>(line[4] - '0');
    for (size_t i = 0; i < dlc && i < 8; ++i) {
      f.data[i] = static_cast<uint8_t>(std::stoul(line.substr(5 + 2 * i, 2), nullptr, 16));
    }
    f.tick = clock.TickMs();
    frames.push_back(f);
    if (on_frame) on_frame(f);
  }

  std::string pending_;
  int frame_count_ = 0;
};

}  // namespace quelbrix::testing
