// The CAN-frame seam under the ISO 15765-2 transport: whatever carries single
// CAN frames between the host and the bus. The USB adapter's command protocol
// is one implementation; a frame log can be tapped in between.
//
// A CAN frame image is 12 bytes: the identifier in bytes 0-3, most
// significant byte first (00 00 07 43), then the data bytes D0-D7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quelbrix {

constexpr size_t kCanImageSize = 12;

class CanChannel {
 public:
  virtual ~CanChannel() = default;
  // Hands one frame image to the bus. False when the channel did not take it.
  virtual bool Transmit(const uint8_t* image) = 0;
  // Waits up to `timeout_ms` for the next frame from the bus; true with its
  // image in `image`, false when none came in time.
  virtual bool Receive(uint8_t* image, uint32_t timeout_ms) = 0;
  // Brings the channel back after a frame it did not take; true when it is
  // usable again.
  virtual bool Reinitialise() = 0;
  // Identifier bytes and D0 of the last frame handed to Transmit, whatever
  // became of it; the receive addresses its own flow-control frames with it.
  virtual const uint8_t* LastTxHeader() const = 0;
  // How many data bytes the frame the last successful Receive delivered
  // carried on the bus (the image's bytes after them are zero): eight where
  // the adapter always delivers eight.
  virtual uint8_t LastRxLength() const { return 8; }
  // The bus's own name where it has one (the kernel's interface, vcan0);
  // empty where the adapter names none.
  virtual std::string_view BusName() const { return {}; }
};

}  // namespace quelbrix
