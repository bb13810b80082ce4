// How a complete reply relates to the request that is waiting for it
// (KWP2000 or UDS over ISO 15765-2: the same rules). No I/O here.
#pragma once

#include <cstdint>

namespace quelbrix {

constexpr uint8_t kNegativeReply = 0x7F;
// Negative response codes the exchange acts on.
constexpr uint8_t kNrcBusyRepeatRequest = 0x21;
constexpr uint8_t kNrcResponsePending = 0x78;

enum class ReplyKind {
  Foreign,  // not an answer to this request: late, or another tester's
  Final,    // this request's answer, positive or negative
  Pending,  // 7F sid 78: received, the answer follows
  Busy,     // 7F sid 21: send the request again
};

// How many bytes after the service a positive reply repeats of its request:
// what was asked (0x10 the session, 0x21 the local identifier, 0x1A the
// identification option, 0x19 the sub-function: 1; 0x22 the data
// identifier: 2); 0 for the others. The same in KWP2000 and UDS.
int32_t EchoedBytes(uint8_t service);

// `request` and `reply` are message images (4 identifier bytes, then the
// payload); the lengths count the identifier bytes. A positive reply
// belongs when it carries the request's service + 0x40 and repeats what
// was asked (EchoedBytes); a negative reply belongs when it is 7F followed
// by the request's service. Only replies from `reply_id` can belong.
ReplyKind ClassifyReply(const uint8_t* request, int32_t request_length, const uint8_t* reply,
                        int32_t reply_length, const uint8_t* reply_id);

}  // namespace quelbrix
