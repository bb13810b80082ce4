#include "simulation.h"

#include <algorithm>
#include <cstdio>

namespace quelbrix::sim {
namespace {

std::string BusText(const CanFrame& frame) {
  char id[8];
  std::snprintf(id, sizeof id, "%03X ", unsigned{frame.id});
  return id + HexBytes(frame.data);
}

}  // namespace

Simulation::Simulation(Profile profile, bool timing, TraceSink* trace)
    : profile_(std::move(profile)), timing_(timing), trace_(trace), meter_(profile_) {
  for (size_t i = 0; i < profile_.bus_traffic.size(); ++i) {
    Schedule(profile_.bus_traffic[i].period, Periodic{i});
  }
}

void Simulation::HostBytes(std::span<const uint8_t> bytes, Micros now) {
  if (dropped_) return;
  for (uint8_t byte : bytes) {
    // A frame is complete when its last byte has crossed the line.
    line_in_free_ = std::max(line_in_free_, now) + (timing_ ? kSerialByteTime : Micros{0});
    if (auto frame = reader_.Push(byte)) Schedule(line_in_free_, HostFrameIn{std::move(*frame)});
  }
}

void Simulation::Advance(Micros now) {
  while (!dropped_) {
    const std::optional<Micros> meter_due = meter_.NextDeadline();
    const bool event_ready = !events_.empty() && events_.begin()->first <= now;
    const bool meter_ready = meter_due && *meter_due <= now;
    if (!event_ready && !meter_ready) break;
    if (event_ready && (!meter_ready || events_.begin()->first <= *meter_due)) {
      auto node = events_.extract(events_.begin());
      const Micros at = node.key();
      std::visit([&](auto& event) { Handle(event, at); }, node.mapped());
    } else {
      meter_.Poll(*meter_due);
      CollectMeter(*meter_due);
    }
  }
}

std::optional<Micros> Simulation::NextDeadline() const {
  if (dropped_) return std::nullopt;
  std::optional<Micros> next = meter_.NextDeadline();
  if (!events_.empty()) next = next ? std::min(*next, events_.begin()->first) : events_.begin()->first;
  return next;
}

void Simulation::Handle(HostFrameIn& in, Micros at) {
  const AdapterFrame& frame = in.frame;
  Bytes encoded = Encode(frame);
  Trace(at, "H>A " + HexBytes(encoded));
  if (profile_.faults.adapter_silent) return;
  // The adapter echoes every command, before anything the command causes.
  if (!profile_.faults.no_echo.contains(frame.command)) SendToHost(std::move(encoded), at, false);

  switch (frame.command) {
    case command::kReset:
      filter_.reset();
      break;
    case command::kBitTiming:
      if (auto timing = DecodeBitTiming(frame.payload)) {
        Trace(at, "SET " + Describe(*timing));
      } else {
        Trace(at, "NOTE bit timing ignored: " + std::to_string(frame.payload.size()) + " bytes, not 3");
      }
      break;
    case command::kFilter:
      if (auto filter = DecodeFilter(frame.payload)) {
        filter_ = *filter;
        Trace(at, "FILTER " + Describe(*filter));
      } else {
        Trace(at, "NOTE filter ignored: " + std::to_string(frame.payload.size()) + " bytes, not 32");
      }
      break;
    case command::kTransmit:
      if (frame.payload.size() == 12) {
        CanFrame can{DecodeId(frame.payload[0], frame.payload[1]), {}};
        std::copy(frame.payload.begin() + 4, frame.payload.end(), can.data.begin());
        PutOnBus(can, at, Origin::kHost);
      } else {
        Trace(at, "NOTE transmit ignored: " + std::to_string(frame.payload.size()) + " bytes, not 12");
      }
      break;
    default:
      break;  // 0x52 and unknown commands: the echo is all
  }
}

void Simulation::Handle(ToHost& out, Micros at) {
  Trace(at, (out.garbage ? "GARBAGE " : "A>H ") + HexBytes(out.bytes));
  host_output_.insert(host_output_.end(), out.bytes.begin(), out.bytes.end());
  if (out.garbage) return;
  ++frames_to_host_;
  if (profile_.faults.drop_line_after && frames_to_host_ == *profile_.faults.drop_line_after) {
    // Whatever was already on its way dies with the line.
    dropped_ = true;
    events_.clear();
    Trace(at, "HANGUP");
  }
}

void Simulation::Handle(BusDone& done, Micros at) {
  Trace(at, "BUS " + BusText(done.frame));
  if (done.origin != Origin::kMeter) {
    meter_.OnFrame(done.frame, at);
    CollectMeter(at);
  }
  // The adapter does not receive its own transmissions.
  if (done.origin != Origin::kHost) ReceiveFromBus(done.frame, at);
}

void Simulation::Handle(Periodic& periodic, Micros at) {
  const BusTraffic& traffic = profile_.bus_traffic[periodic.index];
  PutOnBus(CanFrame{traffic.id, traffic.data}, at, Origin::kOther);
  Schedule(at + traffic.period, periodic);
}

void Simulation::ReceiveFromBus(const CanFrame& frame, Micros at) {
  if (profile_.faults.adapter_silent) return;
  if (!filter_ || !filter_->Accepts(frame.id)) {
    Trace(at, "DROP " + BusText(frame));
    return;
  }
  const auto id = EncodeId(frame.id);
  // Bytes 3 and 4 are not read by the host: the length (8) and 0.
  AdapterFrame received{command::kReceived, {id[0], id[1], 8, 0}};
  received.payload.insert(received.payload.end(), frame.data.begin(), frame.data.end());
  SendToHost(Encode(received), at, false);
}

void Simulation::SendToHost(Bytes bytes, Micros at, bool garbage) {
  const Micros wire = timing_ ? kSerialByteTime * static_cast<int64_t>(bytes.size()) : Micros{0};
  line_out_free_ = std::max(line_out_free_, at) + wire;
  Schedule(line_out_free_, ToHost{std::move(bytes), garbage});
  // Line order is scheduling order, so the garbage lands right behind
  // every `every`-th frame.
  const std::optional<GarbageFault>& fault = profile_.faults.garbage;
  if (!garbage && fault && ++frames_queued_ % fault->every == 0) SendToHost(fault->bytes, at, true);
}

void Simulation::PutOnBus(const CanFrame& frame, Micros at, Origin origin) {
  const Micros wire = timing_ ? CanFrameDuration(frame, kBusBitrate) : Micros{0};
  bus_free_ = std::max(bus_free_, at) + wire;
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
