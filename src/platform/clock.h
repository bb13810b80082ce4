// The millisecond tick and sleeps the worker times itself with, and the
// wall clock.
#pragma once

#include <cstdint>

namespace quelbrix {

struct LocalDateTime {
  int year = 0;    // e.g. 2024
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
};

class Clock {
 public:
  virtual ~Clock() = default;
  // 32-bit millisecond tick; it wraps after about 49.7 days like the system's.
  virtual uint32_t TickMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // Local wall-clock date and time, for the log file's name.
  virtual LocalDateTime Now() = 0;
  // Microseconds since 1970-01-01 00:00 UTC, for frame time stamps. Clocks
  // without a finer source count the millisecond tick.
  virtual uint64_t WallClockUs() { return uint64_t{TickMs()} * 1000; }
};

// The operating system's clock (timeGetTime/Sleep on Windows, CLOCK_MONOTONIC on POSIX).
Clock& SystemClock();

}  // namespace quelbrix
