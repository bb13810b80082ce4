/*
 * Converts between the time in a log's file name and seconds since 1970. ParseLogName checks the
 * fixed positions of the base name digit by digit, then the calendar date, and counts the seconds;
 * FormatTime goes the other way. No time zone is applied in either direction, so the clock time in
 * the name comes out unchanged.
 */
#include "log_name.h"

#include <chrono>
#include <cstdio>

namespace quelbrix::report {
namespace {

bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  value = 0;
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<LogName> ParseLogName(std::string_view path) {
  const std::string_view base = BaseName(path);
  constexpr std::string_view kExt = ".log";
  // 17 is six digits, '_', six digits and ".log". The length is tested first, so the fixed
  // positions read below all exist.
  if (base.size() < 17 || base.substr(base.size() - kExt.size()) != kExt || base[6] != '_') return std::nullopt;
  int d, mo, y, h, mi, s;
  if (!Digits(base, 0, 2, d) || !Digits(base, 2, 2, mo) || !Digits(base, 4, 2, y) || !Digits(base, 7, 2, h) ||
      !Digits(base, 9, 2, mi) || !Digits(base, 11, 2, s)) {
    return std::nullopt;
  }
  LogName name;
  const std::string_view tail = base.substr(13, base.size() - 13 - kExt.size());
  if (!tail.empty()) {
    // "_N": N from 2, at most six digits, no leading zero.
    int n = 0;
    if (tail.size() < 2 || tail.size() > 7 || tail[0] != '_' || tail[1] == '0' ||
        !Digits(tail, 1, tail.size() - 1, n) || n < 2) {
      return std::nullopt;
    }
    name.sequence = n;
  }
  using namespace std::chrono;
  // Two-digit years are 2000 to 2099. ok() refuses days the month does not have, such as 310224.
  const year_month_day date{year{2000 + y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // 010124_000130.log: 19723 days * 86400 + 90 = 1704067290.
  name.saved = sys_days(date).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + s;
  return name;
}

std::string FormatTime(int64_t seconds) {
  using namespace std::chrono;
  // Rounds down for times before 1970 too, so the rest stays within 0 to 86399: -1 gives day -1
  // and rest 86399, which is 1969-12-31 23:59:59. Plain division would give day 0 and rest -1.
  const int64_t days_count = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const int64_t rest = seconds - days_count * 86400;
  const year_month_day date{sys_days{days{days_count}}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return text;
}

}  // namespace quelbrix::report
