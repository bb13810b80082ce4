// One adapter model as the worker's cycle drives it: the port opened, the
// adapter brought up, the message transport the scan runs on, the port
// closed. Each model lives in its own folder under adapters/ and is chosen
// in one place (choose_adapter.h); the cycle, the scan and the log are the
// same for all of them. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/adapter_kind.h"
#include "base/adapter_settings.h"
#include "can/can_channel.h"
#include "log/exchange_log.h"
#include "platform/can_socket.h"
#include "platform/clock.h"
#include "platform/serial_port.h"
#include "transport/isotp.h"
#include "transport/transport.h"

namespace quelbrix {

// What the cycle lends a module for the worker's life.
struct AdapterEnvironment {
  ExchangeLog& log;
  SerialPort& port;       // the models on a serial line
  CanSocket& can_socket;  // the kernel's CAN interfaces
  Clock& clock;
  // Reports an error kind as it happens (the window shows the first of a
  // pass): what a module knows beyond its outcome, such as a bus-off.
  std::function<void(int32_t kind)> report_error;
  // The cycle's own initialisation (it shows the phase and reports a silent
  // adapter): a module whose adapter must be brought up again in the middle
  // of a scan calls this, never its own Initialise directly.
  std::function<bool()> reinitialise;
  // Optional: wraps the CAN channel the transport runs on (the frame log).
  std::function<std::unique_ptr<CanChannel>(CanChannel&)> wrap_channel;
  // Optional: where a module that sees CAN frames without a CanChannel of
  // its own (an interface that does ISO 15765-2 itself) reports them, as
  // 12-byte images: `transmitted` for the host's, else the bus's.
  std::function<void(const uint8_t* image, bool transmitted)> frame_tap;
};

// The window's settings for one pass.
struct AdapterPassSettings {
  std::string port;                // a name under /dev, a path, COM4, or a CAN interface (can0)
  uint8_t ftdi_kind = akTreldox;   // the FTDI adapter's kind (line operations)
  uint32_t line_baud = 0;          // the serial line's rate; 0: the model's default
  AdapterSettings can;             // bit rate and the meter's reply identifier
  IsoTpParams isotp;               // flow control the host asks of a segmented sender
  bool log_traffic = false;        // the adapter's own commands and answers in the log
};

class AdapterModule {
 public:
  virtual ~AdapterModule() = default;

  // Settings for the pass about to begin.
  virtual void Configure(const AdapterPassSettings& settings) = 0;
  // Opens and sets up the port, and logs the port lines ("Open <port> ...",
  // "CAN11 SPEED=..."). 0 when the port is ready, else the OS code of the
  // step that failed (never 0 then). A model that talks to its adapter
  // while opening asks `still_wanted` at least every 100 ms and gives up
  // its waits when it says no; the cycle then brings nothing up.
  virtual uint32_t Open(const std::function<bool()>& still_wanted) = 0;
  // Brings the adapter up for the scan, between "--- Start Init Adapter ---"
  // and "--- End Init Adapter ---"; while `still_wanted` says so.
  virtual InitOutcome Initialise(const std::function<bool()>& still_wanted) = 0;
  // The transport the scan runs on; the same object for the module's life.
  virtual Transport& MessageTransport() = 0;
  // Leaves the adapter as the next run expects it, closes the port and logs
  // "Close <port>". Never fails; harmless when nothing is open.
  virtual void Close() = 0;
  // The serial line's rate as the driver reports it, and the rate the model
  // runs at: the port lines' "Baud=<reported>(<nominal>)".
  virtual uint32_t ReportedBaud() const = 0;
  virtual uint32_t NominalBaud() const = 0;
};

}  // namespace quelbrix
