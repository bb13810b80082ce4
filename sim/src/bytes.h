// Byte strings and their hex spelling, shared by the trace and the profile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quelbrix::sim {

using Bytes = std::vector<uint8_t>;

// "02 10 C0": upper-case pairs separated by single spaces.
std::string HexBytes(std::span<const uint8_t> bytes);
std::string HexByte(uint8_t byte);

}  // namespace quelbrix::sim
