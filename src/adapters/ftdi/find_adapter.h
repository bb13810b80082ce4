// Finds the USB CAN adapter: the first FTDI device with a serial port that
// opens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapters/ftdi/ftdi_kind.h"
#include "platform/d2xx.h"

namespace quelbrix {

// What the search found. Texts are single-byte CP1251, like the log's.
struct FoundDevice {
  // The adapter line for Label5: "DEVICE: " + description + " [" + port +
  // "]"; empty when no device with a port opened (Label5 then keeps
  // "DEVICE: ").
  std::string line;
  std::string port;  // empty when none was found
  uint8_t kind = akBarventik;
  // When no device opened: the first one refused for lack of permission.
  std::optional<DeniedDevice> denied;
  // In the first only: every device that would not open, where the
  // back-end knows its port.
  std::vector<RefusedPort> refused;
};

// Takes the first device that opens and has a serial port; devices without
// one are closed again and passed over.
FoundDevice FindAdapter(D2XXUnit& d2xx);

// FindAdapter's device first (as it finds it, denied included), then, when
// `all`, every later device that opens and has a serial port: discovery
// must know each of our adapters, never to mistake one for another kind.
std::vector<FoundDevice> FindAdapters(D2XXUnit& d2xx, bool all);

// The identification test of our own adapters (AdapterKind 1).
bool IsOwnAdapter(const std::string& manufacturer_id, const std::string& serial_number,
                  bool has_port);

}  // namespace quelbrix
