// What an ELM327 interface sends back, read without any I/O: the byte
// stream cut into answer lines and prompts, each line classified (a CAN
// frame as the interface shows it with headers on and spaces off, one of
// its own texts, an echo), and the frames of the meter's reply put back
// together into a message image 00 00 07 63 <payload>.
//
// The interface runs with automatic formatting on (ATCAF1: it does the
// ISO 15765-2 segmentation and flow control) and headers on (ATH1), so each
// frame comes as one line "763" + its data bytes, PCI byte included:
// "7630661810102030405" for a single frame, "76310146181..." and
// "76321..." for a segmented one. The host reassembles from the PCI bytes.
// Clones that take ATH1 but send without headers show a single frame's
// data alone ("50C0": an even count of digits, where a frame with its
// identifier has an odd one) and a segmented reply as its length in three
// digits ("00E") and numbered lines of data ("0:6181...", "1:...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelbrix {

// The longest line kept; a longer one is cut there (and then reads as
// something unknown). No answer of the interface comes near it.
constexpr size_t kElmMaxLine = 128;

// One piece of the stream: a line (its terminator dropped) or the prompt.
struct ElmToken {
  enum class Kind { Line, Prompt };
  Kind kind = Kind::Line;
  std::string text;  // the line, without CR or LF
};

// Cuts the interface's bytes into tokens. A line ends at CR or LF (empty
// lines vanish: CR LF and blank lines make none); '>' is the prompt and
// ends any line before it; NUL bytes, which some interfaces send, are
// dropped.
class ElmLineSplitter {
 public:
  // Takes `size` bytes; complete tokens are appended to `out`.
  void Push(const uint8_t* bytes, size_t size, std::vector<ElmToken>& out);
  // Forgets a partial line.
  void Clear() { partial_.clear(); }

 private:
  std::string partial_;
};

// What one answer line is.
struct ElmLine {
  enum class Kind {
    Empty,    // nothing but spaces
    Echo,     // the command just sent, repeated by an interface with echo on
    Ok,       // OK
    Refused,  // ?
    NoData,   // NO DATA: nothing came within the interface's time-out
    Error,    // one of the interface's error texts: error_kind says which
    Frame,    // a CAN frame: id and data
    Payload,  // without headers: a single frame's data (data, size 1 to 7)
    Length,   // without headers: a segmented reply's length (length)
    Segment,  // without headers: a numbered line of a segmented reply (index, data, size)
    Other,    // anything else (a version text, SEARCHING..., garbage)
  };
  Kind kind = Kind::Other;
  int32_t error_kind = 0;  // for Error: an ekElm... kind
  uint32_t id = 0;         // for Frame: the 11-bit identifier
  uint8_t data[8] = {};    // for Frame: its data bytes
  uint8_t size = 0;        // for Frame: how many (1 to 8)
  uint16_t length = 0;     // for Length
  uint8_t index = 0;       // for Segment: 0 to 15
};

// Classifies one line; `echo` is the command last sent (without its CR).
ElmLine ClassifyElmLine(std::string_view line, std::string_view echo);

// With automatic formatting off (ATCAF0) and no headers shown, a frame is
// its data bytes alone, PCI byte included ("0250C00000000000"): read as a
// Frame of `id`, the one identifier the receive filter lets through. 1 to
// 8 bytes, spaces allowed; false (and `out` untouched) for anything else.
bool ParseBareElmFrame(std::string_view line, uint32_t id, ElmLine& out);

// Puts the meter's frames back together into one message image.
class ElmReassembly {
 public:
  // The payload a message may have: all that a first frame can announce.
  static constexpr uint16_t kMaxPayload = 4095;

  enum class Step {
    Ignored,   // another identifier, or a frame that starts nothing
    Progress,  // the message went on
    Complete,  // image() holds the message, image_length() its length
    Failed,    // a consecutive frame out of sequence, or a first frame too long
  };

  explicit ElmReassembly(uint32_t reply_id = 0x763) : reply_id_(reply_id) {}
  void SetReplyId(uint32_t reply_id) { reply_id_ = reply_id; }
  // Starts over: no message in progress.
  void Reset();
  Step Feed(const ElmLine& frame);
  // The same for the lines of an interface that shows no headers: the
  // message is taken as the reply identifier's (the receive filter lets
  // no other through).
  Step FeedHeaderless(const ElmLine& line);
  bool InProgress() const { return announced_ != 0; }
  // The payload length of the segmented message in progress.
  uint16_t announced() const { return announced_; }

  const uint8_t* image() const { return image_.data(); }
  int32_t image_length() const { return static_cast<int32_t>(4 + received_); }

 private:
  void Begin();
  // A consecutive frame's (or numbered line's) data, in sequence.
  Step Append(const uint8_t* data, uint8_t size);

  uint32_t reply_id_;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(4 + kMaxPayload);
  uint16_t announced_ = 0;  // payload length of the segmented message in progress
  uint16_t received_ = 0;
  uint8_t next_sn_ = 0;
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
};
ElmAnswer ParseElmAnswer(std::string_view text, std::string_view echo, uint32_t reply_id);

// `text` with control characters made visible for the log: <CR>, <LF>,
// <BEL>, other bytes outside printable ASCII as <hh>.
std::string VisibleElmText(std::string_view text);

}  // namespace quelbrix
