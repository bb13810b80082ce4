#include "adapters/ftdi/ftdi_module.h"

#include "base/adapter_options.h"
#include "base/error_kind.h"

namespace quelbrix {

FtdiModule::FtdiModule(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port)
    : log_(env.log),
      report_error_(env.report_error),
      port_(std::move(port)),
      link_(*port_, env.clock),
      adapter_(env.log, link_),
      init_(env.log, adapter_),
      channel_(adapter_, link_, env.clock, env.reinitialise),
      wrapped_(env.wrap_channel ? env.wrap_channel(channel_) : nullptr),
      isotp_(wrapped_ ? *wrapped_ : static_cast<CanChannel&>(channel_), env.clock) {}

void FtdiModule::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  kind_ = OptionNumber(settings.options, "kind", akTreldox) == akBarventik ? akBarventik : akTreldox;
  adapter_.LogTraffic(settings.log_traffic);
  isotp_.SetParams(settings.isotp);
}

InitOutcome FtdiModule::Initialise(const std::function<bool()>& still_wanted) {
  const uint32_t rate = settings_.can.can_bit_rate;
  if (!BitRateExact(rate)) {
    log_.LogLine("--- Start Init Adapter ---");
    log_.LogLine("Adapter: no bit timing for " + std::to_string(rate) + " b/s (it runs at 1000000/n b/s)");
    if (report_error_) report_error_(ekBusNotSupported);
    return InitOutcome::NoAnswer;
  }
  return init_.InitAdapter(settings_.can, still_wanted);
}

OpenReport FtdiModule::Open(const std::function<bool()>& /*still_wanted*/) {
  OpenReport report;
  report.error = link_.OpenLine(settings_.port, kAdapterBaud, kind_ == akBarventik);
  report.set_up = report.error == 0;
  report.device = AdapterKindLabel(kind_);
  report.refused_path = link_.RefusedPath();
  return report;
}

}  // namespace quelbrix
