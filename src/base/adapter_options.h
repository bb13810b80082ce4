// A model's own settings as one short text of "name=value" pairs separated
// by blanks ("kind=0", "baud=115200"): what the command line and discovery
// give a model, carried to its module by the window and the worker, which
// never read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelbrix {

// The value of `name`, or nothing when the text has no such pair.
std::optional<std::string> OptionValue(std::string_view options, std::string_view name);
// The value of `name` as a decimal number; `fallback` when absent or not a number.
uint32_t OptionNumber(std::string_view options, std::string_view name, uint32_t fallback);
// The text with `name` set to `value` (replacing an earlier value).
std::string WithOption(std::string_view options, std::string_view name, std::string_view value);

}  // namespace quelbrix
