// Finding an ELM327 interface: which listed ports may hold one (the USB
// bridges its cables are built on, Bluetooth serial ports), and asking a
// port with ATI (answered "ELM327 v1.5"), which changes no setting.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/port_probe.h"
#include "platform/port_list.h"

namespace quelbrix {

// How long the probe waits for its answer at each rate: an interface that is
// there answers within a few milliseconds (clones behind Bluetooth within
// some tens).
constexpr uint32_t kElm327ProbeMs = 300;
// The ELM327's own rate, the one many clones are set to, and the fast one
// FTDI and PIC cables run at (and an earlier run's ATBRD may have left).
constexpr uint32_t kElm327ProbeBauds[] = {38400, 115200, 500000};

// The USB-serial bridges ELM327 cables are built on: CH340 (1a86:7523),
// PL2303 (067b:2303), CP210x (10c4:ea60), any FTDI chip (0403), and
// Bluetooth serial ports.
bool IsElm327Candidate(const ListedPort& port);

// Opens `port`, asks ATI, and closes it. No probe waits past `deadline` (a
// tick of `clock`). `baud` 0 asks at the interface's usual rates; any other,
// at that one only.
ProbeResult ProbeElm327(SerialPort& serial, const std::string& port, Clock& clock, uint32_t deadline,
                        uint32_t baud = 0);

// "ATI\rELM327 v1.5\r\r>": "ELM327 v1.5", else empty.
std::string Elm327VersionIn(const std::string& answer);

}  // namespace quelbrix
