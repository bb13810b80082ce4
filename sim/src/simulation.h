// The adapter, the virtual CAN bus and the meter behind it, driven by bytes
// from the host and by the time. No I/O: the caller feeds what it read,
// writes what TakeHostOutput returns and sleeps until NextDeadline. Which
// adapter it plays is its front (fronts.h); the serial line, the bus and
// the meter are the same for all.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "candump.h"
#include "can_frame.h"
#include "front.h"
#include "fronts.h"
#include "ftdi_front.h"
#include "meter.h"
#include "profile.h"
#include "serial_line.h"
#include "sim_time.h"
#include "trace.h"

namespace quelbrix::sim {

inline constexpr int kBusBitrate = 500'000;

// How long the modelled wire was busy: per part, and all together (the
// time during which at least one part was, so overlaps count once). Serial
// bytes, bus frames, the meter's reply delays and the adapter's own work;
// the faults' extra time (pending replies, late replies, gaps in a frame)
// included.
struct WireTime {
  Micros total{0};
  Micros serial_in{0};
  Micros serial_out{0};
  Micros bus{0};
  Micros meter{0};
  Micros adapter{0};
};

class Simulation final : private FrontServices {
 public:
  // With `timing`, serial bytes and bus frames take their wire time and
  // the adapter its own; without it only the meter's reply delay passes.
  Simulation(Profile profile, bool timing, TraceSink* trace, FrontChoice front = {});
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
  ~Simulation() override;
  // Where every frame complete on the bus is written; none by default.
  void SetBusLog(BusLog* log) { bus_log_ = log; }

  // Bytes the host wrote, read at `now`, with the rate the host's end of
  // the line is set to where known. Call Advance(now) afterwards.
  void HostBytes(std::span<const uint8_t> bytes, Micros now, std::optional<int> host_baud = std::nullopt);
  // The rate the host's end of the line is set to now, where known: a host
  // that changes it without writing (to hear an adapter at a new rate).
  void HostRate(std::optional<int> host_baud) {
    if (host_baud) host_baud_ = host_baud;
  }
  // Runs everything due up to `now`.
  void Advance(Micros now);
  std::optional<Micros> NextDeadline() const;
  // Bytes for the host, in the order they go on the line.
  Bytes TakeHostOutput() { return std::exchange(host_output_, {}); }
  // The line-drop fault has fired: the caller closes the line.
  bool LineDropped() const { return dropped_; }
  // Busy time up to the last Advance or HostBytes.
  const WireTime& wire_time() const { return wire_; }

 private:
  enum class Origin { kHost, kMeter, kOther };
  struct HostUnit {
    Bytes bytes;
  };
  struct ToHost {
    Bytes bytes;
    Piece piece;
  };
  struct BusDone {
    CanFrame frame;
    Origin origin;
  };
  struct Periodic {
    size_t index;
  };
  struct FrontTimer {
    unsigned tag;
  };
  using Event = std::variant<HostUnit, ToHost, BusDone, Periodic, FrontTimer>;

  // FrontServices.
  Micros SendToHost(Bytes bytes, Micros at, Piece piece) override;
  void HoldLineOut(Micros duration) override { line_out_.Hold(duration); }
  void PutOnBus(const CanFrame& frame, Micros at) override { PutOnBus(frame, at, Origin::kHost); }
  void WakeAt(Micros at, unsigned tag) override { Schedule(at, FrontTimer{tag}); }
  Micros Work(Micros at, Micros duration) override;
  bool BusAndMeterQuiet() const override { return bus_in_flight_ == 0 && meter_.Quiet(); }
  void DropLine() override;
  void LineRateChanged() override;
  void Trace(Micros at, std::string_view text) override;

  void Schedule(Micros at, Event event) { events_.emplace(at, std::move(event)); }
  void Handle(HostUnit& in, Micros at);
  void Handle(ToHost& out, Micros at);
  void Handle(BusDone& done, Micros at);
  void Handle(Periodic& periodic, Micros at);
  void Handle(FrontTimer& timer, Micros at);
  void Account(Micros until);
  void PutOnBus(const CanFrame& frame, Micros at, Origin origin);
  void CollectMeter(Micros at);

  const Profile profile_;
  const bool timing_;
  TraceSink* trace_;
  BusLog* bus_log_ = nullptr;
  Meter meter_;
  std::unique_ptr<AdapterFront> front_;

  // Equal times keep their insertion order, which keeps every echo ahead
  // of the bus traffic its command causes.
  std::multimap<Micros, Event> events_;
  SerialLine line_in_;
  SerialLine line_out_;
  Micros bus_free_{0};
  Micros adapter_free_{0};
  Bytes host_output_;
  bool dropped_ = false;
  // The rate the host's end was at when it last wrote; output to a host at
  // a rate the front does not use is lost.
  std::optional<int> host_baud_;
  unsigned bus_in_flight_ = 0;  // host and meter frames not yet complete
  WireTime wire_;
  Micros accounted_{0};
};

}  // namespace quelbrix::sim
