// Which requests a read-out may send: session control, tester present, the
// reads by local identifier, by identifier and of ECU identification, and
// the reads of the fault memory. The definition's reader refuses a file
// that names anything else, and the scan's table builder checks every
// request again before it enters a table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/read_out.h"

namespace quelbrix {

enum class RequestCheck : uint8_t {
  Ok,
  Empty,               // no bytes
  NotRead,             // a service that changes the meter (writes, clears, routines, resets, downloads ...)
  OtherProtocol,       // a read service of the other protocol (21 in UDS, 19 in KWP2000)
  ProgrammingSession,  // a session that hands the meter to its boot loader or its safety system
  SuppressedReply,     // UDS's suppress-positive-response bit: the read-out waits for every answer
  BadLength,           // too short or too long for its service
};

// The payload (service byte first) of one request.
RequestCheck CheckReadRequest(DiagProtocol protocol, const uint8_t* payload, size_t length);

// The read services of each protocol (the service bytes CheckReadRequest takes).
bool IsReadService(DiagProtocol protocol, uint8_t service);

// The standard's name of a service byte ("WriteDataByIdentifier"); the
// protocol's own name where both have one; empty for a byte without a name.
const char* ServiceName(DiagProtocol protocol, uint8_t service);

}  // namespace quelbrix
