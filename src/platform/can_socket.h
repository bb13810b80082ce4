// A raw CAN socket on one of the kernel's CAN network interfaces (SocketCAN,
// Linux): classic frames out, the frames of one identifier and the
// controller's error frames in. The SocketCAN channel runs on it; tests
// replace it. Builds without SocketCAN fail every Open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quelbrix {

struct CanSocketFrame {
  uint32_t id = 0;       // 11-bit identifier; for an error frame its error class bits
  uint8_t dlc = 0;
  uint8_t data[8] = {};
  bool error = false;    // an error frame of the controller, not bus traffic
};

// Error class bits of an error frame, as the kernel sets them.
constexpr uint32_t kCanErrorTxTimeout = 0x001;
constexpr uint32_t kCanErrorController = 0x004;  // error passive, warning levels, overruns
constexpr uint32_t kCanErrorNoAck = 0x020;
constexpr uint32_t kCanErrorBusOff = 0x040;
constexpr uint32_t kCanErrorBus = 0x080;         // protocol violations
constexpr uint32_t kCanErrorRestarted = 0x100;

// The OS errors the channel acts on, numbered as Linux numbers them (the
// back-end checks that they agree).
constexpr uint32_t kCanErrNoKernelSupport = 97;  // EAFNOSUPPORT: the kernel has no CAN
constexpr uint32_t kCanErrNoInterface = 19;      // ENODEV
constexpr uint32_t kCanErrInterfaceDown = 100;   // ENETDOWN
constexpr uint32_t kCanErrQueueFull = 105;       // ENOBUFS
constexpr uint32_t kCanErrNoAddress = 6;         // ENXIO: the bound interface was deleted

class CanSocket {
 public:
  virtual ~CanSocket() = default;
  // Opens a raw socket, binds it to `interface_name` (can0) and lets through the
  // frames whose identifier matches `id` under `mask`, and error frames.
  // 0, or the OS error of the step that failed: EAFNOSUPPORT when the kernel
  // has no CAN support, ENODEV for no such interface, ENETDOWN when it is
  // down.
  virtual uint32_t Open(const std::string& interface_name, uint32_t id, uint32_t mask) = 0;
  // Hands one frame to the interface's transmit queue: 0, or the OS error
  // (ENOBUFS while the queue is full, ENETDOWN).
  virtual uint32_t Send(const CanSocketFrame& frame) = 0;
  // Waits up to `timeout_ms` for the next frame; `got` tells whether one
  // came. 0, or the OS error of a failed wait or read.
  virtual uint32_t Receive(CanSocketFrame& frame, uint32_t timeout_ms, bool& got) = 0;
  // The bit rate the system reports for the interface opened; 0 where it
  // reports none (a virtual bus has none) and when nothing is open.
  virtual uint32_t BitRate() const = 0;
  // Releases the socket; harmless when none is open.
  virtual void Close() = 0;
};

std::unique_ptr<CanSocket> CreateSystemCanSocket();

}  // namespace quelbrix
