// The standard's names and forms of what a UDS cluster and a KWP2000 meter
// report: the identification data identifiers F180-F19F (ISO 14229-1), the
// fault codes as P/C/B/U and four digits (ISO 15031-6 / SAE J2012), and the
// DTC status bits of ReadDTCInformation (ISO 14229-1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelbrix::report {

// "manufacturerSparePartNumber" for 0xF187; empty outside F180-F19F.
const char* DataIdentifierName(uint16_t did);

// A fault code as the standard writes it: the first two bytes as a letter
// (P, C, B, U from the top two bits) and four hex digits; a three-byte code
// (UDS) gets its failure-type byte after a dash. 0x0143 -> "P0143",
// 0x56789A -> "C1678-9A".
std::string DtcText(uint32_t code, int bytes);

// The names of the bits set in a UDS DTC status byte, lowest bit first:
// 0x09 -> {"testFailed", "confirmedDTC"}.
std::vector<const char*> UdsStatusBits(uint8_t status);

}  // namespace quelbrix::report
