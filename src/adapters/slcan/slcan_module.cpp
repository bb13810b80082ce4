#include "adapters/slcan/slcan_module.h"

namespace quelbrix {

SlcanModule::SlcanModule(const AdapterEnvironment& env)
    : link_(env.log, env.port, env.clock),
      channel_(env.log, env.port, env.clock, env.reinitialise),
      setup_(env.log, channel_, env.clock),
      wrapped_(env.wrap_channel ? env.wrap_channel(channel_) : nullptr),
      isotp_(wrapped_ ? *wrapped_ : static_cast<CanChannel&>(channel_), env.clock) {}

void SlcanModule::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  channel_.Configure(settings.can, settings.log_traffic);
  isotp_.SetParams(settings.isotp);
}

uint32_t SlcanModule::Open(const std::function<bool()>& /*still_wanted*/) {
  const uint32_t error = link_.OpenLine(settings_.port, NominalBaud(), "SLCAN");
  open_ = error == 0;
  return error;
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
