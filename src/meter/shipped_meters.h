// The definitions shipped with the programs, built into them from meters/
// (the same files are installed beside them for copying).
#pragma once

#include <span>
#include <string_view>

namespace quelbrix {

struct ShippedMeter {
  std::string_view key;   // the file's name without ".toml"
  std::string_view text;  // the file as shipped
};

// In the order of their names, "default" first.
std::span<const ShippedMeter> ShippedMeters();
const ShippedMeter* FindShippedMeter(std::string_view key);

}  // namespace quelbrix
