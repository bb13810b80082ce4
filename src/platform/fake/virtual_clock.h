// A clock for tests: sleeps and read time-outs advance time at once.
#pragma once

#include <functional>
#include <vector>

#include "platform/clock.h"

namespace quelbrix {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(uint32_t start_tick = 1000) : now_(start_tick) {}

  uint32_t TickMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    sleeps.push_back(ms);
    now_ += ms;
    if (on_sleep) on_sleep(ms);
  }
  LocalDateTime Now() override { return local_time; }

  void Advance(uint32_t ms) { now_ += ms; }
  void SetTick(uint32_t tick) { now_ = tick; }

  LocalDateTime local_time{2024, 3, 7, 9, 5, 2};
  std::vector<uint32_t> sleeps;  // every SleepMs, in order
  // Called after each sleep: lets a single-threaded test act "meanwhile".
  std::function<void(uint32_t ms)> on_sleep;

 private:
  uint32_t now_;
};

}  // namespace quelbrix
