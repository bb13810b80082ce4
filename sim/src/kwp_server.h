// The meter's diagnostic services, KWP2000 or UDS as its profile says: one
// request in, one reply out. Transport, timing and faults live elsewhere.
#pragma once

#include <array>
#include <cstdint>

#include "bytes.h"
#include "profile.h"

namespace quelbrix::sim {

namespace kwp {
inline constexpr uint8_t kStartDiagnosticSession = 0x10;
inline constexpr uint8_t kReadDiagnosticTroubleCodesByStatus = 0x18;  // KWP2000
inline constexpr uint8_t kReadDtcInformation = 0x19;                  // UDS
inline constexpr uint8_t kReadDataByLocalIdentifier = 0x21;
inline constexpr uint8_t kReadDataByIdentifier = 0x22;
inline constexpr uint8_t kTesterPresent = 0x3E;
inline constexpr uint8_t kNegativeResponse = 0x7F;
inline constexpr uint8_t kPositiveOffset = 0x40;

inline constexpr uint8_t kServiceNotSupported = 0x11;
inline constexpr uint8_t kSubFunctionNotSupported = 0x12;  // also "invalid format"
inline constexpr uint8_t kRequestOutOfRange = 0x31;
}  // namespace kwp

class KwpServer {
 public:
  explicit KwpServer(const Profile& profile) : profile_(profile) {}

  // A non-empty request's reply (positive or 7F sid code).
  Bytes Answer(const Bytes& request) const;

  // Support map of block `first` (0x00, 0x20, ..., 0xE0): bit 0x80 >> j of
  // byte i stands for identifier (first + 8 * i + j + 1) mod 256.
  std::array<uint8_t, 4> SupportMap(uint8_t first) const;

 private:
  Bytes ReadLocalIdentifier(uint8_t id) const;
  Bytes ReadDataIdentifiers(const Bytes& request) const;
  Bytes ReadFaultMemory(const Bytes& request) const;

  const Profile& profile_;
};

}  // namespace quelbrix::sim
