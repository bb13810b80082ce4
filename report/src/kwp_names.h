// KWP2000 names: services and negative response codes, as a technician
// looks them up.
#pragma once

#include <cstdint>
#include <string>

namespace quelbrix::report {

constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kResponsePending = 0x78;  // requestCorrectlyReceived-ResponsePending
constexpr uint8_t kBusyRepeat = 0x21;       // busy-RepeatRequest

// "ReadDataByLocalIdentifier"; empty for a service byte without a name.
std::string ServiceName(uint8_t service);

// "requestOutOfRange"; ranges without single names get their range's name.
std::string ResponseCodeName(uint8_t code);

}  // namespace quelbrix::report
