// The lines every adapter's log shares, written from what its module
// reports, so they cannot differ between models: "Open <port> Baud=...
// STMAX=... DEV=..." and "CAN11 SPEED=..." once the line is set up, "Port
// <path>: <reason>" when the port would not open, "Close <port>".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "adapters/adapter_module.h"
#include "log/exchange_log.h"

namespace quelbrix {

// Opens the module's port for a pass and writes its lines; what the module
// logs while opening follows them. Returns the OS error (0: ready).
uint32_t OpenAdapterPort(AdapterModule& module, ExchangeLog& log, const std::string& port,
                         const std::function<bool()>& still_wanted);

// Closes the module's port and logs "Close <port>". Never fails.
void CloseAdapterPort(AdapterModule& module, ExchangeLog& log, const std::string& port);

}  // namespace quelbrix
