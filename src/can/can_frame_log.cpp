#include "can/can_frame_log.h"

#include <cstdio>

namespace quelbrix {

std::string CandumpLine(uint64_t wall_us, const uint8_t* image, bool transmitted, uint8_t length,
                        std::string_view bus) {
  // An 11-bit identifier: the low three bits of byte 2 and byte 3.
  const unsigned id = ((image[2] & 0x07u) << 8) | image[3];
  char head[48];
  std::snprintf(head, sizeof head, "(%llu.%06llu) ", static_cast<unsigned long long>(wall_us / 1000000),
                static_cast<unsigned long long>(wall_us % 1000000));
  std::string line = head;
  line += bus.empty() ? std::string_view(kCandumpInterface) : bus;
  char frame[32];
  int n = std::snprintf(frame, sizeof frame, " %03X#", id);
  for (uint8_t i = 0; i < length && i < 8; ++i) n += std::snprintf(frame + n, sizeof frame - n, "%02X", image[4 + i]);
  std::snprintf(frame + n, sizeof frame - n, " %c", transmitted ? 'T' : 'R');
  return line + frame;
}

CanFrameLog::CanFrameLog(CanChannel& inner, Clock& clock, std::function<void(std::string_view line)> write)
    : inner_(inner), clock_(clock), write_(std::move(write)) {}

bool CanFrameLog::Transmit(const uint8_t* image) {
  const uint64_t handed_over = clock_.WallClockUs();
  const bool taken = inner_.Transmit(image);
  if (taken) Record(handed_over, image, true, 8);  // the host's frames are padded to eight  // a frame not taken never reached the bus
  return taken;
}

bool CanFrameLog::Receive(uint8_t* image, uint32_t timeout_ms) {
  if (!inner_.Receive(image, timeout_ms)) return false;
  Record(clock_.WallClockUs(), image, false, inner_.LastRxLength());
  return true;
}

void CanFrameLog::Record(uint64_t wall_us, const uint8_t* image, bool transmitted, uint8_t length) {
  if (write_) write_(CandumpLine(wall_us, image, transmitted, length, inner_.BusName()) + "\n");
}

}  // namespace quelbrix
