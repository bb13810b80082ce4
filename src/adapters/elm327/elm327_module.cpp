#include "adapters/elm327/elm327_module.h"

#include "base/error_kind.h"

namespace quelbrix {

Elm327Module::Elm327Module(const AdapterEnvironment& env)
    : log_(env.log),
      port_(env.port),
      report_error_(env.report_error),
      link_(env.log, env.port, env.clock),
      serial_(env.log, env.port, env.clock),
      setup_(serial_),
      transport_(serial_, setup_, env.frame_tap) {}

void Elm327Module::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  line_rate_ = 0;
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

Elm327Setup::ResetOutcome Elm327Module::Identify() {
  std::string banner;
  const Elm327Setup::ResetOutcome reset = setup_.Reset(banner);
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

uint32_t Elm327Module::Open(const std::function<bool()>& still_wanted) {
  version_.clear();
  answered_ = false;
  const uint32_t first_rate = NominalBaud();
  // The port lines wait until the interface has named itself.
  if (const uint32_t code = link_.OpenLine(settings_.port, first_rate, ""); code != 0) return code;
  serial_.Hold();
  serial_.StopCheck(still_wanted);
  Elm327Setup::ResetOutcome found = Identify();
  if (found == Elm327Setup::ResetOutcome::Silent && settings_.line_baud == 0) {
    serial_.Note("ELM327: no answer at " + std::to_string(kDefaultBaud) + " baud, line set to " +
                 std::to_string(kFallbackBaud));
    if (const uint32_t code = SetLineRate(kFallbackBaud); code != 0) {
      serial_.StopCheck(nullptr);
      serial_.Release();
      return code;
    }
    found = Identify();
  }
  serial_.StopCheck(nullptr);
  if (answered_) line_rate_ = link_.PortDcb.BaudRate;
  log_.SetNominalBaud(answered_ ? line_rate_ : first_rate);
  std::string dev = "ELM327";
  if (!version_.empty()) dev = version_.rfind("ELM327", 0) == 0 ? version_ : dev + " " + version_;
  log_.LogPortLines("Open", settings_.port, "DEV=" + dev);
  serial_.Release();
  // A line that fails under the reset is the port's fault, named as such.
  if (found == Elm327Setup::ResetOutcome::Failed) return PortError();
  return 0;
}

InitOutcome Elm327Module::Initialise(const std::function<bool()>& still_wanted) {
  log_.LogLine("--- Start Init Adapter ---");
  if (!still_wanted()) return InitOutcome::Withdrawn;
  if (!answered_) {
    log_.LogLine("ELM327: no answer to ATZ at " + std::to_string(settings_.line_baud != 0 ? settings_.line_baud : kDefaultBaud) + " baud" +
                 (settings_.line_baud == 0 ? " or " + std::to_string(kFallbackBaud) : std::string()));
    return InitOutcome::NoAnswer;
  }
  serial_.StopCheck(still_wanted);
  int32_t refused_kind = ekNone;
  const InitOutcome outcome = setup_.Configure(settings_.can, settings_.isotp, kRequestId, still_wanted, refused_kind);
  serial_.StopCheck(nullptr);
  if (refused_kind != ekNone && report_error_) report_error_(refused_kind);
  if (outcome != InitOutcome::Ready) return outcome;
  transport_.Begin(kRequestId, settings_.can.response_id & 0x7FF, NominalBaud());
  log_.LogLine("--- End Init Adapter ---");
  return InitOutcome::Ready;
}

void Elm327Module::Close() { link_.ClosePort(); }

}  // namespace quelbrix
