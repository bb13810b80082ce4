#include "adapters/elm327/elm327_transport.h"

#include <algorithm>
#include <cstring>

#include "base/error_kind.h"
#include "can/can_channel.h"

namespace quelbrix {
namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

Elm327Transport::Elm327Transport(ElmSerial& serial, std::function<void(const uint8_t*, bool)> frame_tap)
    : serial_(serial), frame_tap_(std::move(frame_tap)) {}

void Elm327Transport::Begin(uint32_t request_id, uint32_t reply_id) {
  request_id_ = request_id;
  reassembly_.SetReplyId(reply_id);
  reassembly_.Reset();
  answer_open_ = false;
  error_kind_ = ekNone;
  command_.clear();
}

void Elm327Transport::Tap(const ElmLine& frame, bool transmitted) {
  if (!frame_tap_) return;
  uint8_t image[kCanImageSize] = {0, 0, static_cast<uint8_t>(frame.id >> 8), static_cast<uint8_t>(frame.id & 0xFF)};
  std::memcpy(image + 4, frame.data, frame.size);
  frame_tap_(image, transmitted);
}

bool Elm327Transport::Refuse(const std::string& why) {
  serial_.Note("ELM327: request not sent: " + why);
  error_kind_ = ekElmRequestRefused;
  return false;
}

bool Elm327Transport::AwaitPrompt() {
  ElmToken token;
  for (uint32_t limit : {kPromptTimeoutMs, kStopTimeoutMs}) {
    const uint32_t since = serial_.clock().TickMs();
    while (answer_open_) {
      const uint32_t elapsed = serial_.clock().TickMs() - since;
      if (elapsed >= limit) break;
      const ElmSerial::Result result = serial_.Next(token, limit - elapsed);
      if (result == ElmSerial::Result::Failed) return false;
      if (result != ElmSerial::Result::Token) continue;
      if (token.kind == ElmToken::Kind::Prompt) {
        answer_open_ = false;
      } else if (const ElmLine line = ClassifyElmLine(token.text, command_); line.kind == ElmLine::Kind::Frame) {
        Tap(line, false);  // a reply nobody waits for any more: the frame log still shows it
      }
    }
    if (!answer_open_) return true;
    if (limit == kPromptTimeoutMs && !serial_.Interrupt()) return false;
  }
  serial_.Note("ELM327: no prompt from the interface");
  return false;
}

bool Elm327Transport::IsoTpSend(uint16_t length, const uint8_t* image) {
  error_kind_ = ekNone;
  if (length < 5) return Refuse("no payload");
  const uint32_t id = static_cast<uint32_t>(image[0]) << 24 | static_cast<uint32_t>(image[1]) << 16 |
                      static_cast<uint32_t>(image[2]) << 8 | image[3];
  if (id != request_id_) {
    const uint8_t header[2] = {static_cast<uint8_t>(request_id_ >> 8), static_cast<uint8_t>(request_id_)};
    return Refuse("identifier " + Hex(image, 4) + ", the interface sends to " + Hex(header, 2).substr(1));
  }
  const uint16_t payload = static_cast<uint16_t>(length - 4);
  if (payload > kMaxSingleFrame) {
    return Refuse(std::to_string(payload) + " bytes, one frame carries at most 7");
  }
  if (!AwaitPrompt()) {
    error_kind_ = ekNoDevice;
    return false;
  }
  // The payload, then the count digit: one reply expected.
  command_ = Hex(image + 4, payload) + "1";
  reassembly_.Reset();
  if (!serial_.Send(command_)) {
    error_kind_ = ekNoDevice;
    return false;
  }
  answer_open_ = true;
  ElmLine frame;
  frame.id = request_id_ & 0x7FF;
  frame.size = 8;
  frame.data[0] = static_cast<uint8_t>(payload);
  std::memcpy(frame.data + 1, image + 4, payload);
  Tap(frame, true);
  return true;
}

bool Elm327Transport::IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) {
  length = 0;
  error_kind_ = ekNone;
  // Only frames of the reply restart the wait for the next; the reply as a
  // whole keeps the deadline its first first frame set.
  uint32_t since = serial_.clock().TickMs();
  uint32_t limit = first_frame_timeout;
  bool segmented = false;
  uint32_t reply_since = 0;
  uint32_t reply_limit = 0;
  ElmToken token;
  while (answer_open_) {
    const uint32_t now = serial_.clock().TickMs();
    uint32_t left = now - since >= limit ? 0 : limit - (now - since);
    if (segmented) left = std::min(left, now - reply_since >= reply_limit ? 0 : reply_limit - (now - reply_since));
    if (left == 0) return false;  // a plain time-out: the answer may still come
    const ElmSerial::Result result = serial_.Next(token, left);
    if (result == ElmSerial::Result::TimedOut) continue;
    if (result == ElmSerial::Result::Failed) {
      answer_open_ = false;
      error_kind_ = ekNoDevice;
      return false;
    }
    if (token.kind == ElmToken::Kind::Prompt) {
      answer_open_ = false;  // the interface stopped listening: no (more) reply
      return false;
    }
    const ElmLine line = ClassifyElmLine(token.text, command_);
    switch (line.kind) {
      case ElmLine::Kind::Frame:
        Tap(line, false);
        switch (reassembly_.Feed(line)) {
          case ElmReassembly::Step::Complete:
            std::memcpy(buffer, reassembly_.image(), static_cast<size_t>(reassembly_.image_length()));
            length = reassembly_.image_length();
            return true;
          case ElmReassembly::Step::Progress:
            since = serial_.clock().TickMs();
            limit = kNextFrameTimeoutMs;
            if (!segmented) {  // the first first frame: only it sets the reply's deadline
              segmented = true;
              reply_since = since;
              reply_limit = ReplyTimeoutMs(reassembly_.announced());
            }
            break;
          case ElmReassembly::Step::Failed:
            return false;
          case ElmReassembly::Step::Ignored:
            break;
        }
        break;
      case ElmLine::Kind::NoData:
        return false;  // nothing came within the interface's time-out
      case ElmLine::Kind::Refused:
        serial_.Note("ELM327: ? to " + command_);
        error_kind_ = ekElmRefused;
        return false;
      case ElmLine::Kind::Error:
        serial_.Note("ELM327: " + token.text);
        error_kind_ = line.error_kind;
        return false;
      default:
        break;  // echo, blank, SEARCHING... and the like
    }
  }
  return false;
}

}  // namespace quelbrix
