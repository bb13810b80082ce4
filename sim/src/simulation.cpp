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
  Account(now);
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
    ReleaseEchoes(at);
  }
  Account(now);
}

// Between two steps nothing starts or ends, so each part is busy from the
// last step until its line or bus is free, or throughout while the meter
// prepares a reply.
void Simulation::Account(Micros until) {
  if (until <= accounted_) return;
  const Micros from = accounted_;
  auto busy = [&](Micros free) { return std::clamp(free, from, until) - from; };
  const Micros in = busy(line_in_free_);
  const Micros out = busy(line_out_free_);
  const Micros bus = busy(bus_free_);
  const Micros meter = meter_.Preparing() ? until - from : Micros{0};
  wire_.serial_in += in;
  wire_.serial_out += out;
  wire_.bus += bus;
  wire_.meter += meter;
  wire_.total += std::max({in, out, bus, meter});
  accounted_ = until;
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
  if (!profile_.faults.no_echo.contains(frame.command)) Echo(std::move(encoded), frame.command, at);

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
        ArmGap(can);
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
  host_output_.insert(host_output_.end(), out.bytes.begin(), out.bytes.end());
  switch (out.piece) {
    case Piece::kGarbage:
      Trace(at, "GARBAGE " + HexBytes(out.bytes));
      return;
    case Piece::kHead:
      Trace(at, "GAP " + std::to_string(profile_.faults.gap->duration.count() / 1000) + " ms after " +
                    HexBytes(out.bytes));
      gap_head_ = std::move(out.bytes);
      return;
    case Piece::kTail:
      Trace(at, "A>H " + HexBytes(std::exchange(gap_head_, {})) + " " + HexBytes(out.bytes));
      break;
    case Piece::kFrame:
      Trace(at, "A>H " + HexBytes(out.bytes));
      break;
  }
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
  if (done.origin != Origin::kOther) --bus_in_flight_;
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

void Simulation::Handle(EchoLimit&, Micros at) {
  while (!held_echoes_.empty() && held_echoes_.front().first <= at) {
    SendToHost(std::move(held_echoes_.front().second), at, Piece::kFrame);
    held_echoes_.pop_front();
  }
}

void Simulation::Echo(Bytes frame, uint8_t command, Micros at) {
  if (!profile_.faults.echo_after_reply || command != command::kTransmit) {
    SendToHost(std::move(frame), at, Piece::kFrame);
    return;
  }
  held_echoes_.emplace_back(at + kMaxEchoHold, std::move(frame));
  Schedule(at + kMaxEchoHold, EchoLimit{});
}

// Held echoes go once the frames the meter sent in answer are on their way
// to the host: nothing of the host's or the meter's left on the bus, and the
// meter with nothing more to send.
void Simulation::ReleaseEchoes(Micros at) {
  if (held_echoes_.empty() || bus_in_flight_ > 0 || !meter_.Quiet()) return;
  for (auto& [limit, frame] : held_echoes_) SendToHost(std::move(frame), at, Piece::kFrame);
  held_echoes_.clear();
}

// The gap falls into the reply to the fault's request: counting starts
// with a request (single or first frame) that begins with its bytes, and
// any other request stops it.
void Simulation::ArmGap(const CanFrame& request) {
  const std::optional<GapFault>& gap = profile_.faults.gap;
  if (!gap || request.id != kRequestId) return;
  std::span<const uint8_t> message;
  switch (request.data[0] >> 4) {
    case 0x0:
      message = std::span(request.data).subspan(1, std::min<size_t>(request.data[0] & 0x0FU, 7));
      break;
    case 0x1:
      message = std::span(request.data).subspan(2);
      break;
    default:
      return;  // consecutive frames and flow control belong to a transfer under way
  }
  const bool matches = message.size() >= gap->request.size() &&
                       std::equal(gap->request.begin(), gap->request.end(), message.begin());
  gap_countdown_ = matches ? gap->frame : 0;
}

void Simulation::ReceiveFromBus(const CanFrame& frame, Micros at) {
  if (profile_.faults.adapter_silent) return;
  if (!filter_ || !filter_->Accepts(frame.id)) {
    Trace(at, "DROP " + BusText(frame));
    return;
  }
  const auto id = EncodeId(frame.id);
  // Bytes 3 and 4 are not read by the host: the length (8) and 0.
  AdapterFrame received{command::kReceived, Bytes(4 + frame.data.size())};
  received.payload[0] = id[0];
  received.payload[1] = id[1];
  received.payload[2] = 8;
  std::copy(frame.data.begin(), frame.data.end(), received.payload.begin() + 4);
  Bytes encoded = Encode(received);
  if (gap_countdown_ > 0 && --gap_countdown_ == 0) {
    // The frame leaves in two pieces with the line quiet between them.
    const size_t head = profile_.faults.gap->after_bytes;
    const Micros wire = timing_ ? kSerialByteTime * static_cast<int64_t>(head) : Micros{0};
    line_out_free_ = std::max(line_out_free_, at) + wire;
    const auto split = encoded.begin() + static_cast<ptrdiff_t>(head);
    Schedule(line_out_free_, ToHost{Bytes(encoded.begin(), split), Piece::kHead});
    line_out_free_ += profile_.faults.gap->duration;
    encoded.erase(encoded.begin(), split);
    SendToHost(std::move(encoded), line_out_free_, Piece::kTail);
    return;
  }
  SendToHost(std::move(encoded), at, Piece::kFrame);
}

void Simulation::SendToHost(Bytes bytes, Micros at, Piece piece) {
  const bool garbage = piece == Piece::kGarbage;
  const Micros wire = timing_ ? kSerialByteTime * static_cast<int64_t>(bytes.size()) : Micros{0};
  line_out_free_ = std::max(line_out_free_, at) + wire;
  Schedule(line_out_free_, ToHost{std::move(bytes), piece});
  // Line order is scheduling order, so the garbage lands right behind
  // every `every`-th frame.
  const std::optional<GarbageFault>& fault = profile_.faults.garbage;
  if (!garbage && fault && ++frames_queued_ % fault->every == 0) SendToHost(fault->bytes, at, Piece::kGarbage);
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
