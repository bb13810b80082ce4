#include "ftdi_front.h"

#include <algorithm>

#include "meter.h"

namespace quelbrix::sim {
namespace {

constexpr unsigned kEchoLimitTimer = 1;

}  // namespace

std::optional<Bytes> FtdiFront::Push(uint8_t byte) {
  if (auto frame = reader_.Push(byte)) return Encode(*frame);
  return std::nullopt;
}

void FtdiFront::OnHost(const Bytes& unit, Micros at) {
  const AdapterFrame frame{unit[0], Bytes(unit.begin() + 2, unit.end())};
  services_.Trace(at, "H>A " + HexBytes(unit));
  if (profile_.faults.adapter_silent) return;
  // The adapter echoes every command, before anything the command causes.
  if (!profile_.faults.no_echo.contains(frame.command)) Echo(unit, frame.command, at);

  switch (frame.command) {
    case command::kReset:
      filter_.reset();
      break;
    case command::kBitTiming:
      if (auto timing = DecodeBitTiming(frame.payload)) {
        services_.Trace(at, "SET " + Describe(*timing));
      } else {
        services_.Trace(at, "NOTE bit timing ignored: " + std::to_string(frame.payload.size()) + " bytes, not 3");
      }
      break;
    case command::kFilter:
      if (auto filter = DecodeFilter(frame.payload)) {
        filter_ = *filter;
        services_.Trace(at, "FILTER " + Describe(*filter));
      } else {
        services_.Trace(at, "NOTE filter ignored: " + std::to_string(frame.payload.size()) + " bytes, not 32");
      }
      break;
    case command::kTransmit:
      if (frame.payload.size() == 12) {
        CanFrame can{DecodeId(frame.payload[0], frame.payload[1]), {}};
        std::copy(frame.payload.begin() + 4, frame.payload.end(), can.data.begin());
        ArmGap(can);
        services_.PutOnBus(can, at);
      } else {
        services_.Trace(at, "NOTE transmit ignored: " + std::to_string(frame.payload.size()) + " bytes, not 12");
      }
      break;
    default:
      break;  // 0x52 and unknown commands: the echo is all
  }
}

void FtdiFront::Delivered(const Bytes& bytes, Piece piece, Micros at) {
  switch (piece) {
    case Piece::kGarbage:
      services_.Trace(at, "GARBAGE " + HexBytes(bytes));
      return;
    case Piece::kHead:
      services_.Trace(at, "GAP " + std::to_string(profile_.faults.gap->duration.count() / 1000) + " ms after " +
                              HexBytes(bytes));
      gap_head_ = bytes;
      return;
    case Piece::kTail:
      services_.Trace(at, "A>H " + HexBytes(std::exchange(gap_head_, {})) + " " + HexBytes(bytes));
      break;
    case Piece::kFrame:
      services_.Trace(at, "A>H " + HexBytes(bytes));
      break;
  }
  ++frames_to_host_;
  if (profile_.faults.drop_line_after && frames_to_host_ == *profile_.faults.drop_line_after) {
    // Whatever was already on its way dies with the line.
    services_.DropLine();
    services_.Trace(at, "HANGUP");
  }
}

void FtdiFront::OnTimer(unsigned tag, Micros at) {
  if (tag != kEchoLimitTimer) return;
  while (!held_echoes_.empty() && held_echoes_.front().first <= at) {
    SendToHost(std::move(held_echoes_.front().second), at, Piece::kFrame);
    held_echoes_.pop_front();
  }
}

void FtdiFront::Echo(Bytes frame, uint8_t command, Micros at) {
  if (!profile_.faults.echo_after_reply || command != command::kTransmit) {
    SendToHost(std::move(frame), at, Piece::kFrame);
    return;
  }
  held_echoes_.emplace_back(at + kMaxEchoHold, std::move(frame));
  services_.WakeAt(at + kMaxEchoHold, kEchoLimitTimer);
}

// Held echoes go once the frames the meter sent in answer are on their way
// to the host: nothing of the host's or the meter's left on the bus, and the
// meter with nothing more to send.
void FtdiFront::ReleaseEchoes(Micros at) {
  if (held_echoes_.empty() || !services_.BusAndMeterQuiet()) return;
  for (auto& [limit, frame] : held_echoes_) SendToHost(std::move(frame), at, Piece::kFrame);
  held_echoes_.clear();
}

// The gap falls into the reply to the fault's request: counting starts
// with a request (single or first frame) that begins with its bytes, and
// any other request stops it.
void FtdiFront::ArmGap(const CanFrame& request) {
  const std::optional<GapFault>& gap = profile_.faults.gap;
  if (!gap || request.id != profile_.request_id) return;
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

void FtdiFront::OnBusFrame(const CanFrame& frame, Micros at) {
  if (profile_.faults.adapter_silent) return;
  if (!filter_ || !filter_->Accepts(frame.id)) {
    services_.Trace(at, "DROP " + BusText(frame));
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
    const auto split = encoded.begin() + static_cast<ptrdiff_t>(head);
    const Micros head_done = services_.SendToHost(Bytes(encoded.begin(), split), at, Piece::kHead);
    services_.HoldLineOut(profile_.faults.gap->duration);
    encoded.erase(encoded.begin(), split);
    SendToHost(std::move(encoded), head_done + profile_.faults.gap->duration, Piece::kTail);
    return;
  }
  SendToHost(std::move(encoded), at, Piece::kFrame);
}

void FtdiFront::SendToHost(Bytes bytes, Micros at, Piece piece) {
  const bool garbage = piece == Piece::kGarbage;
  services_.SendToHost(std::move(bytes), at, piece);
  // Line order is queueing order, so the garbage lands right behind
  // every `every`-th frame.
  const std::optional<GarbageFault>& fault = profile_.faults.garbage;
  if (!garbage && fault && ++frames_queued_ % fault->every == 0) SendToHost(fault->bytes, at, Piece::kGarbage);
}

}  // namespace quelbrix::sim
