/*
 * Sorts a complete reply into foreign, pending, busy or final by its sender, then its service,
 * then the bytes that name what was asked, keeping no state between calls.
 */
#include "scan/kwp_reply.h"

#include <cstring>

namespace quelbrix {

int32_t EchoedBytes(uint8_t service) {
  switch (service) {
    case 0x10:  // the session
    case 0x21:  // the local identifier
    case 0x1A:  // the identification option
    case 0x19:  // UDS ReadDTCInformation's sub-function
      return 1;
    case 0x22:  // the (first) data identifier
      return 2;
    default:
      return 0;
  }
}

ReplyKind ClassifyReply(const uint8_t* request, int32_t request_length, const uint8_t* reply,
                        int32_t reply_length, const uint8_t* reply_id) {
  if (request_length < 5 || reply_length < 5) return ReplyKind::Foreign;
  if (std::memcmp(reply, reply_id, 4) != 0) return ReplyKind::Foreign;
  const uint8_t service = request[4];
  const uint8_t answer = reply[4];

  if (answer == kNegativeReply) {
    // Six bytes, 7F and the service with no code, are enough for a final answer; pending and busy
    // need the seventh.
    if (reply_length < 6 || reply[5] != service) return ReplyKind::Foreign;
    if (reply_length >= 7 && reply[6] == kNrcResponsePending) return ReplyKind::Pending;
    if (reply_length >= 7 && reply[6] == kNrcBusyRepeatRequest) return ReplyKind::Busy;
    return ReplyKind::Final;
  }
  if (answer != static_cast<uint8_t>(service + 0x40)) return ReplyKind::Foreign;
  const int32_t echoed = EchoedBytes(service);
  // Both lengths are checked before the bytes are compared: for 22 F1 90 each image needs at least
  // 7.
  if (request_length < 5 + echoed || reply_length < 5 + echoed) return ReplyKind::Foreign;
  if (std::memcmp(reply + 5, request + 5, static_cast<size_t>(echoed)) != 0) return ReplyKind::Foreign;
  return ReplyKind::Final;
}

}  // namespace quelbrix
