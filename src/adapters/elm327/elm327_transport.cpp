#include "adapters/elm327/elm327_transport.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "base/error_kind.h"
#include "can/can_channel.h"
#include "scan/kwp_reply.h"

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

// Whether the message image answers the request with this payload (its
// final answer or a busy one, not a response pending).
bool Answers(const std::vector<uint8_t>& request, const uint8_t* image, int32_t length) {
  if (request.empty()) return false;
  std::vector<uint8_t> request_image(4, 0);
  request_image.insert(request_image.end(), request.begin(), request.end());
  const ReplyKind kind =
      ClassifyReply(request_image.data(), static_cast<int32_t>(request_image.size()), image, length, image);
  return kind == ReplyKind::Final || kind == ReplyKind::Busy;
}

bool IsPending(const uint8_t* image, int32_t length) {
  return length >= 7 && image[4] == kNegativeReply && image[6] == kNrcResponsePending;
}

}  // namespace

Elm327Transport::Elm327Transport(ElmSerial& serial, Elm327Setup& setup,
                                 std::function<void(const uint8_t*, bool, uint8_t)> frame_tap)
    : serial_(serial), setup_(setup), frame_tap_(std::move(frame_tap)) {}

void Elm327Transport::Begin(uint32_t request_id, uint32_t reply_id, uint32_t line_baud) {
  request_id_ = request_id;
  reply_id_ = reply_id;
  line_baud_ = line_baud != 0 ? line_baud : 38400;
  reader_.Begin(reply_id, HostFlowControl());
  late_.clear();
  answer_open_ = false;
  monitoring_ = false;
  lines_in_answer_ = 0;
  replies_in_answer_ = 0;
  replies_asked_ = 0;
  answered_ = false;
  owed_.clear();
  count_digit_ = true;
  count_ignored_ = false;
  can_monitor_ = true;
  repeated_ = false;
  said_headerless_ = false;
  said_monitor_lost_ = false;
  said_monitor_headerless_ = false;
  said_flow_control_lost_ = false;
  said_other_sender_ = false;
  said_noise_ = false;
  said_stopped_ = false;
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

void Elm327Transport::Tap(const ElmFrame& frame, bool transmitted) {
  if (!frame_tap_) return;
  uint8_t image[kCanImageSize] = {0, 0, static_cast<uint8_t>(frame.id >> 8), static_cast<uint8_t>(frame.id & 0xFF)};
  std::memcpy(image + 4, frame.data, frame.size);
  // A received frame as long as the interface showed it (a meter that does
  // not pad sends 763 02 50 C0); the host's written with eight, as ever.
  frame_tap_(image, transmitted, transmitted ? uint8_t{8} : frame.size);
}

void Elm327Transport::TapRequest() {
  ElmFrame frame;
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

void Elm327Transport::Answered(const uint8_t* image, int32_t length) {
  if (!IsPending(image, length)) ++replies_in_answer_;
  if (Answers(owed_, image, length)) owed_.clear();
  if (Answers(request_, image, length)) answered_ = true;
}

void Elm327Transport::Ended() {
  // The reply this request did not get is owed: the next request asks for
  // it too. One that is still owed from before is given up.
  if (answer_open_ && count_digit_ && !HostFlowControl()) {
    if (answered_) {
      owed_.clear();
    } else {
      owed_ = request_;
    }
  }
  answer_open_ = false;
  monitoring_ = false;
  serial_.AnswerEnded();
}

Elm327Transport::Got Elm327Transport::Collect(const ElmLine& line, const std::string& text) {
  const ElmReplyReader::Result read =
      reader_.Read(line, monitoring_ ? std::span<const uint8_t>() : std::span<const uint8_t>(request_));
  for (const ElmFrame& frame : reader_.TakeFrames()) Tap(frame, false);
  switch (read.step) {
    case ElmReplyReader::Step::Complete:
      if (read.decided) {
        NoteOnce(said_headerless_,
                 HostFlowControl()
                     ? "ELM327: the interface shows frames without their identifier; they are read as " +
                           ElmId(reply_id_) + "'s, the one identifier its filter lets through"
                     : std::string("ELM327: the interface sends replies without headers; they are read so, and the "
                                   "frame log lacks them"));
      }
      Answered(reader_.image(), reader_.image_length());
      return Got::Message;
    case ElmReplyReader::Step::Broken:
      return Got::Failed;
    case ElmReplyReader::Step::Passed:
      if (read.other_sender) {
        NoteOnce(said_other_sender_, "ELM327: frames of other identifiers are passed over, the first: " +
                                         VisibleElmText(text));
      } else {
        NoteOnce(said_noise_, "ELM327: a line that is no frame of " + ElmId(reply_id_) +
                                  "'s is passed over: " + VisibleElmText(text));
      }
      return Got::Nothing;
    case ElmReplyReader::Step::Progress:
      if (HostFlowControl()) {
        // The meter waits for the host after its first frame and after each
        // block of consecutive frames.
        if (read.first_frame || (block_left_ > 0 && --block_left_ == 0)) flow_control_due_ = true;
      } else if (monitoring_ && read.first_frame) {
        NoteOnce(said_monitor_lost_,
                 "ELM327: a segmented reply came after the interface's prompt; a monitoring interface sends no "
                 "flow control, so its rest does not come");
      }
      return Got::Nothing;
    case ElmReplyReader::Step::NotAFrame:
      break;
  }
  return Got::Nothing;
}

bool Elm327Transport::AwaitPrompt(uint32_t limit, bool interrupted) {
  const uint32_t since = serial_.clock().TickMs();
  ElmToken token;
  while (answer_open_ || monitoring_) {
    const uint32_t elapsed = serial_.clock().TickMs() - since;
    if (elapsed >= limit) return false;
    const ElmSerial::Result result = serial_.Next(token, limit - elapsed);
    if (result == ElmSerial::Result::Failed) return false;
    if (result != ElmSerial::Result::Token) continue;
    if (token.kind == ElmToken::Kind::Prompt) {
      if (lines_in_answer_ == 0 && !interrupted) {
        serial_.StrayPrompt();  // an earlier answer's: this one has said nothing yet
        continue;
      }
      Ended();
      return true;
    }
    const ElmLine line = ClassifyElmLine(token.text, echo_);
    if (line.kind == ElmLine::Kind::Empty || line.kind == ElmLine::Kind::Echo) continue;
    ++lines_in_answer_;
    // A reply after the host's wait: the next receive gets it.
    if (Collect(line, token.text) == Got::Message) {
      late_.emplace_back(reader_.image(), reader_.image() + reader_.image_length());
    }
  }
  return true;
}

bool Elm327Transport::EndAnswer(bool at_once) {
  if (!answer_open_ && !monitoring_) return true;
  bool interrupted = false;
  uint32_t limit = kPromptTimeoutMs;
  bool learn_ignored = false;  // no prompt now would show the count digit ignored
  if (monitoring_) {
    // Monitoring ends only when broken off.
    interrupted = true;
    limit = kStopTimeoutMs;
  } else if (at_once) {
    // The host's flow control: the first frame (or a block) is all the
    // line asked for.
    interrupted = !count_digit_ || count_ignored_;
    limit = interrupted ? kPromptTimeoutMs : kStopTimeoutMs;
  } else if (replies_asked_ != 0 && replies_in_answer_ >= replies_asked_ && !count_ignored_) {
    // An interface that honours the count digit prompts as soon as the
    // replies are in.
    limit = kAfterReplyPromptMs;
    learn_ignored = true;
  } else if (answered_ && owed_.empty() && (replies_asked_ == 0 || count_ignored_)) {
    // No digit, or one ignored: the interface listens on for its whole
    // time-out after the reply, which nothing here waits for.
    interrupted = true;
  }
  if (interrupted && !serial_.Interrupt()) return false;
  if (AwaitPrompt(limit, interrupted)) return true;
  if (!interrupted) {
    if (learn_ignored && !count_ignored_) {
      count_ignored_ = true;
      serial_.Note("ELM327: the interface does not prompt once the replies asked for are in; its answers are "
                   "broken off from now on");
    }
    if (!serial_.Interrupt()) return false;
    if (AwaitPrompt(kPromptTimeoutMs, true)) return true;
  }
  serial_.Note("ELM327: no prompt from the interface");
  return false;
}

bool Elm327Transport::ListenOn(bool& listened) {
  if (listened || !can_monitor_) return false;
  if (reader_.form() == ElmReplyReader::Form::Headerless) {
    NoteOnce(said_monitor_headerless_,
             "ELM327: the interface shows no headers, so while monitoring the meter's frames cannot be told from "
             "other senders'; a reply after the interface's prompt is not heard");
    return false;
  }
  listened = true;
  echo_ = "ATMA";
  flow_control_line_ = false;
  reader_.Drop();
  lines_in_answer_ = 0;
  replies_in_answer_ = 0;
  replies_asked_ = 0;
  if (!serial_.Send(echo_)) return false;
  monitoring_ = true;
  return true;
}

void Elm327Transport::MonitoringRefused(const std::string& why) {
  can_monitor_ = false;
  serial_.Note("ELM327: ATMA " + why + ": a reply after the interface's prompt is not heard");
  AwaitPrompt(kStopTimeoutMs, true);
  monitoring_ = false;
}

bool Elm327Transport::Resend() {
  reader_.Drop();
  lines_in_answer_ = 0;
  replies_in_answer_ = 0;
  flow_control_due_ = false;
  flow_control_line_ = false;
  block_left_ = 0;
  // With the host's flow control one frame answers the request: the single
  // frame, or the first frame that the host's flow control follows.
  // A reply still owed is asked for too; not when this is that request
  // again, whose one reply cannot be told from the other.
  const bool owed = !HostFlowControl() && !owed_.empty() && owed_ != request_;
  replies_asked_ = !count_digit_ ? 0 : owed ? 2 : 1;
  echo_ = payload_hex_ + (count_digit_ ? std::string(1, static_cast<char>('0' + replies_asked_)) : "");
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
  if (!reader_.InProgress()) return true;  // the reply broke off meanwhile
  reader_.KeepHeld();
  for (const ElmFrame& held : reader_.TakeFrames()) Tap(held, false);
  const ElmAbilities& abilities = setup_.abilities();
  ElmFrame frame;
  frame.id = request_id_ & 0x7FF;
  frame.size = 8;
  frame.data[0] = 0x30;  // clear to send
  frame.data[1] = abilities.block_size;
  frame.data[2] = abilities.separation_ms;
  const uint32_t left = reader_.announced() - reader_.received();
  const uint32_t frames_left = (left + 6) / 7;
  const uint32_t block = abilities.block_size != 0 ? std::min<uint32_t>(abilities.block_size, frames_left)
                                                    : frames_left;
  block_left_ = abilities.block_size;
  echo_ = Hex(frame.data, frame.size);
  replies_asked_ = 0;
  if (count_digit_ && block <= 0xF) {
    echo_ += "0123456789ABCDEF"[block];
    replies_asked_ = static_cast<int>(block);
  }
  flow_control_line_ = true;
  lines_in_answer_ = 0;
  replies_in_answer_ = 0;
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
  answered_ = false;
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
  if (!got && reader_.InProgress() && setup_.abilities().flow_control_lost) {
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
  bool listened = false;  // monitoring started in this wait
  ElmToken token;
  // The interface stopped listening before the scan did: listen on.
  if (!answer_open_ && !monitoring_ && !ListenOn(listened)) return false;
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
      if (lines_in_answer_ == 0) {
        if (monitoring_) {
          // Nothing since ATMA but a prompt: it did not start monitoring.
          monitoring_ = false;
          can_monitor_ = false;
          serial_.Note("ELM327: ATMA answered by a prompt alone: a reply after the interface's prompt is not "
                       "heard");
          serial_.AnswerEnded();
          return false;
        }
        serial_.StrayPrompt();  // an earlier answer's: this one has said nothing yet
        continue;
      }
      // The interface stopped listening (the replies asked for came, or its
      // time-out ended the answer): listen on for the time the scan still
      // waits.
      Ended();
      if (!ListenOn(listened)) return false;
      continue;
    }
    const ElmLine line = ClassifyElmLine(token.text, echo_);
    if (line.kind == ElmLine::Kind::Empty || line.kind == ElmLine::Kind::Echo) continue;
    ++lines_in_answer_;
    switch (Collect(line, token.text)) {
      case Got::Message:
        std::memcpy(buffer, reader_.image(), static_cast<size_t>(reader_.image_length()));
        length = reader_.image_length();
        return true;
      case Got::Failed:
        return false;
      case Got::Nothing:
        break;
    }
    if (line.kind == ElmLine::Kind::Hex || line.kind == ElmLine::Kind::Segment) {
      if (reader_.InProgress()) {
        since = serial_.clock().TickMs();
        limit = kNextFrameTimeoutMs;
        if (!segmented) {  // the first first frame: only it sets the reply's deadline
          segmented = true;
          reply_since = since;
          reply_limit = ReplyTimeoutMs(reader_.announced());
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
      continue;
    }
    switch (line.kind) {
      case ElmLine::Kind::NoData:
        break;  // nothing came within the interface's time-out; its prompt follows
      case ElmLine::Kind::Ok:
        if (monitoring_) {
          MonitoringRefused("answered OK");
          return false;
        }
        break;
      case ElmLine::Kind::Refused:
        if (monitoring_) {
          MonitoringRefused("refused (?)");
          return false;
        }
        if (count_digit_ && !flow_control_line_) {
          // Older than v1.3: the digit is not understood, nothing went out.
          count_digit_ = false;
          serial_.Note("ELM327: ? to " + echo_ + ": the interface takes no reply count; requests go without it");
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
        if (line.error_kind == ekElmStopped) {
          // Nothing here broke the answer off: the interface stopped
          // listening by itself, and its prompt follows.
          NoteOnce(said_stopped_, "ELM327: STOPPED: the interface stopped listening by itself");
          break;
        }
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
        break;  // SEARCHING... and the like
    }
  }
}

}  // namespace quelbrix
