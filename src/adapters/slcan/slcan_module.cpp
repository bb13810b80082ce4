#include "adapters/slcan/slcan_module.h"

#include "base/adapter_options.h"

namespace quelbrix {

SlcanModule::SlcanModule(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port)
    : port_(std::move(port)),
      link_(*port_, env.clock),
      channel_(env.log, *port_, env.clock, env.reinitialise),
      setup_(env.log, channel_, env.clock),
      wrapped_(env.wrap_channel ? env.wrap_channel(channel_) : nullptr),
      isotp_(wrapped_ ? *wrapped_ : static_cast<CanChannel&>(channel_), env.clock) {
  setup_.ReportErrorsTo(env.report_error);
}

void SlcanModule::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  line_baud_ = OptionNumber(settings.options, "baud", 0);
  if (line_baud_ == 0) line_baud_ = kDefaultLineBaud;
  channel_.Configure(settings.can, settings.log_traffic);
  isotp_.SetParams(settings.isotp);
}

OpenReport SlcanModule::Open(const std::function<bool()>& /*still_wanted*/) {
  OpenReport report;
  report.error = link_.OpenLine(settings_.port, NominalBaud());
  open_ = report.set_up = report.error == 0;
  report.device = "SLCAN";
  report.refused_path = link_.RefusedPath();
  return report;
}

void SlcanModule::Close() {
  if (open_) {
    open_ = false;
    try {
      setup_.CloseChannel();
    } catch (...) {
      // Closing never fails the cycle; the port is closed below all the same.
    }
  }
  link_.ClosePort();
}

}  // namespace quelbrix
