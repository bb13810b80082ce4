// Finds the USB CAN adapter: the first FTDI device that opens.
#pragma once

#include <optional>
#include <string>

#include "platform/d2xx.h"
#include "worker/scan_block.h"

namespace quelbrix {

// Fills block.PortName and block.AdapterKind (both to be emptied/zeroed by
// the caller first) from the first device that opens, and returns the
// adapter line for Label5: "DEVICE: " + description + " [" + port + "]".
// Returns an empty text when no device opened; Label5 then keeps "DEVICE: ".
// Texts are single-byte CP1251, like the scan block's.
// When no device opened and `denied` is given, it receives the first device
// that was refused for lack of permission (nothing when none was).
std::string FindAdapter(D2XXUnit& d2xx, TScanBlock& block,
                        std::optional<DeniedDevice>* denied = nullptr);

// The identification test of our own adapters (AdapterKind 1).
bool IsOwnAdapter(const std::string& manufacturer_id, const std::string& serial_number,
                  bool has_port);

}  // namespace quelbrix
