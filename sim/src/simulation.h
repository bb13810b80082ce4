// The adapter, the virtual CAN bus and the meter behind it, driven by bytes
// from the host and by the time. No I/O: the caller feeds what it read,
// writes what TakeHostOutput returns and sleeps until NextDeadline.
#pragma once

#include <deque>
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
// With the echo-after-reply fault, the longest an echo waits for the meter.
inline constexpr Micros kMaxEchoHold{1'000'000};

// How long the modelled wire was busy: per part, and all together (the
// time during which at least one part was, so overlaps count once). Serial
// bytes, bus frames and the meter's reply delays; the faults' extra time
// (pending replies, late replies, gaps in a frame) included.
struct WireTime {
  Micros total{0};
  Micros serial_in{0};
  Micros serial_out{0};
  Micros bus{0};
  Micros meter{0};
};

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
  // Busy time up to the last Advance or HostBytes.
  const WireTime& wire_time() const { return wire_; }

 private:
  enum class Origin { kHost, kMeter, kOther };
  struct HostFrameIn {
    AdapterFrame frame;
  };
  // What goes on the line to the host: a whole frame, stray bytes, or a
  // frame in two pieces with a gap between them.
  enum class Piece { kFrame, kGarbage, kHead, kTail };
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
  struct EchoLimit {};
  using Event = std::variant<HostFrameIn, ToHost, BusDone, Periodic, EchoLimit>;

  void Schedule(Micros at, Event event) { events_.emplace(at, std::move(event)); }
  void Handle(HostFrameIn& in, Micros at);
  void Handle(ToHost& out, Micros at);
  void Handle(BusDone& done, Micros at);
  void Handle(Periodic& periodic, Micros at);
  void Handle(EchoLimit& limit, Micros at);
  void Echo(Bytes frame, uint8_t command, Micros at);
  void ReleaseEchoes(Micros at);
  void ArmGap(const CanFrame& request);
  void SendToHost(Bytes bytes, Micros at, Piece piece);
  void Account(Micros until);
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
  // Echo-after-reply fault: echoes of 0x60 held until the meter is quiet,
  // each with the time it goes out at the latest.
  std::deque<std::pair<Micros, Bytes>> held_echoes_;
  unsigned bus_in_flight_ = 0;  // host and meter frames not yet complete
  // Gap fault: 0x70 frames still to come before the one with the gap.
  unsigned gap_countdown_ = 0;
  Bytes gap_head_;              // the first piece of that frame, for the trace
  WireTime wire_;
  Micros accounted_{0};
};

}  // namespace quelbrix::sim
