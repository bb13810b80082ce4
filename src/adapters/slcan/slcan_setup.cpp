#include "adapters/slcan/slcan_setup.h"

#include <string>
#include <utility>

#include "base/error_kind.h"

namespace quelbrix {
namespace {

// The answer to V: a whole line of printable text that is no received
// frame (an adapter left open may still pass the bus on), not noise.
bool VersionLine(const std::string& text) {
  if (text.size() < 2 || (text.back() != '\r' && text.back() != '\n')) return false;
  if (text[0] == 't' || text[0] == 'T' || text[0] == 'r' || text[0] == 'R') return false;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> SlcanBitRateCommand(uint32_t bit_rate) {
  static constexpr uint32_t kRates[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
  for (size_t code = 0; code < sizeof kRates / sizeof kRates[0]; ++code) {
    // One digit, put together without a string sum: MinGW's GCC 12 misreads
    // "S" + std::to_string(...) at -O2.
    if (kRates[code] == bit_rate) return std::string{'S', static_cast<char>('0' + code)};
  }
  return std::nullopt;
}

SlcanSetup::SlcanSetup(ExchangeLog& log, SlcanChannel& channel, Clock& clock)
    : log_(log), channel_(channel), clock_(clock) {}

SlcanSetup::Answer SlcanSetup::Command(std::string_view command, uint32_t wait_ms) {
  if (!channel_.WriteCommand(command)) return Answer::NotWritten;
  const uint32_t since = clock_.TickMs();
  SlcanEvent event;
  while (channel_.NextEvent(since, wait_ms, event)) {
    switch (event.kind) {
      case SlcanEventKind::Ack:
        answered_ = answers_commands_ = true;
        return Answer::Ack;
      case SlcanEventKind::Refusal:
        answered_ = answers_commands_ = true;
        return Answer::Refusal;
      case SlcanEventKind::Other:
      case SlcanEventKind::Frame:
        break;  // a late version text, the bus heard by an adapter left open
    }
  }
  return Answer::None;
}

void SlcanSetup::TakeFirstAnswers() {
  // Answers come in the order of the commands: the version text is the last
  // one due. Without it the wait ends once the adapter has been quiet for
  // kAnswerWaitMs after its last answer, and within kAckedWaitMs however
  // much it says.
  const uint32_t start = clock_.TickMs();
  uint32_t since = start;
  SlcanEvent event;
  while (clock_.TickMs() - start < kAckedWaitMs && channel_.NextEvent(since, kAnswerWaitMs, event)) {
    switch (event.kind) {
      case SlcanEventKind::Ack:
      case SlcanEventKind::Refusal:
        answered_ = answers_commands_ = true;
        since = clock_.TickMs();
        break;
      case SlcanEventKind::Other:
        if (VersionLine(event.text)) {
          answered_ = true;
          return;
        }
        break;
      case SlcanEventKind::Frame:
        break;  // the bus, heard by an adapter left open
    }
  }
}

bool SlcanSetup::Required(std::string_view command) {
  const Answer answer = Command(command, answers_commands_ ? kAckedWaitMs : kAnswerWaitMs);
  const char* why = nullptr;
  if (answer == Answer::NotWritten) why = " not written";
  if (answer == Answer::Refusal) why = " refused (BEL)";
  if (answer == Answer::None && answers_commands_) why = " not acknowledged";
  if (why == nullptr) return true;
  log_.LogLine("SLCAN: " + std::string(command) + why);
  return false;
}

InitOutcome SlcanSetup::Initialise(const AdapterSettings& settings, const std::function<bool()>& still_wanted) {
  log_.LogLine("--- Start Init Adapter ---");
  channel_.Restart();
  answered_ = answers_commands_ = false;

  const std::optional<std::string> bit_rate = SlcanBitRateCommand(settings.can_bit_rate);
  if (!bit_rate) {
    log_.LogLine("SLCAN: no bit-rate command for " + std::to_string(settings.can_bit_rate) + " b/s");
    if (report_error_) report_error_(ekBusNotSupported);
    return InitOutcome::NoAnswer;
  }

  // CR ends a half command the adapter may hold, C closes a channel left
  // open by an earlier run, V asks for the version. Whatever they are
  // answered with (an adapter already closed may refuse C), an answer shows
  // the adapter is there.
  for (const char* command : {"", "C", "V"}) {
    if (!channel_.WriteCommand(command)) {
      log_.LogLine(std::string("SLCAN: ") + (*command != '\0' ? command : "CR") + " not written");
      return InitOutcome::NoAnswer;
    }
  }
  TakeFirstAnswers();
  if (!answered_) {
    log_.LogLine("SLCAN: no answer from the adapter");
    return InitOutcome::NoAnswer;
  }

  const bool rate_set = Required(*bit_rate);
  // Stop pressed by now: the channel stays closed, no scan. Not an adapter fault.
  if (!still_wanted()) return InitOutcome::Withdrawn;
  if (!rate_set || !Required("O")) return InitOutcome::NoAnswer;

  channel_.ExpectFrameAcks(answers_commands_);
  log_.LogLine("--- End Init Adapter ---");
  return InitOutcome::Ready;
}

void SlcanSetup::CloseChannel() {
  // An adapter that answers commands has taken C once it answers; one that
  // does not gets C without a wait.
  Command("C", answers_commands_ ? kAnswerWaitMs : 0);
}

}  // namespace quelbrix
