// The adapter's front: what it makes of the host's bytes and of the bus
// frames it receives. The simulation around it owns the serial line, the
// bus, the meter and the clock; a front only decides what goes where.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bytes.h"
#include "can_frame.h"
#include "sim_time.h"

namespace quelbrix::sim {

// How a piece of output travels: whole, or (the FTDI adapter's faults)
// stray bytes, or the two halves of a frame with the line quiet between.
enum class Piece { kFrame, kGarbage, kHead, kTail };

// What the simulation offers a front.
class FrontServices {
 public:
  // Queues bytes on the line to the host from `at` on, behind whatever is
  // queued; returns the time their last byte has crossed.
  virtual Micros SendToHost(Bytes bytes, Micros at, Piece piece) = 0;
  // Keeps the line to the host quiet this long after what is queued.
  virtual void HoldLineOut(Micros duration) = 0;
  // Puts a frame of the host's on the bus (the adapter never receives it).
  virtual void PutOnBus(const CanFrame& frame, Micros at) = 0;
  // The front's OnTimer(tag) runs at `at`.
  virtual void WakeAt(Micros at, unsigned tag) = 0;
  // The adapter works `duration` from `at` on (after any earlier work);
  // returns when it is done. Counted in the modelled wire time.
  virtual Micros Work(Micros at, Micros duration) = 0;
  // No frame of the host's or the meter's left on the bus, and the meter
  // with nothing more to send.
  virtual bool BusAndMeterQuiet() const = 0;
  // The line drops: nothing more crosses it.
  virtual void DropLine() = 0;
  // The front's SerialByteTime changed (a new line rate): bytes from now on
  // take the new time.
  virtual void LineRateChanged() = 0;
  virtual void Trace(Micros at, std::string_view text) = 0;

  virtual ~FrontServices() = default;
};

class AdapterFront {
 public:
  virtual ~AdapterFront() = default;

  // Time on the line per byte, as a fraction of microseconds: numerator,
  // denominator (10 bits per byte at the line's rate).
  struct ByteTime {
    int64_t micros;
    int64_t per;
  };
  virtual ByteTime SerialByteTime() const = 0;
  // Whether bytes from a host whose line runs at `baud` reach the front.
  virtual bool AcceptsRate(int baud) const = 0;
  // Collects host bytes into the units the front acts on (a frame, a
  // byte); returns the unit this byte completes.
  virtual std::optional<Bytes> Push(uint8_t byte) = 0;
  // A unit from the host, once its last byte has crossed the line.
  virtual void OnHost(const Bytes& unit, Micros at) = 0;
  // A frame of the meter's or of other traffic, complete on the bus.
  virtual void OnBusFrame(const CanFrame& frame, Micros at) = 0;
  // Output has reached the host: for the trace and the line's faults.
  virtual void Delivered(const Bytes& bytes, Piece piece, Micros at) = 0;
  virtual void OnTimer(unsigned tag, Micros at) = 0;
  // After every step of the simulation.
  virtual void AfterStep(Micros /*at*/) {}
};

// "S6\r" as `"S6\r"`: printable ASCII as is, \r \n \a and other bytes escaped,
// for the trace of the text protocols.
std::string QuotedText(std::span<const uint8_t> bytes);

}  // namespace quelbrix::sim
