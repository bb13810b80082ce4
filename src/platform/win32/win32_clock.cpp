#include <windows.h>
#include <mmsystem.h>

#include "platform/clock.h"

namespace quelbrix {
namespace {

class Win32Clock final : public Clock {
 public:
  uint32_t TickMs() override { return timeGetTime(); }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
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
