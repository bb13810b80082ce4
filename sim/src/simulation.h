// The adapter, the virtual CAN bus and the meter behind it, driven by bytes
// from the host and by the time. No I/O: the caller feeds what it read,
// writes what TakeHostOutput returns and sleeps until NextDeadline.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <variant>

#include "adapter_frame.h"
#include "adapter_settings.h"
#include "can_frame.h"
#include "meter.h"
#include "profile.h"
#include "sim_time.h"
#include "trace.h"

namespace quelbrix::sim {

inline constexpr int kBusBitrate = 500'000;
// 10 bits per byte (8N1) at 833333 baud.
inline constexpr Micros kSerialByteTime{12};

class Simulation {
 public:
  // With `timing`, serial bytes and bus frames take their wire time;
  // without it only the meter's reply delay passes.
  Simulation(Profile profile, bool timing, TraceSink* trace);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Bytes the host wrote, read at `now`. Call Advance(now) afterwards.
  void HostBytes(std::span<const uint8_t> bytes, Micros now);
  // Runs everything due up to `now`.
  void Advance(Micros now);
  std::optional<Micros> NextDeadline() const;
  // Bytes for the host, in the order they go on the line.
  Bytes TakeHostOutput() { return std::exchange(host_output_, {}); }
  // The line-drop fault has fired: the caller closes the line.
  bool LineDropped() const { return dropped_; }

 private:
  enum class Origin { kHost, kMeter, kOther };
  struct HostFrameIn {
    AdapterFrame frame;
  };
  struct ToHost {
    Bytes bytes;
    bool garbage;
  };
  struct BusDone {
    CanFrame frame;
    Origin origin;
  };
  struct Periodic {
    size_t index;
  };
  using Event = std::variant<HostFrameIn, ToHost, BusDone, Periodic>;

  void Schedule(Micros at, Event event) { events_.emplace(at, std::move(event)); }
  void Handle(HostFrameIn& in, Micros at);
  void Handle(ToHost& out, Micros at);
  void Handle(BusDone& done, Micros at);
  void Handle(Periodic& periodic, Micros at);
  void SendToHost(Bytes bytes, Micros at, bool garbage);
  void PutOnBus(const CanFrame& frame, Micros at, Origin origin);
  void ReceiveFromBus(const CanFrame& frame, Micros at);
  void CollectMeter(Micros at);
  void Trace(Micros at, std::string_view text);

  const Profile profile_;
  const bool timing_;
  TraceSink* trace_;
  Meter meter_;

  AdapterFrameReader reader_;
  // Nothing reaches the host until the host has set a filter: from start
  // and after every reset the channel is closed, so that no received frame
  // can come between the echoes of the host's initialisation.
  std::optional<AcceptanceFilter> filter_;
  // Equal times keep their insertion order, which keeps every echo ahead
  // of the bus traffic its command causes.
  std::multimap<Micros, Event> events_;
  Micros line_in_free_{0};
  Micros line_out_free_{0};
  Micros bus_free_{0};
  Bytes host_output_;
  unsigned frames_queued_ = 0;   // frames scheduled for the host
  unsigned frames_to_host_ = 0;  // frames that have crossed the line
  bool dropped_ = false;
};

}  // namespace quelbrix::sim
