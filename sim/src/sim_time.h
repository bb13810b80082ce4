// The simulator's clock: microseconds since start, virtual in tests and
// steady-clock time in the running program.
#pragma once

#include <chrono>

namespace quelbrix::sim {

using Micros = std::chrono::microseconds;

}  // namespace quelbrix::sim
