#include "adapters/socketcan/socketcan_channel.h"

#include <cstring>
#include <string>

#include "base/error_kind.h"
#include "platform/os.h"

namespace quelbrix {
namespace {

struct ErrorClass {
  uint32_t bit;
  const char* text;
};
constexpr ErrorClass kErrorClasses[] = {
    {kCanErrorBusOff, "bus-off"},
    {kCanErrorNoAck, "no acknowledgement (no other node on the bus?)"},
    {kCanErrorBus, "bus error"},
    {kCanErrorController, "controller problem (error passive or overrun)"},
    {kCanErrorTxTimeout, "transmit time-out"},
    {kCanErrorRestarted, "controller restarted"},
};

}  // namespace

SocketCanChannel::SocketCanChannel(CanSocket& socket, Clock& clock, ExchangeLog& log,
                                   std::function<void(int32_t)> report_error, std::function<bool()> reinitialise)
    : socket_(socket),
      clock_(clock),
      log_(log),
      report_error_(std::move(report_error)),
      reinitialise_(std::move(reinitialise)) {}

bool SocketCanChannel::Transmit(const uint8_t* image) {
  std::memcpy(last_tx_header_, image, 5);
  CanSocketFrame frame;
  frame.id = ((image[2] & 0x07u) << 8) | image[3];
  frame.dlc = 8;
  std::memcpy(frame.data, image + 4, 8);
  const uint32_t start = clock_.TickMs();
  for (;;) {
    const uint32_t error = socket_.Send(frame);
    if (error == 0) return true;
    if (error != kCanErrQueueFull || clock_.TickMs() - start >= kTransmitTimeoutMs) {
      log_.LogLine("SocketCAN: frame not sent: " + ErrorText(error));
      return false;
    }
    clock_.SleepMs(kQueueRetryMs);  // the interface empties its queue meanwhile
  }
}

bool SocketCanChannel::Receive(uint8_t* image, uint32_t timeout_ms) {
  const uint32_t start = clock_.TickMs();
  for (;;) {
    const uint32_t elapsed = clock_.TickMs() - start;
    const uint32_t left = elapsed < timeout_ms ? timeout_ms - elapsed : 0;
    CanSocketFrame frame;
    bool got = false;
    if (const uint32_t error = socket_.Receive(frame, left, got); error != 0) {
      log_.LogLine("SocketCAN: receive failed: " + ErrorText(error));
      return false;
    }
    if (!got) return false;
    if (!frame.error) {
      std::memset(image, 0, kCanImageSize);
      image[2] = static_cast<uint8_t>((frame.id >> 8) & 0x07);
      image[3] = static_cast<uint8_t>(frame.id & 0xFF);
      last_rx_length_ = frame.dlc <= 8 ? frame.dlc : 8;
      std::memcpy(image + 4, frame.data, last_rx_length_);
      return true;
    }
    OnErrorFrame(frame);
    // After a bus-off nothing more comes; error frames never renew the wait.
    if ((frame.id & kCanErrorBusOff) != 0 || left == 0) return false;
  }
}

void SocketCanChannel::OnErrorFrame(const CanSocketFrame& frame) {
  for (const ErrorClass& c : kErrorClasses) {
    if ((frame.id & c.bit) == 0 || (logged_errors_ & c.bit) != 0) continue;
    logged_errors_ |= c.bit;  // a failing bus sends thousands: each kind once
    log_.LogLine(std::string("SocketCAN: error frame: ") + c.text);
  }
  if ((frame.id & kCanErrorBusOff) != 0) {
    report_error_(ekCanBusOff);
  } else if ((frame.id & (kCanErrorNoAck | kCanErrorBus | kCanErrorController | kCanErrorTxTimeout)) != 0) {
    report_error_(ekCanBusErrors);
  }
}

}  // namespace quelbrix
