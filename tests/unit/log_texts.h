// The exchange log's lines as tests compare them: without their ten-digit
// time stamps.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "log/exchange_log.h"

namespace quelbrix {

inline std::vector<std::string> LogTexts(const ExchangeLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.LogLines) out.push_back(line.substr(12));
  return out;
}

inline bool LogHasLine(const ExchangeLog& log, const std::string& text) {
  const std::vector<std::string> texts = LogTexts(log);
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace quelbrix
