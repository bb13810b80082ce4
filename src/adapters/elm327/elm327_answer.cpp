#include "adapters/elm327/elm327_answer.h"

#include <algorithm>
#include <cstring>

#include "base/error_kind.h"

namespace quelbrix {
namespace {

std::string Upper(std::string_view text, bool drop_spaces) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (drop_spaces && c == ' ') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The interface's own texts (its error messages and alerts), by kind.
int32_t ErrorTextKind(std::string_view u) {
  if (u == "CAN ERROR" || u == "BUS ERROR" || u == "BUS BUSY" || u == "FB ERROR") return ekElmCanError;
  if (u == "BUFFER FULL") return ekElmBufferFull;
  // A garbled frame is shown with the marker after it.
  if (EndsWith(u, "<RX ERROR") || EndsWith(u, "DATA ERROR")) return ekElmDataError;
  if (u == "UNABLE TO CONNECT" || (u.substr(0, 8) == "BUS INIT" && Contains(u, "ERROR"))) return ekElmNoProtocol;
  if (u == "STOPPED") return ekElmStopped;
  if (u.size() == 5 && u.substr(0, 3) == "ERR" && HexValue(u[3]) >= 0 && HexValue(u[3]) <= 9 &&
      HexValue(u[4]) >= 0 && HexValue(u[4]) <= 9) {
    return ekElmInternal;
  }
  if (u == "LV RESET" || EndsWith(u, "ACT ALERT") || EndsWith(u, "LP ALERT")) return ekElmInternal;
  return ekNone;
}

// "763" + 2 to 16 hex digits (spaces already dropped): an 11-bit frame.
bool ParseFrame(const std::string& s, ElmLine& out) {
  if (s.size() < 5 || s.size() > 3 + 16 || (s.size() - 3) % 2 != 0) return false;
  for (char c : s) {
    if (HexValue(c) < 0) return false;
  }
  out.id = static_cast<uint32_t>(HexValue(s[0]) << 8 | HexValue(s[1]) << 4 | HexValue(s[2]));
  if (out.id > 0x7FF) return false;
  out.size = static_cast<uint8_t>((s.size() - 3) / 2);
  for (size_t i = 0; i < out.size; ++i) {
    out.data[i] = static_cast<uint8_t>(HexValue(s[3 + 2 * i]) << 4 | HexValue(s[4 + 2 * i]));
  }
  out.kind = ElmLine::Kind::Frame;
  return true;
}

// Without headers: "50C0" (1 to 7 bytes), "00E" (a length), "0:6181..."
// (a segment: its index digit, a colon, up to 7 bytes).
bool ParseHeaderless(const std::string& s, ElmLine& out) {
  std::string_view digits = s;
  bool segment = false;
  if (s.size() >= 2 && s[1] == ':' && HexValue(s[0]) >= 0) {
    segment = true;
    out.index = static_cast<uint8_t>(HexValue(s[0]));
    digits = std::string_view(s).substr(2);
  }
  for (char c : digits) {
    if (HexValue(c) < 0) return false;
  }
  if (!segment && digits.size() == 3) {
    out.length = static_cast<uint16_t>(HexValue(digits[0]) << 8 | HexValue(digits[1]) << 4 | HexValue(digits[2]));
    out.kind = ElmLine::Kind::Length;
    return true;
  }
  if (digits.empty() || digits.size() % 2 != 0 || digits.size() > 14) return false;
  out.size = static_cast<uint8_t>(digits.size() / 2);
  for (size_t i = 0; i < out.size; ++i) {
    out.data[i] = static_cast<uint8_t>(HexValue(digits[2 * i]) << 4 | HexValue(digits[2 * i + 1]));
  }
  out.kind = segment ? ElmLine::Kind::Segment : ElmLine::Kind::Payload;
  return true;
}

}  // namespace

void ElmLineSplitter::Push(const uint8_t* bytes, size_t size, std::vector<ElmToken>& out) {
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (c == '\0') continue;
    if (c == '\r' || c == '\n' || c == '>') {
      if (!partial_.empty()) out.push_back(ElmToken{ElmToken::Kind::Line, std::move(partial_)});
      partial_.clear();
      if (c == '>') out.push_back(ElmToken{ElmToken::Kind::Prompt, {}});
      continue;
    }
    if (partial_.size() < kElmMaxLine) partial_ += c;
  }
}

ElmLine ClassifyElmLine(std::string_view line, std::string_view echo) {
  ElmLine out;
  const std::string u = Upper(line, false);
  const size_t first = u.find_first_not_of(' ');
  if (first == std::string::npos) {
    out.kind = ElmLine::Kind::Empty;
    return out;
  }
  const std::string_view trimmed = std::string_view(u).substr(first, u.find_last_not_of(' ') - first + 1);
  const std::string packed = Upper(line, true);
  if (!echo.empty() && packed == Upper(echo, true)) {
    out.kind = ElmLine::Kind::Echo;
  } else if (trimmed == "OK") {
    out.kind = ElmLine::Kind::Ok;
  } else if (trimmed == "?") {
    out.kind = ElmLine::Kind::Refused;
  } else if (trimmed == "NO DATA") {
    out.kind = ElmLine::Kind::NoData;
  } else if (const int32_t kind = ErrorTextKind(trimmed); kind != ekNone) {
    out.kind = ElmLine::Kind::Error;
    out.error_kind = kind;
  } else if (!ParseFrame(packed, out) && !ParseHeaderless(packed, out)) {
    out.kind = ElmLine::Kind::Other;
  }
  return out;
}

bool ParseBareElmFrame(std::string_view line, uint32_t id, ElmLine& out) {
  const std::string packed = Upper(line, true);
  if (packed.empty() || packed.size() > 16 || packed.size() % 2 != 0) return false;
  ElmLine frame;
  for (size_t i = 0; i < packed.size(); i += 2) {
    const int high = HexValue(packed[i]);
    const int low = HexValue(packed[i + 1]);
    if (high < 0 || low < 0) return false;
    frame.data[frame.size++] = static_cast<uint8_t>(high << 4 | low);
  }
  frame.kind = ElmLine::Kind::Frame;
  frame.id = id & 0x7FF;
  out = frame;
  return true;
}

void ElmReassembly::Reset() {
  announced_ = 0;
  received_ = 0;
  next_sn_ = 0;
}

void ElmReassembly::Begin() {
  Reset();
  image_[0] = 0x00;
  image_[1] = 0x00;
  image_[2] = static_cast<uint8_t>((reply_id_ >> 8) & 0xFF);
  image_[3] = static_cast<uint8_t>(reply_id_ & 0xFF);
}

ElmReassembly::Step ElmReassembly::Feed(const ElmLine& frame) {
  if (frame.kind != ElmLine::Kind::Frame || frame.id != reply_id_ || frame.size == 0) return Step::Ignored;
  const uint8_t* d = frame.data;
  switch (d[0] >> 4) {
    case 0x0: {  // single frame: a new message replaces one in progress
      const uint8_t length = d[0] & 0x0F;
      if (length == 0 || length > frame.size - 1) return Step::Ignored;
      Begin();
      std::memcpy(image_.data() + 4, d + 1, length);
      received_ = length;
      return Step::Complete;
    }
    case 0x1: {  // first frame
      if (frame.size < 2) return Step::Ignored;
      const uint16_t length = static_cast<uint16_t>((d[0] & 0x0F) << 8 | d[1]);
      if (length < 8) return Step::Ignored;
      if (length > kMaxPayload) {
        Reset();
        return Step::Failed;
      }
      Begin();
      const uint16_t carried = static_cast<uint16_t>(std::min(frame.size - 2, 6));
      std::memcpy(image_.data() + 4, d + 2, carried);
      received_ = carried;
      announced_ = length;
      next_sn_ = 1;
      return Step::Progress;
    }
    case 0x2: {  // consecutive frame
      if (!InProgress()) return Step::Ignored;
      if ((d[0] & 0x0F) != next_sn_) {
        Reset();
        return Step::Failed;
      }
      return Append(d + 1, static_cast<uint8_t>(frame.size - 1));
    }
    default:
      return Step::Ignored;  // flow control: not part of a reply
  }
}

ElmReassembly::Step ElmReassembly::Append(const uint8_t* data, uint8_t size) {
  const uint16_t carried = static_cast<uint16_t>(std::min<int>(size, announced_ - received_));
  std::memcpy(image_.data() + 4 + received_, data, carried);
  received_ = static_cast<uint16_t>(received_ + carried);
  next_sn_ = static_cast<uint8_t>((next_sn_ + 1) & 0x0F);
  if (received_ < announced_) return Step::Progress;
  announced_ = 0;
  return Step::Complete;
}

ElmReassembly::Step ElmReassembly::FeedHeaderless(const ElmLine& line) {
  switch (line.kind) {
    case ElmLine::Kind::Payload:
      Begin();
      std::memcpy(image_.data() + 4, line.data, line.size);
      received_ = line.size;
      return Step::Complete;
    case ElmLine::Kind::Length:
      if (line.length < 8) return Step::Ignored;
      if (line.length > kMaxPayload) {
        Reset();
        return Step::Failed;
      }
      Begin();
      announced_ = line.length;
      next_sn_ = 0;
      return Step::Progress;
    case ElmLine::Kind::Segment: {
      if (!InProgress()) return Step::Ignored;
      if (line.index != next_sn_) {
        Reset();
        return Step::Failed;
      }
      return Append(line.data, line.size);
    }
    default:
      return Step::Ignored;
  }
}

ElmAnswer ParseElmAnswer(std::string_view text, std::string_view echo, uint32_t reply_id) {
  ElmAnswer answer;
  ElmLineSplitter splitter;
  std::vector<ElmToken> tokens;
  splitter.Push(reinterpret_cast<const uint8_t*>(text.data()), text.size(), tokens);
  ElmReassembly reassembly(reply_id);
  for (const ElmToken& token : tokens) {
    if (token.kind == ElmToken::Kind::Prompt) {
      answer.prompt = true;
      break;  // the answer ends here
    }
    const ElmLine line = ClassifyElmLine(token.text, echo);
    switch (line.kind) {
      case ElmLine::Kind::Frame:
      case ElmLine::Kind::Payload:
      case ElmLine::Kind::Length:
      case ElmLine::Kind::Segment:
        switch (line.kind == ElmLine::Kind::Frame ? reassembly.Feed(line) : reassembly.FeedHeaderless(line)) {
          case ElmReassembly::Step::Complete:
            answer.messages.emplace_back(reassembly.image(), reassembly.image() + reassembly.image_length());
            break;
          case ElmReassembly::Step::Failed:
            answer.broken = true;
            break;
          default:
            break;
        }
        break;
      case ElmLine::Kind::NoData: answer.no_data = true; break;
      case ElmLine::Kind::Refused: answer.refused = true; break;
      case ElmLine::Kind::Error:
        if (answer.error_kind == ekNone) answer.error_kind = line.error_kind;
        break;
      default:
        break;
    }
  }
  return answer;
}

std::string VisibleElmText(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "<CR>";
    } else if (c == '\n') {
      out += "<LF>";
    } else if (c == 0x07) {
      out += "<BEL>";
    } else if (c < 0x20 || c > 0x7E) {
      out += '<';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
      out += '>';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace quelbrix
