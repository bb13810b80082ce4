#include "adapters/socketcan/socketcan_module.h"

#include <string>

#include "base/error_kind.h"

namespace quelbrix {

SocketCanModule::SocketCanModule(const AdapterEnvironment& env, std::unique_ptr<CanSocket> socket)
    : owned_socket_(std::move(socket)),
      socket_(*owned_socket_),
      log_(env.log),
      report_error_(env.report_error),
      channel_(socket_, env.clock, env.log, env.report_error, env.reinitialise),
      wrapped_(env.wrap_channel ? env.wrap_channel(channel_) : nullptr),
      isotp_(wrapped_ ? *wrapped_ : static_cast<CanChannel&>(channel_), env.clock) {}

void SocketCanModule::Configure(const AdapterPassSettings& settings) {
  settings_ = settings;
  isotp_.SetParams(settings.isotp);
  channel_.ResetErrorLog();
  channel_.SetBusName(settings.port);
}

uint32_t SocketCanModule::OpenSocket() {
  const uint32_t error = socket_.Open(settings_.port, settings_.can.response_id, settings_.can.response_mask);
  if (error == 0) return 0;
  if (after_open_ && (error == kCanErrNoInterface || error == kCanErrNoAddress)) {
    // The interface was there when the pass began: its adapter was
    // unplugged (USB) and the kernel deleted it. The cycle reports the
    // adapter missing, as for a serial adapter whose line went.
    log_.LogLine("SocketCAN: " + settings_.port + " is gone: the adapter was unplugged");
    return error;
  }
  switch (error) {
    case 0: break;
    case kCanErrNoKernelSupport: report_error_(ekNoCanSupport); break;
    case kCanErrNoInterface: report_error_(ekNoCanInterface); break;
    case kCanErrInterfaceDown: report_error_(ekCanInterfaceDown); break;
    default: break;  // the OS text says it
  }
  return error;
}

OpenReport SocketCanModule::Open(const std::function<bool()>& /*still_wanted*/) {
  // A socket that fails says why through its error kind: no "Port" line.
  OpenReport report;
  after_open_ = false;
  report.error = OpenSocket();
  fresh_ = report.set_up = after_open_ = report.error == 0;
  report.device = "SOCKETCAN";
  if (report.set_up) report.can_bit_rate = socket_.BitRate();
  const uint32_t wanted = settings_.can.can_bit_rate;
  if (report.can_bit_rate != 0 && wanted != 0 && report.can_bit_rate != wanted) {
    // Logged after the port lines: at another rate the meter's frames are
    // never read.
    log_.LogLine("SocketCAN: " + settings_.port + " runs at " + std::to_string(report.can_bit_rate) +
                 " bit/s, the meter at " + std::to_string(wanted) + " bit/s (ip link set " + settings_.port +
                 " type can bitrate " + std::to_string(wanted) + ")");
  }
  return report;
}

InitOutcome SocketCanModule::Initialise(const std::function<bool()>& still_wanted) {
  log_.LogLine("--- Start Init Adapter ---");
  if (!fresh_) {
    // Brought back after a frame the interface did not take: a new socket.
    socket_.Close();
    if (OpenSocket() != 0) return InitOutcome::NoAnswer;
  }
  fresh_ = false;
  if (!still_wanted()) return InitOutcome::Withdrawn;
  log_.LogLine("--- End Init Adapter ---");
  return InitOutcome::Ready;
}

void SocketCanModule::Close() {
  socket_.Close();
}

}  // namespace quelbrix
