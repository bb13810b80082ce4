// An slcan adapter (the Lawicel ASCII protocol: CANable, USBtin, CANtact,
// CAN232, CANUSB and their kin) as the cycle drives it: its serial line at
// its own rate, the channel set up with C, S6, O and closed with C, and
// ISO 15765-2 with the host's flow control on its CAN channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "adapters/adapter_module.h"
#include "adapters/slcan/slcan_channel.h"
#include "adapters/slcan/slcan_setup.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"

namespace quelbrix {

class SlcanModule final : public AdapterModule {
 public:
  // The line rate when the pass names none: what USB slcan adapters and
  // most serial ones run at.
  static constexpr uint32_t kDefaultLineBaud = 115200;

  SlcanModule(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port);

  // Its own setting: baud=N, the line's rate.
  void Configure(const AdapterPassSettings& settings) override;
  OpenReport Open(const std::function<bool()>& still_wanted) override;
  InitOutcome Initialise(const std::function<bool()>& still_wanted) override {
    return setup_.Initialise(settings_.can, still_wanted);
  }
  Transport& MessageTransport() override { return isotp_; }
  void Close() override;
  uint32_t ReportedBaud() const override { return link_.PortDcb.BaudRate; }
  uint32_t NominalBaud() const override { return line_baud_; }

 private:
  AdapterPassSettings settings_;
  uint32_t line_baud_ = kDefaultLineBaud;
  std::unique_ptr<SerialPort> port_;
  SerialLink link_;
  SlcanChannel channel_;
  SlcanSetup setup_;
  std::unique_ptr<CanChannel> wrapped_;  // the frame log around the channel, if any
  IsoTp isotp_;
  bool open_ = false;  // the port opened in this pass
};

}  // namespace quelbrix
