// The time a log was saved, from its name: DDMMYY_hhmmss.log, or
// DDMMYY_hhmmss_N.log (N from 2) when a log of the same second was there
// already.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelbrix::report {

struct LogName {
  int64_t saved = 0;  // seconds since 1970-01-01 of the local time in the name
  int sequence = 1;   // 1 for the plain name, N for _N
};

// From the path's base name; nothing when it is not of either form.
std::optional<LogName> ParseLogName(std::string_view path);

// "YYYY-MM-DD hh:mm:ss" of seconds since 1970-01-01.
std::string FormatTime(int64_t seconds);

// The base name of a path ('/' or '\\').
std::string_view BaseName(std::string_view path);

}  // namespace quelbrix::report
