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
  switch (service) {
    case kwp::kStartDiagnosticSession:
      if (request.size() != 2 || !profile_.sessions.contains(request[1])) {
        return Negative(service, kwp::kSubFunctionNotSupported);
      }
      return {static_cast<uint8_t>(service + kwp::kPositiveOffset), request[1]};
    case kwp::kReadDataByLocalIdentifier:
      if (request.size() != 2) return Negative(service, kwp::kSubFunctionNotSupported);
      return ReadLocalIdentifier(request[1]);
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

std::array<uint8_t, 4> KwpServer::SupportMap(uint8_t first) const {
  std::array<uint8_t, 4> map{};
  for (const auto& [id, data] : profile_.identifiers) {
    const unsigned position = (id - first - 1U) & 0xFFU;
    if (position < 32) map[position / 8] |= static_cast<uint8_t>(0x80U >> (position % 8));
  }
  return map;
}

}  // namespace quelbrix::sim
