// A CAN network interface of the kernel (SocketCAN) as a CAN channel: frames
// go straight to the interface's transmit queue and come from a raw socket
// that lets through the meter's identifier and the controller's error
// frames. The interface's bit rate is set by the system (ip link), not here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "can/can_channel.h"
#include "log/exchange_log.h"
#include "platform/can_socket.h"
#include "platform/clock.h"

namespace quelbrix {

class SocketCanChannel final : public CanChannel {
 public:
  // N_As: how long a frame may wait for room in a full transmit queue.
  static constexpr uint32_t kTransmitTimeoutMs = 1000;
  // The pause between two tries while the queue is full.
  static constexpr uint32_t kQueueRetryMs = 2;

  // `report_error` gets the error kinds the error frames stand for;
  // `reinitialise` brings the channel back after a frame it did not take.
  SocketCanChannel(CanSocket& socket, Clock& clock, ExchangeLog& log, std::function<void(int32_t)> report_error,
                   std::function<bool()> reinitialise);

  // Waits out a full queue within kTransmitTimeoutMs; false when the frame
  // was not taken (the queue stayed full, the interface went down).
  bool Transmit(const uint8_t* image) override;
  // Error frames are logged once per kind of error and reported; after a
  // bus-off nothing more can come, and the wait ends at once.
  bool Receive(uint8_t* image, uint32_t timeout_ms) override;
  bool Reinitialise() override { return reinitialise_(); }
  const uint8_t* LastTxHeader() const override { return last_tx_header_; }
  // The length the meter's frame had on the bus (an unpadded frame is
  // shorter than eight), and the interface's name, for the frame log.
  uint8_t LastRxLength() const override { return last_rx_length_; }
  std::string_view BusName() const override { return bus_name_; }

  // The interface the pass runs on (vcan0, can0).
  void SetBusName(std::string name) { bus_name_ = std::move(name); }

  // Forgets the error frames logged so far (a new pass logs them again).
  void ResetErrorLog() { logged_errors_ = 0; }

 private:
  void OnErrorFrame(const CanSocketFrame& frame);

  CanSocket& socket_;
  Clock& clock_;
  ExchangeLog& log_;
  std::function<void(int32_t)> report_error_;
  std::function<bool()> reinitialise_;
  uint8_t last_tx_header_[5] = {};
  uint8_t last_rx_length_ = 8;
  std::string bus_name_;
  uint32_t logged_errors_ = 0;  // error class bits already logged this pass
};

}  // namespace quelbrix
