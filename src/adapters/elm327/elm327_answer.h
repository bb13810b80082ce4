// What an ELM327 interface sends back, read without any I/O: the byte
// stream cut into answer lines and prompts, and each line classified: one of
// the interface's own texts, an echo, or a line of hex digits that may be a
// frame (what it is, and whose, is for the reply reader to say:
// elm327_reply_reader.h).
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
    Hex,      // hex digits only (spaces dropped): `digits`
    Segment,  // a digit, a colon, hex digits: a numbered line of a reply shown without headers
    Other,    // anything else (a version text, SEARCHING..., garbage)
  };
  Kind kind = Kind::Other;
  int32_t error_kind = 0;  // for Error: an ekElm... kind
  std::string digits;      // for Hex and Segment: the hex digits, upper case, no spaces
  uint8_t index = 0;       // for Segment: 0 to 15
};

// Classifies one line; `echo` is the command last sent (without its CR).
ElmLine ClassifyElmLine(std::string_view line, std::string_view echo);

// The bytes of an even count of hex digits (at most `most`); false for
// anything else.
bool ElmHexBytes(std::string_view digits, size_t most, uint8_t* out, uint8_t& size);

// `text` with control characters made visible for the log: <CR>, <LF>,
// <BEL>, other bytes outside printable ASCII as <hh>.
std::string VisibleElmText(std::string_view text);

}  // namespace quelbrix
