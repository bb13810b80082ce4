// Which listed serial ports may hold which adapter kind, by their USB ids,
// product string and driver. A port only becomes a candidate here; the
// probe's answer decides.
#pragma once

#include <string>

#include "platform/port_list.h"

namespace quelbrix {

// slcan firmware and adapters by their USB ids (CANable's slcan firmware
// ad50:60c4, CANable 2.0's 16d0:117e, USBtin 04d8:000a), and CDC ACM
// devices whose product string names slcan. Returns the adapter's name for
// the DEVICE line ("CANable"), empty when the port is no slcan candidate.
std::string SlcanCandidateName(const ListedPort& port);

// The USB-serial bridges ELM327 cables are built on: CH340 (1a86:7523),
// PL2303 (067b:2303), CP210x (10c4:ea60), any FTDI chip (0403), and
// Bluetooth serial ports.
bool IsElm327Candidate(const ListedPort& port);

}  // namespace quelbrix
