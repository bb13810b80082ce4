#include "adapters/elm327/elm327_serial.h"

#include <algorithm>

namespace quelbrix {

ElmSerial::ElmSerial(ExchangeLog& log, SerialPort& port, Clock& clock) : log_(log), port_(port), clock_(clock) {}

void ElmSerial::Log(const std::string& text) { log_.LogLine(text); }

void ElmSerial::Note(const std::string& text) { Log(text); }

void ElmSerial::StrayPrompt() {
  if (++strays_ == kStraysToLearn) {
    Note("ELM327: the interface sends a second prompt after its answers; each is waited for before the next "
         "command");
  }
}

void ElmSerial::AnswerEnded() { extra_due_ = strays_ > 0; }

void ElmSerial::ForgetPrompts() {
  strays_ = 0;
  extra_due_ = false;
}

bool ElmSerial::Pump(uint32_t wait_ms) {
  uint8_t buffer[256];
  uint32_t got = 0;
  if (!port_.Read(buffer, sizeof buffer, got, wait_ms)) return false;
  fresh_.clear();
  splitter_.Push(buffer, got, fresh_);
  for (ElmToken& t : fresh_) tokens_.push_back(std::move(t));
  return true;
}

void ElmSerial::AwaitExtraPrompt() {
  extra_due_ = false;
  const uint32_t since = clock_.TickMs();
  for (;;) {
    for (auto it = tokens_.begin(); it != tokens_.end(); ++it) {
      if (it->kind != ElmToken::Kind::Prompt) continue;
      if (log_traffic_) Log("RxD: >");
      tokens_.erase(it);
      if (!DoublesPrompts()) StrayPrompt();  // the second prompt came: it is the interface's way
      return;
    }
    const uint32_t elapsed = clock_.TickMs() - since;
    if (elapsed >= kExtraPromptMs || (still_wanted_ && !still_wanted_())) break;
    if (!Pump(std::min(kExtraPromptMs - elapsed, kStopSliceMs))) break;
  }
  if (!DoublesPrompts()) strays_ = 0;  // none came: the stray prompt was a one-off
}

bool ElmSerial::Send(std::string_view command) {
  if (extra_due_) AwaitExtraPrompt();
  std::string text(command);
  text += '\r';
  if (log_traffic_) Log("TxD: " + VisibleElmText(text));
  uint32_t written = 0;
  const bool ok =
      port_.Write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), written);
  return ok && written == text.size();
}

bool ElmSerial::Interrupt() {
  if (log_traffic_) Log("TxD:  ");
  const uint8_t space = ' ';
  uint32_t written = 0;
  return port_.Write(&space, 1, written) && written == 1;
}

ElmSerial::Result ElmSerial::Next(ElmToken& token, uint32_t limit_ms) {
  const uint32_t since = clock_.TickMs();
  for (;;) {
    if (!tokens_.empty()) {
      token = std::move(tokens_.front());
      tokens_.pop_front();
      if (log_traffic_)
        Log(token.kind == ElmToken::Kind::Prompt ? "RxD: >" : "RxD: " + VisibleElmText(token.text) + "<CR>");
      return Result::Token;
    }
    if (still_wanted_ && !still_wanted_()) return Result::Stopped;
    const uint32_t elapsed = clock_.TickMs() - since;
    if (elapsed >= limit_ms) return Result::TimedOut;
    uint32_t wait = limit_ms - elapsed;
    if (still_wanted_ && wait > kStopSliceMs) wait = kStopSliceMs;
    if (!Pump(wait)) return Result::Failed;
  }
}

void ElmSerial::Discard() {
  port_.Purge(kPurgeReceive);
  splitter_.Clear();
  tokens_.clear();
  extra_due_ = false;
}

}  // namespace quelbrix
