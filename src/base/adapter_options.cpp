#include "base/adapter_options.h"

#include <charconv>

namespace quelbrix {
namespace {

// Calls `each(name, value)` for every pair of the text.
template <typename Each>
void ForEachPair(std::string_view options, Each each) {
  while (!options.empty()) {
    const size_t blank = options.find(' ');
    const std::string_view pair = options.substr(0, blank);
    options = blank == std::string_view::npos ? std::string_view() : options.substr(blank + 1);
    const size_t equals = pair.find('=');
    if (pair.empty() || equals == std::string_view::npos) continue;
    each(pair.substr(0, equals), pair.substr(equals + 1));
  }
}

}  // namespace

std::optional<std::string> OptionValue(std::string_view options, std::string_view name) {
  std::optional<std::string> found;
  ForEachPair(options, [&](std::string_view key, std::string_view value) {
    if (key == name) found = std::string(value);
  });
  return found;
}

uint32_t OptionNumber(std::string_view options, std::string_view name, uint32_t fallback) {
  const std::optional<std::string> text = OptionValue(options, name);
  if (!text) return fallback;
  uint32_t number = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, number);
  return ec == std::errc() && stop == end && !text->empty() ? number : fallback;
}

std::string WithOption(std::string_view options, std::string_view name, std::string_view value) {
  std::string text;
  ForEachPair(options, [&](std::string_view key, std::string_view old) {
    if (key == name) return;
    if (!text.empty()) text += ' ';
    text.append(key).append("=").append(old);
  });
  if (!text.empty()) text += ' ';
  text.append(name).append("=").append(value);
  return text;
}

}  // namespace quelbrix
