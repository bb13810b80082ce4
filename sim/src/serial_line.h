// One direction of the serial line: bytes cross it one after the other at
// the line's rate, so each batch finishes after those queued before it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim_time.h"

namespace quelbrix::sim {

class SerialLine {
 public:
  // A byte takes micros / per microseconds (kept exact: 10 bits at
  // 115200 baud is 86.8 us); 0 for a line without wire time.
  SerialLine(int64_t micros, int64_t per) : micros_(micros), per_(per) {}

  // `bytes` start at `at` or once the line is free; returns when the last
  // has crossed.
  Micros Carry(Micros at, size_t bytes) {
    if (at > free_) {
      free_ = at;
      remainder_ = 0;  // an idle line starts the next byte afresh
    }
    const int64_t total = remainder_ + static_cast<int64_t>(bytes) * micros_;
    free_ += Micros{total / per_};
    remainder_ = total % per_;
    return free_;
  }
  void Hold(Micros duration) { free_ += duration; }
  // A new rate for the bytes still to come.
  void SetByteTime(int64_t micros, int64_t per) {
    micros_ = micros;
    per_ = per;
    remainder_ = 0;
  }
  Micros free() const { return free_; }

 private:
  int64_t micros_;
  int64_t per_;
  Micros free_{0};
  int64_t remainder_ = 0;
};

}  // namespace quelbrix::sim
