#include "adapters/elm327/elm327_module.h"

#include <iterator>

#include "base/adapter_options.h"
#include "base/error_kind.h"

namespace quelbrix {

Elm327Module::Elm327Module(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port)
    : log_(env.log),
      owned_port_(std::move(port)),
      port_(*owned_port_),
      report_error_(env.report_error),
      link_(port_, env.clock),
      serial_(env.log, port_, env.clock),
      setup_(serial_),
      transport_(serial_, setup_, env.frame_tap) {}

void Elm327Module::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  given_baud_ = OptionNumber(settings.options, "baud", 0);
  line_rate_ = 0;
  raised_ = false;
  serial_.LogTraffic(settings.log_traffic);
}

uint32_t Elm327Module::PortError() const { return port_.LastError() != 0 ? port_.LastError() : 1u; }

uint32_t Elm327Module::SetLineRate(uint32_t baud) {
  Dcb dcb;
  if (!port_.GetSettings(dcb)) return PortError();
  dcb.BaudRate = baud;
  if (!port_.SetSettings(dcb) || !port_.GetSettings(link_.PortDcb)) return PortError();
  return 0;
}

Elm327Setup::ResetOutcome Elm327Module::Identify(int resets) {
  std::string banner;
  const Elm327Setup::ResetOutcome reset = setup_.Reset(banner, resets);
  if (reset != Elm327Setup::ResetOutcome::Answered) return reset;
  answered_ = true;
  // The name as the interface reports it (ATI); the reset's banner when it
  // does not answer that; AT@1 when neither names it.
  for (const char* command : {"ATI", "AT@1"}) {
    const Elm327Setup::Answer answer = setup_.Command(command);
    if (answer.reply == Elm327Setup::Reply::Stopped) return Elm327Setup::ResetOutcome::Stopped;
    if (answer.reply == Elm327Setup::Reply::Text && !answer.text.empty()) {
      version_ = answer.text;
      return reset;
    }
    if (!banner.empty()) break;
  }
  version_ = banner;
  return reset;
}

Elm327Module::RateStep Elm327Module::SwitchRate(uint8_t divisor) {
  const uint32_t old_rate = link_.PortDcb.BaudRate;
  const std::string command = "ATBRD" + ElmHexByte(divisor);
  if (!setup_.SendLine(command)) return RateStep::Failed;
  Elm327Setup::Answer answer = setup_.ReadLine(command, kRateHandshakeMs);
  if (answer.reply == Elm327Setup::Reply::Stopped) {
    setup_.LoseStep();
    return RateStep::Stopped;
  }
  if (answer.reply != Elm327Setup::Reply::Ok) {
    const bool refused = answer.reply == Elm327Setup::Reply::Refused || answer.reply == Elm327Setup::Reply::Prompt;
    setup_.LoseStep();
    return refused ? RateStep::Refused : RateStep::NotConfirmed;
  }
  // The interface moves after its OK and names itself at the new rate; a
  // CR from the host at that rate confirms it (OK, then the prompt).
  answer = Elm327Setup::Answer{};
  if (SetLineRate(4000000u / divisor) == 0) {
    answer = setup_.ReadLine("", kRateHandshakeMs);
    if (answer.reply == Elm327Setup::Reply::Text && answer.text.find("ELM327") != std::string::npos &&
        setup_.SendLine("")) {
      answer = setup_.ReadLine("", kRateHandshakeMs);
      if (answer.reply == Elm327Setup::Reply::Ok) {
        setup_.LoseStep();  // the prompt follows
        return RateStep::Moved;
      }
    }
  }
  // Not confirmed: the interface goes back to the old rate by itself and
  // prompts there (heard, when the new rate's prompt came instead).
  SetLineRate(old_rate);
  if (answer.reply != Elm327Setup::Reply::Prompt) setup_.LoseStep();
  return answer.reply == Elm327Setup::Reply::Stopped ? RateStep::Stopped : RateStep::NotConfirmed;
}

bool Elm327Module::RaiseLineRate(const std::function<bool()>& still_wanted) {
  const uint32_t before = link_.PortDcb.BaudRate;
  for (uint8_t divisor : kFastDivisors) {
    if (4000000u / divisor <= before) break;
    if (!still_wanted()) return false;
    switch (SwitchRate(divisor)) {
      case RateStep::Moved:
        raised_ = true;
        serial_.Note("ELM327: line moved to " + std::to_string(4000000u / divisor) + " baud (ATBRD" +
                     ElmHexByte(divisor) + ")");
        return true;
      case RateStep::Refused:
        serial_.Note("ELM327: ATBRD" + ElmHexByte(divisor) + " refused: the line stays at " +
                     std::to_string(before) + " baud");
        return true;
      case RateStep::Stopped:
        return false;  // no note: nothing failed
      case RateStep::Failed:
        return true;   // the port's failure shows at the next step
      case RateStep::NotConfirmed:
        serial_.Note("ELM327: " + std::to_string(4000000u / divisor) + " baud not confirmed: the line stays at " +
                     std::to_string(before) + " baud");
        break;
    }
  }
  return true;
}

OpenReport Elm327Module::Open(const std::function<bool()>& still_wanted) {
  version_.clear();
  answered_ = false;
  OpenReport report;
  // The port lines wait until the interface has named itself.
  report.error = link_.OpenLine(settings_.port, NominalBaud());
  report.refused_path = link_.RefusedPath();
  if (report.error != 0) return report;
  serial_.StopCheck(still_wanted);
  serial_.ForgetPrompts();
  Elm327Setup::ResetOutcome found = Identify(2);
  // Without a given rate: the other rates interfaces are set to, and the
  // fastest one a run that ended badly may have left it at; one reset each.
  const uint32_t others[] = {kFallbackBaud, 4000000u / kFastDivisors[0]};
  for (size_t i = 0; found == Elm327Setup::ResetOutcome::Silent && given_baud_ == 0 && i < std::size(others);
       ++i) {
    serial_.Note("ELM327: no answer at " + std::to_string(link_.PortDcb.BaudRate) + " baud, line set to " +
                 std::to_string(others[i]));
    if (const uint32_t code = SetLineRate(others[i]); code != 0) {
      serial_.StopCheck(nullptr);
      report.error = code;
      return report;
    }
    found = Identify(1);
  }
  if (answered_ && found == Elm327Setup::ResetOutcome::Answered) RaiseLineRate(still_wanted);
  serial_.StopCheck(nullptr);
  if (answered_) line_rate_ = link_.PortDcb.BaudRate;
  report.set_up = true;
  report.device = "ELM327";
  if (!version_.empty()) report.device = version_.rfind("ELM327", 0) == 0 ? version_ : report.device + " " + version_;
  // A line that fails under the reset is the port's fault, named as such.
  if (found == Elm327Setup::ResetOutcome::Failed) report.error = PortError();
  return report;
}

InitOutcome Elm327Module::Initialise(const std::function<bool()>& still_wanted) {
  log_.LogLine("--- Start Init Adapter ---");
  if (!still_wanted()) return InitOutcome::Withdrawn;
  if (!answered_) {
    log_.LogLine(given_baud_ != 0
                     ? "ELM327: no answer to ATZ at " + std::to_string(given_baud_) + " baud"
                     : "ELM327: no answer to ATZ at " + std::to_string(kDefaultBaud) + ", " +
                           std::to_string(kFallbackBaud) + " or " + std::to_string(4000000u / kFastDivisors[0]) +
                           " baud");
    return InitOutcome::NoAnswer;
  }
  serial_.StopCheck(still_wanted);
  int32_t refused_kind = ekNone;
  const uint32_t request_id = settings_.can.request_id & 0x7FF;
  const InitOutcome outcome = setup_.Configure(settings_.can, settings_.isotp, request_id, still_wanted, refused_kind);
  serial_.StopCheck(nullptr);
  if (refused_kind != ekNone && report_error_) report_error_(refused_kind);
  if (outcome != InitOutcome::Ready) return outcome;
  transport_.Begin(request_id, settings_.can.response_id & 0x7FF, NominalBaud());
  log_.LogLine("--- End Init Adapter ---");
  return InitOutcome::Ready;
}

void Elm327Module::Close() {
  // The interface is left at its prompt, whatever the pass ended in: one
  // left monitoring would take the next program's first command for the
  // character that stops it.
  transport_.EndAnswer();
  if (raised_) {
    // A reset takes the interface back to its own rate, where the next
    // opening looks for it first.
    serial_.Send("ATZ");
  }
  raised_ = false;
  link_.ClosePort();
}

}  // namespace quelbrix
