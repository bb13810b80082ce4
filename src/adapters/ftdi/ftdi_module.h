// Our USB adapter (an FTDI chip inside) as the cycle drives it: the COM port
// at 833333 baud, the framed command protocol, the initialisation with bit
// timing and acceptance filter, and ISO 15765-2 on its CAN channel.
#pragma once

#include <memory>

#include "adapters/ftdi/adapter_channel.h"
#include "adapters/ftdi/ftdi_kind.h"
#include "adapters/ftdi/adapter_init.h"
#include "adapters/ftdi/adapter_link.h"
#include "adapters/adapter_module.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"

namespace quelbrix {

class FtdiModule final : public AdapterModule {
 public:
  FtdiModule(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port);

  // Its own setting: kind=0|1 (ftdi_kind.h); our adapter when none is given.
  void Configure(const AdapterPassSettings& settings) override;
  OpenReport Open(const std::function<bool()>& still_wanted) override;
  // A bit rate the adapter does not run at exactly is refused with its line
  // (ekBusNotSupported); the initialisation otherwise.
  InitOutcome Initialise(const std::function<bool()>& still_wanted) override;
  Transport& MessageTransport() override { return isotp_; }
  void Close() override { link_.ClosePort(); }
  uint32_t ReportedBaud() const override { return link_.PortDcb.BaudRate; }
  uint32_t NominalBaud() const override { return kAdapterBaud; }

 private:
  AdapterPassSettings settings_;
  uint8_t kind_ = akTreldox;
  ExchangeLog& log_;
  std::function<void(int32_t)> report_error_;
  std::unique_ptr<SerialPort> port_;
  SerialLink link_;
  AdapterLink adapter_;
  AdapterInit init_;
  AdapterChannel channel_;
  std::unique_ptr<CanChannel> wrapped_;  // the frame log around the channel, if any
  IsoTp isotp_;
};

}  // namespace quelbrix
