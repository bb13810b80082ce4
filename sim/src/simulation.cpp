#include "simulation.h"

#include <algorithm>

namespace quelbrix::sim {
namespace {

AdapterFront::ByteTime LineTime(const AdapterFront& front, bool timing) {
  return timing ? front.SerialByteTime() : AdapterFront::ByteTime{0, 1};
}

}  // namespace

Simulation::Simulation(Profile profile, bool timing, TraceSink* trace, FrontChoice front)
    : profile_(std::move(profile)),
      timing_(timing),
      trace_(trace),
      meter_(profile_),
      front_(MakeFront(front, profile_, timing, *this)),
      line_in_(LineTime(*front_, timing).micros, LineTime(*front_, timing).per),
      line_out_(LineTime(*front_, timing).micros, LineTime(*front_, timing).per) {
  for (size_t i = 0; i < profile_.bus_traffic.size(); ++i) {
    Schedule(profile_.bus_traffic[i].period, Periodic{i});
  }
}

Simulation::~Simulation() = default;

void Simulation::HostBytes(std::span<const uint8_t> bytes, Micros now, std::optional<int> host_baud) {
  if (dropped_) return;
  Account(now);
  if (host_baud) host_baud_ = host_baud;
  if (host_baud_ && !front_->AcceptsRate(*host_baud_)) {
    // The adapter's receiver sees framing errors, nothing it can read.
    Trace(now, "NOTE " + std::to_string(bytes.size()) + " bytes at " + std::to_string(*host_baud_) +
                   " baud lost: the adapter's line runs at another rate");
    return;
  }
  for (uint8_t byte : bytes) {
    // A unit is complete when its last byte has crossed the line.
    const Micros arrived = line_in_.Carry(now, 1);
    if (auto unit = front_->Push(byte)) Schedule(arrived, HostUnit{std::move(*unit)});
  }
}

void Simulation::Advance(Micros now) {
  while (!dropped_) {
    const std::optional<Micros> meter_due = meter_.NextDeadline();
    const bool event_ready = !events_.empty() && events_.begin()->first <= now;
    const bool meter_ready = meter_due && *meter_due <= now;
    if (!event_ready && !meter_ready) break;
    Micros at = *meter_due;
    if (event_ready && (!meter_ready || events_.begin()->first <= *meter_due)) {
      auto node = events_.extract(events_.begin());
      at = node.key();
      Account(at);
      std::visit([&](auto& event) { Handle(event, at); }, node.mapped());
    } else {
      Account(at);
      meter_.Poll(at);
      CollectMeter(at);
    }
    if (!dropped_) front_->AfterStep(at);
  }
  Account(now);
}

// Between two steps nothing starts or ends, so each part is busy from the
// last step until its line, bus or adapter is free, or throughout while
// the meter prepares a reply.
void Simulation::Account(Micros until) {
  if (until <= accounted_) return;
  const Micros from = accounted_;
  auto busy = [&](Micros free) { return std::clamp(free, from, until) - from; };
  const Micros in = busy(line_in_.free());
  const Micros out = busy(line_out_.free());
  const Micros bus = busy(bus_free_);
  const Micros adapter = busy(adapter_free_);
  const Micros meter = meter_.Preparing() ? until - from : Micros{0};
  wire_.serial_in += in;
  wire_.serial_out += out;
  wire_.bus += bus;
  wire_.meter += meter;
  wire_.adapter += adapter;
  wire_.total += std::max({in, out, bus, meter, adapter});
  accounted_ = until;
}

std::optional<Micros> Simulation::NextDeadline() const {
  if (dropped_) return std::nullopt;
  std::optional<Micros> next = meter_.NextDeadline();
  if (!events_.empty()) next = next ? std::min(*next, events_.begin()->first) : events_.begin()->first;
  return next;
}

void Simulation::Handle(HostUnit& in, Micros at) { front_->OnHost(in.bytes, at); }

void Simulation::Handle(ToHost& out, Micros at) {
  if (host_baud_ && !front_->AcceptsRate(*host_baud_)) {
    Trace(at, "NOTE " + std::to_string(out.bytes.size()) + " bytes lost: the host's line runs at " +
                  std::to_string(*host_baud_) + " baud");
    return;
  }
  host_output_.insert(host_output_.end(), out.bytes.begin(), out.bytes.end());
  front_->Delivered(out.bytes, out.piece, at);
}

void Simulation::Handle(BusDone& done, Micros at) {
  Trace(at, "BUS " + BusText(done.frame));
  if (bus_log_ != nullptr) bus_log_->Frame(at, done.frame, done.origin == Origin::kHost);
  if (done.origin != Origin::kOther) --bus_in_flight_;
  if (done.origin != Origin::kMeter) {
    meter_.OnFrame(done.frame, at);
    CollectMeter(at);
  }
  // The adapter does not receive its own transmissions.
  if (done.origin != Origin::kHost) front_->OnBusFrame(done.frame, at);
}

void Simulation::Handle(Periodic& periodic, Micros at) {
  const BusTraffic& traffic = profile_.bus_traffic[periodic.index];
  PutOnBus(CanFrame{traffic.id, traffic.data}, at, Origin::kOther);
  Schedule(at + traffic.period, periodic);
}

void Simulation::Handle(FrontTimer& timer, Micros at) { front_->OnTimer(timer.tag, at); }

Micros Simulation::SendToHost(Bytes bytes, Micros at, Piece piece) {
  const Micros done = line_out_.Carry(at, bytes.size());
  Schedule(done, ToHost{std::move(bytes), piece});
  return done;
}

Micros Simulation::Work(Micros at, Micros duration) {
  if (!timing_) return at;
  adapter_free_ = std::max(adapter_free_, at) + duration;
  return adapter_free_;
}

void Simulation::LineRateChanged() {
  const AdapterFront::ByteTime time = LineTime(*front_, timing_);
  line_in_.SetByteTime(time.micros, time.per);
  line_out_.SetByteTime(time.micros, time.per);
}

void Simulation::DropLine() {
  // Whatever was already on its way dies with the line.
  dropped_ = true;
  events_.clear();
}

void Simulation::PutOnBus(const CanFrame& frame, Micros at, Origin origin) {
  const Micros wire = timing_ ? CanFrameDuration(frame, kBusBitrate) : Micros{0};
  bus_free_ = std::max(bus_free_, at) + wire;
  if (origin != Origin::kOther) ++bus_in_flight_;
  Schedule(bus_free_, BusDone{frame, origin});
}

void Simulation::CollectMeter(Micros at) {
  for (const std::string& note : meter_.TakeNotes()) Trace(at, "NOTE " + note);
  for (const CanFrame& frame : meter_.TakeFrames()) PutOnBus(frame, at, Origin::kMeter);
}

void Simulation::Trace(Micros at, std::string_view text) {
  if (trace_ != nullptr) trace_->Line(at, text);
}

}  // namespace quelbrix::sim
