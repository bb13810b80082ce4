#include "adapters/elm327/elm327_reply_reader.h"

#include <algorithm>
#include <cstring>

#include "adapters/elm327/elm327_answer.h"
#include "base/error_kind.h"
#include "scan/kwp_reply.h"

namespace quelbrix {
namespace {

int HexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// "763" and 1 to 8 whole bytes.
bool HeaderFrame(std::string_view digits, ElmFrame& frame) {
  if (digits.size() < 5 || digits.size() % 2 == 0) return false;
  frame.id = static_cast<uint32_t>(HexDigit(digits[0]) << 8 | HexDigit(digits[1]) << 4 | HexDigit(digits[2]));
  return frame.id <= 0x7FF && ElmHexBytes(digits.substr(3), 8, frame.data, frame.size);
}

}  // namespace

void ElmReplyReader::Begin(uint32_t reply_id, bool whole_frames) {
  reply_id_ = reply_id & 0x7FF;
  whole_frames_ = whole_frames;
  form_ = Form::Unknown;
  Drop();
  frames_.clear();
}

void ElmReplyReader::Drop() {
  announced_ = 0;
  received_ = 0;
  next_sn_ = 0;
  tentative_ = false;
  held_.clear();
}

std::vector<ElmFrame> ElmReplyReader::TakeFrames() {
  std::vector<ElmFrame> out;
  out.swap(frames_);
  return out;
}

void ElmReplyReader::KeepHeld() {
  frames_.insert(frames_.end(), held_.begin(), held_.end());
  held_.clear();
}

void ElmReplyReader::Start() {
  Drop();
  image_[0] = 0x00;
  image_[1] = 0x00;
  image_[2] = static_cast<uint8_t>(reply_id_ >> 8);
  image_[3] = static_cast<uint8_t>(reply_id_ & 0xFF);
}

bool ElmReplyReader::FitsPci(const ElmFrame& frame) const {
  if (frame.size == 0) return false;
  const uint8_t pci = frame.data[0];
  switch (pci >> 4) {
    case 0x0: {
      const uint8_t length = pci & 0x0F;
      return length >= 1 && length <= 7 && (frame.size == 8 || frame.size == length + 1);
    }
    case 0x1:
      return frame.size == 8;
    case 0x2: {
      if (!InProgress()) return true;  // starts nothing: passed over as such
      const uint16_t left = static_cast<uint16_t>(announced_ - received_);
      return frame.size == 8 || (left < 7 && frame.size == left + 1);
    }
    default:
      return true;  // flow control and the rest: no part of a reply either way
  }
}

ElmReplyReader::Result ElmReplyReader::Append(const uint8_t* data, uint8_t size) {
  const uint16_t carried = static_cast<uint16_t>(std::min<int>(size, announced_ - received_));
  std::memcpy(image_.data() + 4 + received_, data, carried);
  received_ = static_cast<uint16_t>(received_ + carried);
  next_sn_ = static_cast<uint8_t>((next_sn_ + 1) & 0x0F);
  if (received_ < announced_) return {Step::Progress};
  announced_ = 0;
  return {Step::Complete};
}

ElmReplyReader::Result ElmReplyReader::Feed(const ElmFrame& frame) {
  const uint8_t* d = frame.data;
  switch (d[0] >> 4) {
    case 0x0: {  // single frame: a new message replaces one in progress
      const uint8_t length = d[0] & 0x0F;
      Start();
      std::memcpy(image_.data() + 4, d + 1, length);
      received_ = length;
      return {Step::Complete};
    }
    case 0x1: {  // first frame
      const uint16_t length = static_cast<uint16_t>((d[0] & 0x0F) << 8 | d[1]);
      if (length < 8) return {Step::Passed};
      if (length > kMaxPayload) {
        Drop();
        return {Step::Broken};
      }
      Start();
      std::memcpy(image_.data() + 4, d + 2, 6);
      received_ = 6;
      announced_ = length;
      next_sn_ = 1;
      Result result{Step::Progress};
      result.first_frame = true;
      return result;
    }
    case 0x2:  // consecutive frame
      if (!InProgress()) return {Step::Passed};
      if ((d[0] & 0x0F) != next_sn_) {
        Drop();
        return {Step::Broken};
      }
      return Append(d + 1, static_cast<uint8_t>(frame.size - 1));
    default:
      return {Step::Passed};  // flow control: not part of a reply
  }
}

ElmReplyReader::Result ElmReplyReader::FeedPayload(const uint8_t* data, uint8_t size) {
  if (size > 7) return {Step::Passed};
  Start();
  std::memcpy(image_.data() + 4, data, size);
  received_ = size;
  return {Step::Complete};
}

ElmReplyReader::Result ElmReplyReader::FeedLength(uint16_t length) {
  if (length < 8) return {Step::Passed};
  if (length > kMaxPayload) {
    Drop();
    return {Step::Broken};
  }
  Start();
  announced_ = length;
  next_sn_ = 0;
  Result result{Step::Progress};
  result.first_frame = true;
  return result;
}

ElmReplyReader::Result ElmReplyReader::FeedSegment(uint8_t index, const uint8_t* data, uint8_t size) {
  if (!InProgress()) return {Step::Passed};
  // The first line carries what a first frame carries (6 bytes), each other
  // one a consecutive frame's 7, the last what is left.
  const uint16_t left = static_cast<uint16_t>(announced_ - received_);
  const uint8_t whole = index == 0 && received_ == 0 ? 6 : 7;
  if (size > whole || (left > size && size != whole) || (received_ == 0 && size != whole)) return {Step::Passed};
  if (index != next_sn_) {
    Drop();
    return {Step::Broken};
  }
  return Append(data, size);
}

ElmReplyReader::Result ElmReplyReader::Settle(Result result, std::span<const uint8_t> request) {
  if (result.step != Step::Complete || !tentative_) return result;
  tentative_ = false;
  uint8_t request_image[4 + 8] = {};
  const size_t size = std::min<size_t>(request.size(), 8);
  if (size != 0) std::memcpy(request_image + 4, request.data(), size);
  if (ClassifyReply(request_image, static_cast<int32_t>(4 + size), image_.data(), image_length(), image_.data()) ==
      ReplyKind::Foreign) {
    held_.clear();
    received_ = 0;
    return {Step::Passed};
  }
  form_ = Form::Headerless;
  frames_.insert(frames_.end(), held_.begin(), held_.end());
  held_.clear();
  result.decided = true;
  return result;
}

ElmReplyReader::Result ElmReplyReader::Read(const ElmLine& line, std::span<const uint8_t> request) {
  if (line.kind != ElmLine::Kind::Hex && line.kind != ElmLine::Kind::Segment) return {Step::NotAFrame};
  const std::string_view digits = line.digits;
  ElmFrame frame;
  if (line.kind == ElmLine::Kind::Hex && HeaderFrame(digits, frame)) {
    if (frame.id != reply_id_) {
      Result result{Step::Passed};
      result.other_sender = true;
      return result;
    }
    if (!FitsPci(frame)) return {Step::Passed};
    if (tentative_) Drop();  // a header line: what came without one was noise
    form_ = Form::Headers;
    const Result result = Feed(frame);
    if (result.step == Step::Progress || result.step == Step::Complete) frames_.push_back(frame);
    return result;
  }
  // Without headers: never after a header line of the meter's, never while
  // monitoring.
  if (form_ == Form::Headers || request.empty()) return {Step::Passed};
  Result result;
  if (line.kind == ElmLine::Kind::Segment) {
    if (whole_frames_) return {Step::Passed};
    uint8_t data[8];
    uint8_t size = 0;
    if (!ElmHexBytes(digits, 7, data, size)) return {Step::Passed};
    result = FeedSegment(line.index, data, size);
  } else if (digits.size() == 3 && !whole_frames_) {
    const uint16_t length =
        static_cast<uint16_t>(HexDigit(digits[0]) << 8 | HexDigit(digits[1]) << 4 | HexDigit(digits[2]));
    result = FeedLength(length);
    if (result.step == Step::Progress) tentative_ = form_ != Form::Headerless;
  } else if (whole_frames_) {
    frame.id = reply_id_;
    if (!ElmHexBytes(digits, 8, frame.data, frame.size) || !FitsPci(frame)) return {Step::Passed};
    const bool begins = (frame.data[0] >> 4) <= 1;
    result = Feed(frame);
    if (begins && (result.step == Step::Progress || result.step == Step::Complete)) {
      tentative_ = form_ != Form::Headerless;
    }
    if (result.step == Step::Progress || result.step == Step::Complete) {
      (tentative_ ? held_ : frames_).push_back(frame);
    }
  } else {
    uint8_t data[8];
    uint8_t size = 0;
    if (!ElmHexBytes(digits, 7, data, size)) return {Step::Passed};
    result = FeedPayload(data, size);
    if (result.step == Step::Complete) tentative_ = form_ != Form::Headerless;
  }
  return Settle(result, request);
}

ElmAnswer ParseElmAnswer(std::string_view text, std::string_view echo, std::span<const uint8_t> request,
                         ElmReplyReader& reader) {
  ElmAnswer answer;
  ElmLineSplitter splitter;
  std::vector<ElmToken> tokens;
  splitter.Push(reinterpret_cast<const uint8_t*>(text.data()), text.size(), tokens);
  for (const ElmToken& token : tokens) {
    if (token.kind == ElmToken::Kind::Prompt) {
      answer.prompt = true;
      break;  // the answer ends here
    }
    const ElmLine line = ClassifyElmLine(token.text, echo);
    const ElmReplyReader::Result read = reader.Read(line, request);
    switch (read.step) {
      case ElmReplyReader::Step::Complete:
        answer.messages.emplace_back(reader.image(), reader.image() + reader.image_length());
        continue;
      case ElmReplyReader::Step::Broken:
        answer.broken = true;
        continue;
      case ElmReplyReader::Step::Passed:
        ++answer.passed;
        continue;
      case ElmReplyReader::Step::Progress:
        continue;
      case ElmReplyReader::Step::NotAFrame:
        break;
    }
    switch (line.kind) {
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

}  // namespace quelbrix
