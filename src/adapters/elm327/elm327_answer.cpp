#include "adapters/elm327/elm327_answer.h"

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

bool AllHex(std::string_view text) {
  for (char c : text) {
    if (HexValue(c) < 0) return false;
  }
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
  } else if (!packed.empty() && AllHex(packed)) {
    out.kind = ElmLine::Kind::Hex;
    out.digits = packed;
  } else if (packed.size() >= 3 && packed[1] == ':' && HexValue(packed[0]) >= 0 && AllHex(packed.substr(2))) {
    out.kind = ElmLine::Kind::Segment;
    out.index = static_cast<uint8_t>(HexValue(packed[0]));
    out.digits = packed.substr(2);
  } else {
    out.kind = ElmLine::Kind::Other;
  }
  return out;
}

bool ElmHexBytes(std::string_view digits, size_t most, uint8_t* out, uint8_t& size) {
  if (digits.empty() || digits.size() % 2 != 0 || digits.size() / 2 > most) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = HexValue(digits[i]);
    const int low = HexValue(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  size = static_cast<uint8_t>(digits.size() / 2);
  return true;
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
