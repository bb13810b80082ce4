// Where the simulator reports what crossed the wire, one line per event.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "sim_time.h"

namespace quelbrix::sim {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Line(Micros at, std::string_view text) = 0;
};

// "000123 H>A 5F 00": milliseconds since start, at least six digits, then
// the event. Each line is flushed so a reader sees it at once.
std::string FormatTraceLine(Micros at, std::string_view text);

class FileTrace : public TraceSink {
 public:
  // Opens (truncates) the file; Ok() tells whether that worked.
  explicit FileTrace(const std::string& path);
  ~FileTrace() override;
  FileTrace(const FileTrace&) = delete;
  FileTrace& operator=(const FileTrace&) = delete;

  bool Ok() const { return file_ != nullptr; }
  void Line(Micros at, std::string_view text) override;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace quelbrix::sim
