// A CAN network interface of the Linux kernel (can0: PEAK, Kvaser,
// candleLight, an slcan adapter attached with slcand ...) as the cycle
// drives it: a raw socket bound to the interface, ISO 15765-2 by the host.
#pragma once

#include <memory>
#include <string>

#include "adapters/adapter_module.h"
#include "adapters/socketcan/socketcan_channel.h"
#include "platform/can_socket.h"
#include "transport/isotp.h"

namespace quelbrix {

class SocketCanModule final : public AdapterModule {
 public:
  SocketCanModule(const AdapterEnvironment& env, std::unique_ptr<CanSocket> socket);

  void Configure(const AdapterPassSettings& settings) override;
  // Opens the socket on the interface named as the port; a kernel without
  // CAN support, a missing interface and one that is down are each
  // reported as their own error kind. The SPEED line names the bit rate the
  // kernel reports for the interface (none for vcan: the settings' rate),
  // and the log says when it is not the meter's.
  OpenReport Open(const std::function<bool()>& still_wanted) override;
  // Nothing to set: the interface runs at the bit rate the system gave it.
  // Mid-scan it opens the socket again; an interface gone since the pass
  // opened it is an adapter unplugged (the cycle reports it missing).
  InitOutcome Initialise(const std::function<bool()>& still_wanted) override;
  Transport& MessageTransport() override { return isotp_; }
  void Close() override;
  // No serial line: the port lines show 0.
  uint32_t ReportedBaud() const override { return 0; }
  uint32_t NominalBaud() const override { return 0; }

 private:
  uint32_t OpenSocket();

  std::unique_ptr<CanSocket> owned_socket_;
  CanSocket& socket_;
  ExchangeLog& log_;
  std::function<void(int32_t)> report_error_;
  AdapterPassSettings settings_;
  SocketCanChannel channel_;
  std::unique_ptr<CanChannel> wrapped_;
  IsoTp isotp_;
  bool fresh_ = false;       // the socket was opened by Open and not yet used
  bool after_open_ = false;  // this pass's Open found the interface
};

}  // namespace quelbrix
