#include "kwp_server.h"

namespace quelbrix::sim {
namespace {

Bytes Negative(uint8_t service, uint8_t code) { return {kwp::kNegativeResponse, service, code}; }

bool IsMapIdentifier(uint8_t id) { return id % 0x20 == 0; }

}  // namespace

Bytes KwpServer::Answer(const Bytes& request) const {
  for (const Override& entry : profile_.overrides) {
    if (entry.request == request) return entry.reply;
  }
  const uint8_t service = request.at(0);
  const auto positive = static_cast<uint8_t>(service + kwp::kPositiveOffset);
  switch (service) {
    case kwp::kStartDiagnosticSession:
      if (request.size() != 2 || !profile_.sessions.contains(request[1])) {
        return Negative(service, kwp::kSubFunctionNotSupported);
      }
      // UDS's answer carries the session's P2 (50 ms) and P2* (5000 ms).
      if (profile_.uds) return {positive, request[1], 0x00, 0x32, 0x01, 0xF4};
      return {positive, request[1]};
    case kwp::kTesterPresent:
      // Our meter family offers no tester present.
      if (!profile_.uds) return Negative(service, kwp::kServiceNotSupported);
      if (request.size() != 2 || request[1] != 0x00) return Negative(service, kwp::kSubFunctionNotSupported);
      return {positive, 0x00};
    case kwp::kReadDataByLocalIdentifier:
      if (profile_.uds) return Negative(service, kwp::kServiceNotSupported);
      if (request.size() != 2) return Negative(service, kwp::kSubFunctionNotSupported);
      return ReadLocalIdentifier(request[1]);
    case kwp::kReadDataByIdentifier:
      // A KWP2000 meter answers it only when its profile lists data identifiers.
      if (!profile_.uds && profile_.data_identifiers.empty()) return Negative(service, kwp::kServiceNotSupported);
      return ReadDataIdentifiers(request);
    case kwp::kReadDiagnosticTroubleCodesByStatus:
    case kwp::kReadDtcInformation:
      if ((service == kwp::kReadDtcInformation) != profile_.uds || !profile_.fault_memory) {
        return Negative(service, kwp::kServiceNotSupported);
      }
      return ReadFaultMemory(request);
    default:
      // Includes WriteDataByLocalIdentifier, StartRoutineByLocalIdentifier
      // and InputOutputControlByLocalIdentifier: this meter offers none.
      return Negative(service, kwp::kServiceNotSupported);
  }
}

Bytes KwpServer::ReadLocalIdentifier(uint8_t id) const {
  const uint8_t positive = kwp::kReadDataByLocalIdentifier + kwp::kPositiveOffset;
  // A map identifier always reads as its map, even when the profile also
  // lists it as data (that only sets its bit in the previous block).
  if (IsMapIdentifier(id)) {
    std::array<uint8_t, 4> map = SupportMap(id);
    if (map == std::array<uint8_t, 4>{} && !profile_.answer_empty_maps) {
      return Negative(kwp::kReadDataByLocalIdentifier, kwp::kRequestOutOfRange);
    }
    return {positive, id, map[0], map[1], map[2], map[3]};
  }
  auto found = profile_.identifiers.find(id);
  if (found == profile_.identifiers.end()) {
    return Negative(kwp::kReadDataByLocalIdentifier, kwp::kRequestOutOfRange);
  }
  Bytes reply{positive, id};
  reply.insert(reply.end(), found->second.begin(), found->second.end());
  return reply;
}

// 22 and one data identifier (UDS: any number of them): each one's data
// behind its identifier; one the meter lacks refuses the whole request.
Bytes KwpServer::ReadDataIdentifiers(const Bytes& request) const {
  const uint8_t service = kwp::kReadDataByIdentifier;
  if (request.size() < 3 || request.size() % 2 == 0 || (!profile_.uds && request.size() != 3)) {
    return Negative(service, kwp::kSubFunctionNotSupported);
  }
  Bytes reply{static_cast<uint8_t>(service + kwp::kPositiveOffset)};
  for (size_t i = 1; i + 1 < request.size(); i += 2) {
    const auto id = static_cast<uint16_t>(request[i] << 8 | request[i + 1]);
    auto found = profile_.data_identifiers.find(id);
    if (found == profile_.data_identifiers.end()) return Negative(service, kwp::kRequestOutOfRange);
    reply.push_back(request[i]);
    reply.push_back(request[i + 1]);
    reply.insert(reply.end(), found->second.begin(), found->second.end());
  }
  if (reply.size() > 4095) return Negative(service, 0x14);  // responseTooLong
  return reply;
}

// KWP2000: 18 <status> <group high> <group low> gives 58, the count and
// each code's two bytes and status. UDS: 19 02 <mask> gives 59 02, the
// status availability and each code whose status has a bit of the mask,
// three bytes and status; 19 01 <mask> the count of those.
Bytes KwpServer::ReadFaultMemory(const Bytes& request) const {
  const uint8_t service = request[0];
  const auto positive = static_cast<uint8_t>(service + kwp::kPositiveOffset);
  if (!profile_.uds) {
    if (request.size() != 4) return Negative(service, kwp::kSubFunctionNotSupported);
    Bytes reply{positive, static_cast<uint8_t>(profile_.fault_codes.size())};
    for (const StoredCode& c : profile_.fault_codes) {
      reply.insert(reply.end(), {static_cast<uint8_t>(c.code >> 8), static_cast<uint8_t>(c.code), c.status});
    }
    return reply;
  }
  if (request.size() != 3 || (request[1] != 0x01 && request[1] != 0x02)) {
    return Negative(service, kwp::kSubFunctionNotSupported);
  }
  const uint8_t mask = request[2];
  Bytes reply{positive, request[1], profile_.status_availability};
  unsigned count = 0;
  for (const StoredCode& c : profile_.fault_codes) {
    if ((c.status & mask) == 0) continue;
    ++count;
    if (request[1] == 0x02) {
      reply.insert(reply.end(), {static_cast<uint8_t>(c.code >> 16), static_cast<uint8_t>(c.code >> 8),
                                 static_cast<uint8_t>(c.code), c.status});
    }
  }
  if (request[1] == 0x01) reply.insert(reply.end(), {0x01, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
  return reply;
}

std::array<uint8_t, 4> KwpServer::SupportMap(uint8_t first) const {
  std::array<uint8_t, 4> map{};
  for (const auto& [id, data] : profile_.identifiers) {
    const unsigned position = (id - first - 1U) & 0xFFU;
    if (position < 32) map[position / 8] |= static_cast<uint8_t>(0x80U >> (position % 8));
  }
  return map;
}

}  // namespace quelbrix::sim
