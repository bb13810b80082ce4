// The message transport through an ELM327: the interface does ISO 15765-2
// itself, so a request is one command line (its payload in hex, then the
// response-count digit 1) and the reply comes back as frame lines that the
// host puts together (elm327_answer.h).
//
// The interface listens to the bus only between a request line and its
// prompt '>'. With the count digit it gives the prompt as soon as the one
// reply is in, instead of waiting out its time-out after every reply. After
// a response-pending reply (7F sid 78) the answer stays open while the
// interface waits on for the final reply, and the next receive reads on in
// the same answer; once the prompt has come nothing more can arrive, and a
// receive then ends at once without a reply. A command line sent before the
// prompt would break the answer off (STOPPED), so each request first waits
// for the prompt of the answer before it. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "adapters/elm327/elm327_answer.h"
#include "adapters/elm327/elm327_serial.h"
#include "platform/clock.h"
#include "transport/isotp.h"
#include "transport/transport.h"

namespace quelbrix {

class Elm327Transport final : public Transport {
 public:
  // The limits of our own ISO 15765-2 receive, kept for the interface's
  // frame lines. A reply's next frame line within kNextFrameTimeoutMs of
  // the one before it (the interface's N_Cr is its own; this bounds the
  // line). A segmented reply, from its first first frame: that long for
  // each consecutive frame its announced length needs, at most
  // kMaxReplySpanMs. A first frame that starts the reply over keeps that
  // deadline, so a peer that keeps starting replies over cannot stretch the
  // receive: it ends at most that long after its first wait.
  static constexpr uint32_t kNextFrameTimeoutMs = IsoTp::kFrameTimeoutMs;
  static constexpr uint32_t kMaxReplySpanMs = IsoTp::kMessageTimeoutMaxMs;
  // How long a request waits for the prompt that ends the answer before it:
  // the interface's own time-out (ATST, 500 ms) and the line.
  static constexpr uint32_t kPromptTimeoutMs = 800;
  // After breaking an answer off, the wait for STOPPED and the prompt.
  static constexpr uint32_t kStopTimeoutMs = 300;
  // The most payload one single frame carries.
  static constexpr uint16_t kMaxSingleFrame = 7;

  Elm327Transport(ElmSerial& serial, std::function<void(const uint8_t*, bool)> frame_tap);

  // The identifiers the set-up gave the interface (ATSH, ATCRA); every pass
  // starts with no answer open.
  void Begin(uint32_t request_id, uint32_t reply_id);

  bool IsoTpSend(uint16_t length, const uint8_t* image) override;
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) override;
  int32_t LastErrorKind() const override { return error_kind_; }

  // The whole-reply limit for a first frame announcing `announced` payload
  // bytes.
  static uint32_t ReplyTimeoutMs(uint16_t announced) { return IsoTp::MessageTimeoutMs(announced); }

  // Whether the interface is still inside an answer (no prompt yet).
  bool AnswerOpen() const { return answer_open_; }

 private:
  // Reads up to the prompt of the open answer, breaking it off if it does
  // not come. False when the interface gives no prompt at all.
  bool AwaitPrompt();
  void Tap(const ElmLine& frame, bool transmitted);
  bool Refuse(const std::string& why);

  ElmSerial& serial_;
  std::function<void(const uint8_t*, bool)> frame_tap_;
  ElmReassembly reassembly_;
  uint32_t request_id_ = 0x743;
  int32_t error_kind_ = 0;
  bool answer_open_ = false;
  std::string command_;  // the last request line, for its echo
};

}  // namespace quelbrix
