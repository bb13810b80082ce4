// D2XX on Windows: FTD2XX.DLL, loaded when discovery runs. Without the DLL,
// or with one that lacks any of the five functions, no device is listed.
#pragma once

#include <memory>
#include <string>

#include "platform/d2xx.h"

namespace quelbrix {

// The system's back-end loads "FTD2XX.DLL" by the usual search (the
// executable's folder first); tests name a DLL of their own.
std::unique_ptr<D2XXUnit> CreateDllD2XX(const std::string& dll_path);

// "COM" + the driver's port number; empty for the driver's "no port" (-1)
// and for any other negative number.
std::string ComPortName(int32_t number);

}  // namespace quelbrix
