// The bus as the simulated adapter's CAN controller sees it, written in the
// candump format, one line per frame when it is complete on the bus:
//   (seconds.microseconds) can0 743#0210C00000000000 T
// T for a frame the adapter transmitted for the host, R for every other
// frame (the meter's, other traffic). Times are wall-clock microseconds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "can_frame.h"
#include "sim_time.h"

namespace quelbrix::sim {

class BusLog {
 public:
  virtual ~BusLog() = default;
  virtual void Frame(Micros at, const CanFrame& frame, bool from_host) = 0;
};

std::string CandumpLine(uint64_t wall_us, const CanFrame& frame, bool from_host);

class CandumpFile final : public BusLog {
 public:
  // Opens (truncates) the file; `start_wall_us` is the wall-clock time of
  // the simulation's time 0.
  CandumpFile(const std::string& path, uint64_t start_wall_us);
  ~CandumpFile() override;
  CandumpFile(const CandumpFile&) = delete;
  CandumpFile& operator=(const CandumpFile&) = delete;

  bool Ok() const { return file_ != nullptr; }
  void Frame(Micros at, const CanFrame& frame, bool from_host) override;

 private:
  std::FILE* file_ = nullptr;
  uint64_t start_wall_us_;
};

}  // namespace quelbrix::sim
