// A CAN frame log in the candump format, "(seconds.microseconds) interface
// id#data" with an optional direction flag " T" or " R", and the request
// times it gives a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_reader.h"
#include "scan_report.h"

namespace quelbrix::report {

struct CanFrame {
  size_t line = 0;
  uint64_t us = 0;  // time stamp in microseconds
  uint32_t id = 0;
  std::vector<uint8_t> data;
  bool transmitted = false;  // " T"; without a flag, frames to the meter (0x743) count as sent
  bool flagged = false;      // the line carried " T" or " R"
};

// Reads every frame; the first line that is not a frame is the error.
std::optional<ReadError> ParseCandump(std::string_view text, std::vector<CanFrame>& frames);

// Times each request from the frames of the same scan (at the identifiers
// the log's requests went to and its meter answered from): from its first
// frame to the last frame of its reply, in microseconds. Requests without a
// reply keep the log's milliseconds. A frame log of another scan changes
// nothing and returns the reason.
std::optional<std::string> ApplyFrameTiming(const std::vector<CanFrame>& frames, LogReport& report);

// Reads a frame log's text and times the report's requests from it.
// Returns why it is not used: it is not a frame log, or not one of the
// report's scan; the report then keeps the log's times.
std::optional<std::string> ApplyFrameLog(std::string_view text, LogReport& report);

// Without frames: each request from its first send to its outcome, in the
// log's milliseconds.
void ApplyLogTiming(LogReport& report);

}  // namespace quelbrix::report
