#include <windows.h>
#include <mmsystem.h>

#include "platform/clock.h"

namespace quelbrix {
namespace {

class Win32Clock final : public Clock {
 public:
  uint32_t TickMs() override { return timeGetTime(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
  uint64_t WallClockUs() override {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);  // 100 ns steps since 1601-01-01
    const uint64_t since_1601 = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    constexpr uint64_t k1601To1970 = 116444736000000000ull;
    return since_1601 > k1601To1970 ? (since_1601 - k1601To1970) / 10 : 0;
  }
  LocalDateTime Now() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  }
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace quelbrix
