// How a complete reply relates to the request that is waiting for it
// (KWP2000 over ISO 15765-2). No I/O here.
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

// `request` and `reply` are message images (4 identifier bytes, then the
// payload); the lengths count the identifier bytes. A positive reply
// belongs when it carries the request's service + 0x40 and, for the
// services whose second byte names what was asked (0x10 session, 0x21 local
// identifier), repeats that byte; a negative reply belongs when it is 7F
// followed by the request's service. Only replies from `reply_id` can belong.
ReplyKind ClassifyReply(const uint8_t* request, int32_t request_length, const uint8_t* reply,
                        int32_t reply_length, const uint8_t* reply_id);

}  // namespace quelbrix
