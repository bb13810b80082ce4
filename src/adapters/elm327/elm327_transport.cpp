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

bool IsFrameLine(ElmLine::Kind kind) {
  return kind == ElmLine::Kind::Frame || kind == ElmLine::Kind::Payload || kind == ElmLine::Kind::Length ||
         kind == ElmLine::Kind::Segment;
}

}  // namespace

Elm327Transport::Elm327Transport(ElmSerial& serial, Elm327Setup& setup,
                                 std::function<void(const uint8_t*, bool)> frame_tap)
    : serial_(serial), setup_(setup), frame_tap_(std::move(frame_tap)) {}

void Elm327Transport::Begin(uint32_t request_id, uint32_t reply_id, uint32_t line_baud) {
  request_id_ = request_id;
  reply_id_ = reply_id;
  line_baud_ = line_baud != 0 ? line_baud : 38400;
  reassembly_.SetReplyId(reply_id);
  reassembly_.Reset();
  late_.clear();
  answer_open_ = false;
  monitoring_ = false;
  reply_in_answer_ = false;
  count_digit_ = true;
  can_monitor_ = true;
  repeated_ = false;
  said_headerless_ = false;
  said_monitor_lost_ = false;
  said_flow_control_lost_ = false;
  flow_control_due_ = false;
  flow_control_line_ = false;
  block_left_ = 0;
  error_kind_ = ekNone;
  echo_.clear();
}

uint8_t Elm327Transport::SeparationForLine(uint32_t baud) {
  // A frame line with its header, CR and LF: 21 characters of 10 bits.
  constexpr uint32_t kLineBits = 21 * 10;
  // Twice the line's time: the interface has its own work between frames.
  constexpr uint32_t kMargin = 2;
  // However fast the line, the interface's own work between frames wants
  // some time too.
  constexpr uint32_t kLeastMs = 10;
  const uint32_t ms = (kMargin * kLineBits * 1000 + baud - 1) / std::max<uint32_t>(baud, 1);
  return static_cast<uint8_t>(std::clamp<uint32_t>(ms, kLeastMs, 0x7F));
}

void Elm327Transport::NoteOnce(bool& said, const std::string& text) {
  if (said) return;
  said = true;
  serial_.Note(text);
}

ElmLine Elm327Transport::Classify(const std::string& text) {
  ElmLine line = ClassifyElmLine(text, echo_);
  if (HostFlowControl() && (line.kind == ElmLine::Kind::Payload || line.kind == ElmLine::Kind::Other) &&
      ParseBareElmFrame(text, reply_id_, line)) {
    NoteOnce(said_headerless_, "ELM327: the interface shows frames without their identifier; they are read as " +
                                   ElmId(reply_id_) + "'s, the one identifier its filter lets through");
  }
  return line;
}

void Elm327Transport::Tap(const ElmLine& frame, bool transmitted) {
  if (!frame_tap_) return;
  uint8_t image[kCanImageSize] = {0, 0, static_cast<uint8_t>(frame.id >> 8), static_cast<uint8_t>(frame.id & 0xFF)};
  std::memcpy(image + 4, frame.data, frame.size);
  frame_tap_(image, transmitted);
}

void Elm327Transport::TapRequest() {
  ElmLine frame;
  frame.id = request_id_ & 0x7FF;
  frame.size = 8;
  frame.data[0] = static_cast<uint8_t>(request_.size());
  std::memcpy(frame.data + 1, request_.data(), request_.size());
  Tap(frame, true);
}

bool Elm327Transport::Refuse(const std::string& why) {
  serial_.Note("ELM327: request not sent: " + why);
  error_kind_ = ekElmRequestRefused;
  return false;
}

Elm327Transport::Got Elm327Transport::Collect(const ElmLine& line) {
  ElmReassembly::Step step = ElmReassembly::Step::Ignored;
  if (line.kind == ElmLine::Kind::Frame) {
    Tap(line, false);
    step = reassembly_.Feed(line);
  } else {
    // Without headers the frames cannot be shown as they were on the bus.
    NoteOnce(said_headerless_,
             "ELM327: the interface sends replies without headers; they are read so, and the frame log lacks "
             "them");
    step = reassembly_.FeedHeaderless(line);
  }
  if (step == ElmReassembly::Step::Complete) return Got::Message;
  if (step == ElmReassembly::Step::Failed) return Got::Failed;
  const bool first_frame = line.kind == ElmLine::Kind::Length ||
                           (line.kind == ElmLine::Kind::Frame && line.size > 0 && (line.data[0] >> 4) == 1);
  if (HostFlowControl()) {
    // The meter waits for the host after its first frame and after each
    // block of consecutive frames.
    if (step == ElmReassembly::Step::Progress && line.kind == ElmLine::Kind::Frame) {
      if (first_frame || (block_left_ > 0 && --block_left_ == 0)) flow_control_due_ = true;
    }
    return Got::Nothing;
  }
  if (monitoring_ && step == ElmReassembly::Step::Progress && first_frame) {
    NoteOnce(said_monitor_lost_,
             "ELM327: a segmented reply came after the interface's prompt; a monitoring interface sends no flow "
             "control, so its rest does not come");
  }
  return Got::Nothing;
}

bool Elm327Transport::EndAnswer(bool at_once) {
  if (!answer_open_ && !monitoring_) return true;
  // Monitoring ends only when broken off; an answer with its prompt, which
  // without the count digit comes only after the interface's time-out.
  const bool break_off = monitoring_ || (at_once && !count_digit_);
  if (break_off && !serial_.Interrupt()) return false;
  // An interface that honours the count digit prompts as soon as the
  // reply is in; one that does not (or has no digit) listens on for its
  // whole time-out after it, which nothing here waits for: broken off.
  uint32_t limit = break_off || at_once ? kStopTimeoutMs : reply_in_answer_ ? kAfterReplyPromptMs : kPromptTimeoutMs;
  ElmToken token;
  for (int round = 0; round < 2; ++round) {
    const uint32_t since = serial_.clock().TickMs();
    while (answer_open_ || monitoring_) {
      const uint32_t elapsed = serial_.clock().TickMs() - since;
      if (elapsed >= limit) break;
      const ElmSerial::Result result = serial_.Next(token, limit - elapsed);
      if (result == ElmSerial::Result::Failed) return false;
      if (result != ElmSerial::Result::Token) continue;
      if (token.kind == ElmToken::Kind::Prompt) {
        answer_open_ = false;
        monitoring_ = false;
      } else if (const ElmLine line = Classify(token.text); IsFrameLine(line.kind)) {
        // A reply after the host's wait: the next receive gets it.
        if (Collect(line) == Got::Message) {
          late_.emplace_back(reassembly_.image(), reassembly_.image() + reassembly_.image_length());
        }
      }
    }
    if (!answer_open_ && !monitoring_) return true;
    if (round == 0 && !serial_.Interrupt()) return false;
    limit = kStopTimeoutMs;
  }
  serial_.Note("ELM327: no prompt from the interface");
  return false;
}

bool Elm327Transport::Monitor() {
  if (!can_monitor_) return false;
  reply_in_answer_ = false;
  echo_ = "ATMA";
  flow_control_line_ = false;
  reassembly_.Reset();
  if (!serial_.Send(echo_)) return false;
  monitoring_ = true;
  return true;
}

bool Elm327Transport::Resend() {
  reassembly_.Reset();
  reply_in_answer_ = false;
  flow_control_due_ = false;
  flow_control_line_ = false;
  block_left_ = 0;
  // With the host's flow control one frame answers the request: the single
  // frame, or the first frame that the host's flow control follows.
  echo_ = payload_hex_ + (count_digit_ ? "1" : "");
  if (!serial_.Send(echo_)) return false;
  answer_open_ = true;
  TapRequest();
  return true;
}

bool Elm327Transport::SendFlowControl() {
  // The meter sends nothing more until the flow control, so the answer is
  // ended at once rather than after the interface's time-out.
  if (!EndAnswer(true)) return false;
  flow_control_due_ = false;  // one flow control answers whatever first frame came last
  if (!reassembly_.InProgress()) return true;  // the reply broke off meanwhile
  const ElmAbilities& abilities = setup_.abilities();
  ElmLine frame;
  frame.id = request_id_ & 0x7FF;
  frame.size = 8;
  frame.data[0] = 0x30;  // clear to send
  frame.data[1] = abilities.block_size;
  frame.data[2] = abilities.separation_ms;
  const uint32_t left = reassembly_.announced() - static_cast<uint32_t>(reassembly_.image_length() - 4);
  const uint32_t frames_left = (left + 6) / 7;
  const uint32_t block = abilities.block_size != 0 ? std::min<uint32_t>(abilities.block_size, frames_left)
                                                    : frames_left;
  block_left_ = abilities.block_size;
  echo_ = Hex(frame.data, frame.size);
  if (count_digit_ && block <= 0xF) echo_ += "0123456789ABCDEF"[block];
  flow_control_line_ = true;
  if (!serial_.Send(echo_)) return false;
  answer_open_ = true;
  Tap(frame, true);
  return true;
}

bool Elm327Transport::TakeLate(int32_t& length, uint8_t* buffer) {
  if (late_.empty()) return false;
  const std::vector<uint8_t>& message = late_.front();
  std::memcpy(buffer, message.data(), message.size());
  length = static_cast<int32_t>(message.size());
  late_.pop_front();
  return true;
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
  if (!EndAnswer()) {
    error_kind_ = ekNoDevice;
    return false;
  }
  request_.assign(image + 4, image + 4 + payload);
  if (HostFlowControl()) {
    // The interface sends the line as it is: the single frame, padded.
    uint8_t frame[8] = {static_cast<uint8_t>(payload)};
    std::memcpy(frame + 1, request_.data(), payload);
    payload_hex_ = Hex(frame, sizeof frame);
  } else {
    payload_hex_ = Hex(image + 4, payload);
  }
  repeated_ = false;
  if (!Resend()) {
    error_kind_ = ekNoDevice;
    return false;
  }
  return true;
}

bool Elm327Transport::IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) {
  const bool got = Receive(length, buffer, first_frame_timeout);
  if (!got && reassembly_.InProgress() && setup_.abilities().flow_control_lost) {
    NoteOnce(said_flow_control_lost_,
             "ELM327: a segmented reply broke off after its first frame: this interface can neither set the "
             "flow control's header (ATFCSH) nor let the host send it (ATCAF0)");
  }
  return got;
}

bool Elm327Transport::Receive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) {
  length = 0;
  error_kind_ = ekNone;
  if (TakeLate(length, buffer)) return true;
  // Only frames of the reply restart the wait for the next; the reply as a
  // whole keeps the deadline its first first frame set.
  uint32_t since = serial_.clock().TickMs();
  uint32_t limit = first_frame_timeout;
  bool segmented = false;
  uint32_t reply_since = 0;
  uint32_t reply_limit = 0;
  ElmToken token;
  // The interface stopped listening before the scan did: listen on.
  if (!answer_open_ && !monitoring_ && !Monitor()) return false;
  for (;;) {
    const uint32_t now = serial_.clock().TickMs();
    uint32_t left = now - since >= limit ? 0 : limit - (now - since);
    if (segmented) left = std::min(left, now - reply_since >= reply_limit ? 0 : reply_limit - (now - reply_since));
    if (left == 0) return false;  // a plain time-out: the answer may still come
    const ElmSerial::Result result = serial_.Next(token, left);
    if (result == ElmSerial::Result::TimedOut) continue;
    if (result != ElmSerial::Result::Token) {
      answer_open_ = false;
      monitoring_ = false;
      error_kind_ = ekNoDevice;
      return false;
    }
    if (token.kind == ElmToken::Kind::Prompt) {
      // The interface stopped listening (its one reply came, or monitoring
      // ended): listen on for the time the scan still waits.
      answer_open_ = false;
      monitoring_ = false;
      if (!Monitor()) return false;
      continue;
    }
    const ElmLine line = Classify(token.text);
    if (IsFrameLine(line.kind)) {
      switch (Collect(line)) {
        case Got::Message:
          reply_in_answer_ = true;
          std::memcpy(buffer, reassembly_.image(), static_cast<size_t>(reassembly_.image_length()));
          length = reassembly_.image_length();
          return true;
        case Got::Failed:
          return false;
        case Got::Nothing:
          if (reassembly_.InProgress()) {
            since = serial_.clock().TickMs();
            limit = kNextFrameTimeoutMs;
            if (!segmented) {  // the first first frame: only it sets the reply's deadline
              segmented = true;
              reply_since = since;
              reply_limit = ReplyTimeoutMs(reassembly_.announced());
            }
          }
          if (flow_control_due_) {
            if (!SendFlowControl()) {
              error_kind_ = ekNoDevice;
              return false;
            }
            since = serial_.clock().TickMs();  // the next frame comes after the flow control
            if (TakeLate(length, buffer)) return true;
          }
          break;
      }
      continue;
    }
    switch (line.kind) {
      case ElmLine::Kind::NoData:
        return false;  // nothing came within the interface's time-out
      case ElmLine::Kind::Refused:
        if (monitoring_) {
          can_monitor_ = false;
          monitoring_ = false;
          answer_open_ = true;  // its prompt follows
          serial_.Note("ELM327: ATMA refused (?): a reply after the interface's prompt is not heard");
          return false;
        }
        if (count_digit_ && !flow_control_line_) {
          // Older than v1.3: the digit is not understood, nothing went out.
          count_digit_ = false;
          serial_.Note("ELM327: ? to " + echo_ +
                       ": the interface takes no reply count; requests go without it");
          if (!EndAnswer() || !Resend()) {
            error_kind_ = ekNoDevice;
            return false;
          }
          since = serial_.clock().TickMs();
          continue;
        }
        serial_.Note("ELM327: ? to " + echo_);
        error_kind_ = ekElmRefused;
        return false;
      case ElmLine::Kind::Error:
        if (line.error_kind == ekElmBufferFull && !repeated_ && !monitoring_) {
          const uint8_t separation = SeparationForLine(line_baud_);
          if (EndAnswer() && setup_.abilities().separation_ms < separation &&
              setup_.SetSeparationTime(separation)) {
            serial_.Note("ELM327: BUFFER FULL: the request goes again with a separation time of " +
                         std::to_string(separation) + " ms");
            repeated_ = true;
            if (!Resend()) {
              error_kind_ = ekNoDevice;
              return false;
            }
            since = serial_.clock().TickMs();
            limit = first_frame_timeout;
            segmented = false;
            continue;
          }
        }
        serial_.Note("ELM327: " + token.text);
        error_kind_ = line.error_kind;
        return false;
      default:
        break;  // echo, blank, SEARCHING... and the like
    }
  }
}

}  // namespace quelbrix
