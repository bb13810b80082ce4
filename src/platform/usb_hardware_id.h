// The USB ids inside a Windows hardware id ("USB\VID_1A86&PID_7523&REV_0254",
// "FTDIBUS\COMPORT&VID_0403&PID_6001"). Portable text parsing, so that the
// SetupAPI back-end's reading of them is tested on every system.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelbrix {

struct UsbIds {
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
};

// The VID_xxxx and PID_xxxx fields (four hex digits each, any letter case)
// of one hardware id; nullopt when either is missing or malformed.
std::optional<UsbIds> ParseUsbHardwareId(std::string_view id);

}  // namespace quelbrix
