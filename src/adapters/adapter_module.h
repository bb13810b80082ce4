// One adapter model as the worker's cycle drives it: the port opened, the
// adapter brought up, the message transport the scan runs on, the port
// closed. Each model lives in its own folder under adapters/ and is listed
// once (adapter_list.h); the cycle, the scan and the log are the same for
// all of them. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/adapter_settings.h"
#include "can/can_channel.h"
#include "log/exchange_log.h"
#include "platform/clock.h"
#include "transport/isotp.h"
#include "transport/transport.h"

namespace quelbrix {

// What the cycle lends a module for the worker's life. The OS resources a
// model needs (a serial port, a CAN socket) are its own: its descriptor
// makes them.
struct AdapterEnvironment {
  ExchangeLog& log;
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
  // 12-byte images: `transmitted` for the host's, else the bus's; `length`
  // the data bytes the frame carried (the image's bytes after them zero).
  std::function<void(const uint8_t* image, bool transmitted, uint8_t length)> frame_tap;
};

// The window's settings for one pass.
struct AdapterPassSettings {
  std::string port;                // a name under /dev, a path, COM4, or a CAN interface (can0)
  std::string options;             // the model's own settings ("baud=115200"), base/adapter_options.h
  AdapterSettings can;             // bit rate and the meter's reply identifier
  IsoTpParams isotp;               // flow control the host asks of a segmented sender
  bool log_traffic = false;        // the adapter's own commands and answers in the log
};

// What opening the port came to: the cycle writes the lines every model's
// log shares from it.
struct OpenReport {
  uint32_t error = 0;       // the OS code of the step that failed; 0: the port is ready
  bool set_up = false;      // the line was set up: the log gets "Open <port> ..." and "CAN11 SPEED=..."
  std::string device;       // the port line's "DEV=" text: "TRELDOX", "ELM327 v1.5"
  std::string refused_path; // the path of a port that would not open: "Port <path>: <reason>"
  uint32_t can_bit_rate = 0; // the bit rate the bus is set to where the system says (a kernel CAN
                             // interface): the "CAN11 SPEED=" line; 0: the settings' rate
};

class AdapterModule {
 public:
  virtual ~AdapterModule() = default;

  // Settings for the pass about to begin.
  virtual void Configure(const AdapterPassSettings& settings) = 0;
  // Opens and sets up the port; the report's error is 0 when the port is
  // ready. A model that talks to its adapter while opening asks
  // `still_wanted` at least every 100 ms and gives up its waits when it says
  // no; the cycle then brings nothing up. The port lines are the cycle's.
  virtual OpenReport Open(const std::function<bool()>& still_wanted) = 0;
  // Brings the adapter up for the scan, between "--- Start Init Adapter ---"
  // and "--- End Init Adapter ---"; while `still_wanted` says so.
  virtual InitOutcome Initialise(const std::function<bool()>& still_wanted) = 0;
  // The transport the scan runs on; the same object for the module's life.
  virtual Transport& MessageTransport() = 0;
  // Leaves the adapter as the next run expects it and closes the port (the
  // cycle logs "Close <port>"). Never fails; harmless when nothing is open.
  virtual void Close() = 0;
  // The serial line's rate as the driver reports it, and the rate the model
  // runs at: the port lines' "Baud=<reported>(<nominal>)".
  virtual uint32_t ReportedBaud() const = 0;
  virtual uint32_t NominalBaud() const = 0;
};

}  // namespace quelbrix
