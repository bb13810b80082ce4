// An ELM327 interface (or a clone) on a serial port as the cycle drives it:
// the line at 38400 baud (115200 when nothing answers there and no rate was
// given), the reset and identification that name it in the port line
// ("DEV=ELM327 v1.5"), the set-up for ISO 15765-4, and the transport that
// leaves ISO 15765-2 to the interface. The frames the interface shows
// (headers on) go to the frame tap: the host's request as sent, each frame
// of the meter's replies; the flow-control frames the interface sends on
// its own are not shown, so they are not there. Worker thread only.
#pragma once

#include <cstdint>
#include <string>

#include "adapters/adapter_module.h"
#include "adapters/elm327/elm327_serial.h"
#include "adapters/elm327/elm327_setup.h"
#include "adapters/elm327/elm327_transport.h"
#include "log/exchange_log.h"
#include "serial/serial_link.h"

namespace quelbrix {

class Elm327Module final : public AdapterModule {
 public:
  static constexpr uint32_t kDefaultBaud = 38400;
  static constexpr uint32_t kFallbackBaud = 115200;
  // The rates a faster line is asked for (ATBRD), fastest first: each is
  // 4000000 / divisor, as the interface's clock makes it. A line left at
  // the fastest by an earlier run is looked for there too.
  static constexpr uint8_t kFastDivisors[] = {0x08, 0x23};  // 500000, 114285
  // The handshake: the interface's name at the new rate within this of
  // its OK (its own wait, ATBRT, is 75 ms by default), and the prompt after
  // the host's CR.
  static constexpr uint32_t kRateHandshakeMs = 300;

  Elm327Module(const AdapterEnvironment& env, std::unique_ptr<SerialPort> port);

  // Its own setting: baud=N, the only rate the interface is looked for at.
  void Configure(const AdapterPassSettings& settings) override;
  OpenReport Open(const std::function<bool()>& still_wanted) override;
  InitOutcome Initialise(const std::function<bool()>& still_wanted) override;
  Transport& MessageTransport() override { return transport_; }
  void Close() override;
  uint32_t ReportedBaud() const override { return link_.PortDcb.BaudRate; }
  // The rate the interface answered at once it has; before, the one tried first.
  uint32_t NominalBaud() const override {
    return line_rate_ != 0 ? line_rate_ : given_baud_ != 0 ? given_baud_ : kDefaultBaud;
  }

 private:
  // Sets the open line to `baud` and reads the rate back. 0 or the OS code.
  uint32_t SetLineRate(uint32_t baud);
  // Resets the interface at the current rate (up to `resets` ATZ) and asks
  // its name.
  Elm327Setup::ResetOutcome Identify(int resets);
  // The port's error after a failed read or write (never 0).
  uint32_t PortError() const;
  // Asks the interface for a faster line, the fastest it confirms; the
  // line stays as it is when it refuses or the handshake fails. False
  // when stopped.
  bool RaiseLineRate(const std::function<bool()>& still_wanted);
  // One ATBRD handshake.
  enum class RateStep { Moved, Refused, NotConfirmed, Stopped, Failed };
  RateStep SwitchRate(uint8_t divisor);

  ExchangeLog& log_;
  std::unique_ptr<SerialPort> owned_port_;
  SerialPort& port_;
  std::function<void(int32_t)> report_error_;
  SerialLink link_;
  ElmSerial serial_;
  Elm327Setup setup_;
  Elm327Transport transport_;
  AdapterPassSettings settings_;
  uint32_t given_baud_ = 0;  // the rate the pass names; 0: the interface's usual ones
  bool answered_ = false;   // the reset brought a prompt
  std::string version_;     // its name (ATI, the banner, AT@1); may be empty
  uint32_t line_rate_ = 0;  // the rate it answered at, or was moved to
  bool raised_ = false;     // moved to a faster line: a reset on closing moves it back
};

}  // namespace quelbrix
