#include "can/can_frame_log.h"

#include <cstdio>

namespace quelbrix {

std::string CandumpLine(uint64_t wall_us, const uint8_t* image, bool transmitted) {
  // An 11-bit identifier: the low three bits of byte 2 and byte 3.
  const unsigned id = ((image[2] & 0x07u) << 8) | image[3];
  char line[80];
  std::snprintf(line, sizeof line, "(%llu.%06llu) %s %03X#%02X%02X%02X%02X%02X%02X%02X%02X %c",
                static_cast<unsigned long long>(wall_us / 1000000), static_cast<unsigned long long>(wall_us % 1000000),
                kCandumpInterface, id, image[4], image[5], image[6], image[7], image[8], image[9], image[10],
                image[11], transmitted ? 'T' : 'R');
  return line;
}

CanFrameLog::CanFrameLog(CanChannel& inner, Clock& clock, std::function<void(std::string_view line)> write)
    : inner_(inner), clock_(clock), write_(std::move(write)) {}

bool CanFrameLog::Transmit(const uint8_t* image) {
  const uint64_t handed_over = clock_.WallClockUs();
  const bool taken = inner_.Transmit(image);
  if (taken) Record(handed_over, image, true);  // a frame not taken never reached the bus
  return taken;
}

bool CanFrameLog::Receive(uint8_t* image, uint32_t timeout_ms) {
  if (!inner_.Receive(image, timeout_ms)) return false;
  Record(clock_.WallClockUs(), image, false);
  return true;
}

void CanFrameLog::Record(uint64_t wall_us, const uint8_t* image, bool transmitted) {
  if (write_) write_(CandumpLine(wall_us, image, transmitted) + "\n");
}

}  // namespace quelbrix
