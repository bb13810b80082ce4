// The thin I/O shell around Simulation: poll on the pseudo-terminal and a
// signal descriptor, sleeping until the simulation's next deadline.
#pragma once

#include "pseudo_terminal.h"
#include "simulation.h"

namespace quelbrix::sim {

// Runs until SIGINT, SIGTERM or SIGHUP arrives on `signal_fd` (a signalfd
// for those signals, blocked by the caller). Returns the exit status.
int RunEventLoop(Simulation& simulation, PseudoTerminal& terminal, int signal_fd);

}  // namespace quelbrix::sim
