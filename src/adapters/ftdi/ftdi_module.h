// Our USB adapter (an FTDI chip inside) as the cycle drives it: the COM port
// at 833333 baud, the framed command protocol, the initialisation with bit
// timing and acceptance filter, and ISO 15765-2 on its CAN channel.
#pragma once

#include <memory>

#include "adapter/adapter_channel.h"
#include "adapter/adapter_init.h"
#include "adapter/adapter_link.h"
#include "adapters/adapter_module.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"

namespace quelbrix {

class FtdiModule final : public AdapterModule {
 public:
  explicit FtdiModule(const AdapterEnvironment& env);

  void Configure(const AdapterPassSettings& settings) override;
  uint32_t Open(const std::function<bool()>& /*still_wanted*/) override { return link_.OpenPort(settings_.port, settings_.ftdi_kind); }
  InitOutcome Initialise(const std::function<bool()>& still_wanted) override {
    return init_.InitAdapter(settings_.can, still_wanted);
  }
  Transport& MessageTransport() override { return isotp_; }
  void Close() override { link_.ClosePort(); }
  uint32_t ReportedBaud() const override { return link_.PortDcb.BaudRate; }
  uint32_t NominalBaud() const override { return kAdapterBaud; }

 private:
  AdapterPassSettings settings_;
  SerialLink link_;
  AdapterLink adapter_;
  AdapterInit init_;
  AdapterChannel channel_;
  std::unique_ptr<CanChannel> wrapped_;  // the frame log around the channel, if any
  IsoTp isotp_;
};

}  // namespace quelbrix
