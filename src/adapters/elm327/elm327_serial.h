// The ELM327's serial line as text: command lines out (each ended by CR),
// answer tokens in (lines and the prompt '>'), every wait bounded by the
// caller's time limit. Logs the traffic ("TxD: ATZ<CR>", "RxD: OK<CR>",
// "RxD: >") when asked to, and can hold those lines back until the port
// lines are written. Worker thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/elm327/elm327_answer.h"
#include "log/exchange_log.h"
#include "platform/clock.h"
#include "platform/serial_port.h"

namespace quelbrix {

class ElmSerial {
 public:
  enum class Result {
    Token,    // `token` holds the next line or prompt
    TimedOut, // nothing complete within the limit
    Failed,   // the port failed a read
    Stopped,  // the stop check said stop before anything complete came
  };

  ElmSerial(ExchangeLog& log, SerialPort& port, Clock& clock);

  void LogTraffic(bool on) { log_traffic_ = on; }
  // While set, every wait asks `still_wanted` at least every kStopSliceMs
  // and ends with Stopped when it says no; cleared with an empty function.
  static constexpr uint32_t kStopSliceMs = 50;
  void StopCheck(std::function<bool()> still_wanted) { still_wanted_ = std::move(still_wanted); }
  // A line for the log, held back like the traffic while holding.
  void Note(const std::string& text);

  // Writes `command` and its CR. False when the port did not take it all.
  // Waits first for an answer's second prompt where one is due.
  bool Send(std::string_view command);
  // Writes one space and no CR: any character breaks an answer off, and a
  // space in front of the next command changes nothing (the interface
  // ignores spaces), whereas a CR alone would repeat the last command.
  bool Interrupt();
  // The next token within `limit_ms`.
  Result Next(ElmToken& token, uint32_t limit_ms);
  // Drops what has arrived and any partial line.
  void Discard();

  Clock& clock() { return clock_; }

  // Some clones send a second prompt after every answer, a few milliseconds
  // later: taken as the next command's answer, it would put every answer
  // one command out of step. A reader that sees a prompt which ends nothing
  // (no line of the command's answer came before it) tells StrayPrompt.
  // After one, the command that follows the next answer (AnswerEnded)
  // waits for that answer's second prompt, at most kExtraPromptMs: when it
  // comes, the interface is known to double its prompts, and every command
  // waits so from then on; when it does not, the stray was a one-off.
  static constexpr uint32_t kExtraPromptMs = 100;
  static constexpr int kStraysToLearn = 2;
  void StrayPrompt();
  void AnswerEnded();
  bool DoublesPrompts() const { return strays_ >= kStraysToLearn; }
  // A new pass: nothing known of the interface's prompts.
  void ForgetPrompts();

 private:
  void Log(const std::string& text);
  // Reads up to the second prompt due, keeping the lines before it.
  void AwaitExtraPrompt();
  // Reads what the port has within `wait_ms` into tokens_. False when the
  // port failed.
  bool Pump(uint32_t wait_ms);

  ExchangeLog& log_;
  SerialPort& port_;
  Clock& clock_;
  ElmLineSplitter splitter_;
  std::deque<ElmToken> tokens_;
  std::vector<ElmToken> fresh_;
  std::function<bool()> still_wanted_;
  bool log_traffic_ = false;
  int strays_ = 0;
  bool extra_due_ = false;  // an answer ended: its second prompt is still to come
};

}  // namespace quelbrix
