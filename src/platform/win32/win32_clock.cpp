#include <windows.h>
#include <mmsystem.h>

#include "platform/clock.h"

namespace quelbrix {
namespace {

using PreciseTimeFn = void(WINAPI*)(LPFILETIME);

// GetSystemTimePreciseAsFileTime exists from Windows 8 on: looked up, not
// imported, so that the programs start on Windows 7, where the plain system
// time (updated every timer tick) stands in.
PreciseTimeFn WallClockSource() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  FARPROC precise = kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
  if (precise == nullptr) return GetSystemTimeAsFileTime;
  return reinterpret_cast<PreciseTimeFn>(reinterpret_cast<void*>(precise));
}

class Win32Clock final : public Clock {
 public:
  // The system timer at 1 ms for as long as the program runs: timeGetTime
  // and Sleep are otherwise as coarse as the timer tick (up to 15.6 ms), and
  // the log's stamps are in milliseconds.
  Win32Clock() : period_set_(timeBeginPeriod(1) == TIMERR_NOERROR), wall_clock_(WallClockSource()) {}
  ~Win32Clock() override {
    if (period_set_) timeEndPeriod(1);
  }
  Win32Clock(const Win32Clock&) = delete;
  Win32Clock& operator=(const Win32Clock&) = delete;

  uint32_t TickMs() override { return timeGetTime(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
  uint64_t WallClockUs() override {
    FILETIME ft{};
    wall_clock_(&ft);  // 100 ns steps since 1601-01-01
    const uint64_t since_1601 = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    constexpr uint64_t k1601To1970 = 116444736000000000ull;
    return since_1601 > k1601To1970 ? (since_1601 - k1601To1970) / 10 : 0;
  }
  LocalDateTime Now() override {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return LocalDateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  }

 private:
  const bool period_set_;
  const PreciseTimeFn wall_clock_;
};

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace quelbrix
