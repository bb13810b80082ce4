// A scripted ELM327 on the scripted serial port: it answers each command
// line the host writes the way the interface does (echo while on, "OK",
// "?", the banner after ATZ, the prompt '>' after each answer), and data
// requests from a table of answer texts, monitoring (ATMA) from a list of
// texts. Faults: `?` to chosen commands or to the reply-count digit, the
// first ATZ ignored, a slow reset that loses what is written meanwhile, an
// extra prompt after the reset or after every answer, a reset without
// banner, a line rate it alone answers at, silence.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake/fake_serial_port.h"

namespace quelbrix {

class FakeElm327 {
 public:
  // One piece of an answer: its text, `delay_ms` after the piece before it
  // (the first: after the request).
  struct Piece {
    uint32_t delay_ms;
    std::string text;
  };

  FakeElm327(FakeSerialPort& port, VirtualClock& clock) : port_(port), clock_(clock) {
    port_.on_write = [this](const std::vector<uint8_t>& bytes) { OnWrite(bytes); };
  }

  // --- behaviour ---
  bool echo = true;                 // ATZ turns it on, ATE0 off
  uint32_t answers_at = 38400;      // the only line rate it understands (0: any)
  int atz_ignored = 0;              // how many ATZ go unanswered first
  bool silent = false;              // answers nothing at all
  std::set<std::string> refused;    // commands answered with "?"
  std::string banner = "ELM327 v1.5";
  uint32_t reset_ms = 300;          // an ATZ's time to the banner; what is written meanwhile is lost
  bool reset_banner = true;         // the reset names the interface (else the prompt alone)
  uint32_t extra_prompt_ms = 0;     // a second prompt this long after the reset's (0: none)
  uint32_t prompt_twice_ms = 0;     // a second prompt this long after every answer's (0: none)
  bool no_count_digit = false;      // older than v1.3: `?` to a request with the count digit
  bool brd = true;                  // ATBRD moves the line when the host confirms at the new rate
  bool brd_unheard = false;         // ... but its name at the new rate never reaches the host (a
                                    // Bluetooth module that keeps its own rate): back to the old one
  // What each ATMA shows in turn (the last for every one after), until a
  // character breaks it off.
  std::vector<std::vector<Piece>> monitor;
  uint32_t no_data_ms = 500;        // a request without a scripted answer: NO DATA after this
  // Data requests as written (payload hex + count digit) → their answers,
  // one per time the request is sent; the last one for every time after.
  std::map<std::string, std::vector<std::vector<Piece>>> replies;
  bool answers_interrupt = true;    // a lone character gets STOPPED and the prompt

  // --- what happened ---
  std::vector<std::string> commands;  // each command line, without CR
  std::vector<uint32_t> command_at;   // the virtual time each one was complete
  int interrupts = 0;                 // lone characters that break an answer off

 private:
  void Answer(const std::string& command, const std::vector<Piece>& pieces) {
    uint32_t at = 0;
    bool first = true;
    for (const Piece& piece : pieces) {
      at += piece.delay_ms;
      std::string text = piece.text;
      if (first && echo) text = command + "\r" + text;
      first = false;
      port_.Arrive(std::vector<uint8_t>(text.begin(), text.end()), at);
      if (prompt_twice_ms != 0 && !text.empty() && text.back() == '>') port_.Arrive({'\r', '>'}, at + prompt_twice_ms);
    }
  }

  void OnCommand(const std::string& command) {
    commands.push_back(command);
    command_at.push_back(clock_.TickMs());
    if (silent || (answers_at != 0 && port_.settings().BaudRate != answers_at)) return;
    if (command == "ATZ") {
      if (atz_ignored > 0) {
        --atz_ignored;
        return;
      }
      if (own_rate_ != 0) answers_at = own_rate_;  // a reset forgets ATBRD's rate
      own_rate_ = 0;
      // The ATZ is echoed as the echo was; the reset turns it on.
      Answer(command, {{reset_ms, "\r\r" + (reset_banner ? banner + "\r\r" : std::string()) + ">"}});
      echo = true;
      if (extra_prompt_ms != 0) port_.Arrive({'\r', '>'}, reset_ms + extra_prompt_ms);
      resetting_until_ = clock_.TickMs() + reset_ms;
      return;
    }
    if (command.rfind("ATBRD", 0) == 0 && command.size() == 7 && brd) {
      // OK at the old rate, the name at the new one, then the host's CR.
      if (brd_unheard) return Answer(command, {{1, "OK\r"}, {160, ">"}});
      Answer(command, {{1, "OK\r"}, {80, banner + "\r"}});
      brd_rate_ = 4000000u / static_cast<uint32_t>(std::stoul(command.substr(5), nullptr, 16));
      return;
    }
    if (command.rfind("ATBRD", 0) == 0) return Answer(command, {{1, "?\r\r>"}});
    if (command == "ATMA") {
      const size_t n = monitors_++;
      if (!monitor.empty()) Answer(command, monitor[std::min(n, monitor.size() - 1)]);
      return;
    }
    if (refused.count(command) != 0) return Answer(command, {{1, "?\r\r>"}});
    if (command == "ATI") return Answer(command, {{1, banner + "\r\r>"}});
    if (command.rfind("AT", 0) == 0) {
      if (command == "ATE0") {
        Answer(command, {{1, "OK\r\r>"}});
        echo = false;
        return;
      }
      return Answer(command, {{1, "OK\r\r>"}});
    }
    if (no_count_digit && command.size() % 2 == 1) return Answer(command, {{1, "?\r\r>"}});
    auto it = replies.find(command);
    // A request that asks for more replies (a count digit above 1) gets the
    // answer scripted for one, prompt and all.
    if (it == replies.end() && command.size() % 2 == 1) it = replies.find(command.substr(0, command.size() - 1) + "1");
    if (it == replies.end() || it->second.empty()) return Answer(command, {{no_data_ms, "NO DATA\r\r>"}});
    const size_t sent = sends_[it->first]++;
    Answer(command, it->second[std::min(sent, it->second.size() - 1)]);
  }

  void OnWrite(const std::vector<uint8_t>& bytes) {
    if (static_cast<int32_t>(clock_.TickMs() - resetting_until_) < 0) return;  // the chip is restarting
    if (brd_rate_ != 0) {
      // The handshake: a CR at the new rate keeps it, anything else does not.
      const bool confirmed = bytes == std::vector<uint8_t>{'\r'} && port_.settings().BaudRate == brd_rate_;
      if (confirmed) {
        own_rate_ = answers_at;
        answers_at = brd_rate_;
      }
      port_.Arrive(confirmed ? std::vector<uint8_t>{'O', 'K', '\r', '\r', '>'} : std::vector<uint8_t>{'>'}, 1);
      brd_rate_ = 0;
      if (confirmed) return;
    }
    for (uint8_t b : bytes) {
      if (b == '\r') {
        OnCommand(line_);
        line_.clear();
      } else if (b == ' ' && line_.empty()) {
        ++interrupts;
        if (!answers_interrupt || silent) continue;
        port_.CancelScheduled();  // the answer ends here
        port_.Arrive({'S', 'T', 'O', 'P', 'P', 'E', 'D', '\r', '\r', '>'}, 1);
      } else {
        line_ += static_cast<char>(b);
      }
    }
  }

  FakeSerialPort& port_;
  VirtualClock& clock_;
  uint32_t resetting_until_ = 0;
  uint32_t brd_rate_ = 0;  // a line rate offered, not yet confirmed
  uint32_t own_rate_ = 0;  // the rate before ATBRD moved it
  size_t monitors_ = 0;
  std::string line_;
  std::map<std::string, size_t> sends_;
};

}  // namespace quelbrix
