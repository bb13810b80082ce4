// The meter's replies out of the lines an ELM327 shows, without any I/O:
// which lines are frames of the reply identifier, in the form the interface
// shows them, and the message they make (image 00 00 07 63 <payload>).
//
// With headers (ATH1) each frame is its identifier in three digits and its
// data bytes, PCI byte included: "7630661810102030405". Such a line is a
// frame only with whole bytes (1 to 8), and a frame of the meter only from
// the reply identifier and when its length fits its PCI (ISO 15765-2): a
// single frame padded to 8 bytes or exactly its length + 1, a first frame of
// 8, a consecutive frame of 8 or, the last one, exactly what is left + 1.
// Anything else is another sender's frame or noise, and passed over.
//
// Without headers a line names no sender: a single frame's data ("50C0"),
// a length and numbered lines ("00E", "0:6181...") with formatting on
// (ATCAF1), a frame's data bytes with formatting off. Clones show replies so
// when they ignore ATH1. Such lines are read only inside the answer to one
// of the host's requests, where the interface's receive filter holds
// (clones show every frame on the bus while monitoring), and only once a
// reply in that form answered the request it came to: that decides the
// form for the pass. A header line of the reply identifier decides it the
// other way for good: after it no bare line is a reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "adapters/elm327/elm327_answer.h"

namespace quelbrix {

// One CAN frame as the interface showed it.
struct ElmFrame {
  uint32_t id = 0;
  uint8_t data[8] = {};
  uint8_t size = 0;
};

class ElmReplyReader {
 public:
  // The payload a message may have: all that a first frame can announce.
  static constexpr uint16_t kMaxPayload = 4095;

  // How the interface shows the meter's frames, as decided so far.
  enum class Form { Unknown, Headers, Headerless };

  enum class Step {
    NotAFrame,  // not a line of hex digits: one of the interface's own texts
    Passed,     // another sender's frame, or a line that is no frame of the meter's
    Progress,   // a frame of the meter's went into the message in progress
    Complete,   // image() holds a whole message
    Broken,     // a consecutive frame out of sequence, or a first frame too long
  };
  struct Result {
    Step step = Step::NotAFrame;
    bool other_sender = false;  // Passed: a whole frame of another identifier
    bool first_frame = false;   // Progress: the frame began a segmented message
    bool decided = false;       // Complete: this message decided that the interface shows no headers
  };

  // `whole_frames`: formatting off (ATCAF0), a line without headers is a
  // frame's data bytes, PCI included.
  explicit ElmReplyReader(uint32_t reply_id = 0x763, bool whole_frames = false) { Begin(reply_id, whole_frames); }
  // A new pass: nothing decided, no message in progress.
  void Begin(uint32_t reply_id, bool whole_frames);
  // Drops the message in progress.
  void Drop();
  // One line. `request` is the payload of the request whose answer the
  // line belongs to; empty while the interface monitors the bus.
  Result Read(const ElmLine& line, std::span<const uint8_t> request);

  Form form() const { return form_; }
  bool InProgress() const { return announced_ != 0; }
  // The payload length of the segmented message in progress, and how much
  // of it came.
  uint16_t announced() const { return announced_; }
  uint16_t received() const { return received_; }
  const uint8_t* image() const { return image_.data(); }
  int32_t image_length() const { return static_cast<int32_t>(4 + received_); }
  // The meter's frames read since the last call, for the frame log: with
  // headers, and without them when formatting is off (whole frames).
  std::vector<ElmFrame> TakeFrames();
  // The host answers the message in progress with its flow control: its
  // frames go to the frame log now, in their place before the host's.
  void KeepHeld();

 private:
  // A frame whose sender is known (a header line, or a whole frame without
  // headers as the reply identifier's), already checked against its PCI.
  Result Feed(const ElmFrame& frame);
  // The lines of a reply shown without headers, formatting on.
  Result FeedLength(uint16_t length);
  Result FeedSegment(uint8_t index, const uint8_t* data, uint8_t size);
  Result FeedPayload(const uint8_t* data, uint8_t size);
  // Whether `frame` (of the reply identifier) has the length its PCI says.
  bool FitsPci(const ElmFrame& frame) const;
  // A headerless message complete: the form is decided by it, or it was noise.
  Result Settle(Result result, std::span<const uint8_t> request);
  void Start();
  Result Append(const uint8_t* data, uint8_t size);

  uint32_t reply_id_ = 0x763;
  bool whole_frames_ = false;
  Form form_ = Form::Unknown;
  bool tentative_ = false;  // the message in progress came without headers before the form was decided
  std::vector<uint8_t> image_ = std::vector<uint8_t>(4 + kMaxPayload);
  uint16_t announced_ = 0;  // payload length of the segmented message in progress
  uint16_t received_ = 0;
  uint8_t next_sn_ = 0;
  std::vector<ElmFrame> frames_;     // read, for the frame log
  std::vector<ElmFrame> held_;       // of a tentative message, until it decides the form
};

// A whole answer read at once: every message image it completes and the
// interface's last word on it. For tables of answers in tests and for the
// fuzz target; the transport runs the same pieces one token at a time.
struct ElmAnswer {
  std::vector<std::vector<uint8_t>> messages;
  int32_t error_kind = 0;   // the first error text's kind, else ekNone
  bool no_data = false;     // NO DATA came
  bool refused = false;     // ? came
  bool prompt = false;      // the answer ended with the prompt
  bool broken = false;      // a segmented message failed part-way
  int passed = 0;           // lines passed over as another sender's or noise
};
// `request`: the payload of the request answered (empty: a monitoring
// interface's lines); `reader` keeps what earlier answers decided.
ElmAnswer ParseElmAnswer(std::string_view text, std::string_view echo, std::span<const uint8_t> request,
                         ElmReplyReader& reader);

}  // namespace quelbrix
