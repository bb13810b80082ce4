#include "adapters/elm327/elm327_setup.h"

#include <algorithm>
#include <vector>

#include "base/error_kind.h"

namespace quelbrix {
namespace {

std::string UpperCase(std::string_view text) {
  std::string upper;
  for (char c : text) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return upper;
}

bool NamesTheChip(std::string_view text) { return UpperCase(text).find("ELM327") != std::string::npos; }

// An echo of some AT command: while the interface echoes, the answer of
// the command it names follows up to the next prompt.
bool LooksLikeAnAtEcho(std::string_view text) {
  const std::string upper = UpperCase(text);
  const size_t first = upper.find_first_not_of(' ');
  return first != std::string::npos && upper.compare(first, 2, "AT") == 0;
}


}  // namespace

std::string ElmHexByte(uint8_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  return {kHex[value >> 4], kHex[value & 0x0F]};
}

std::string ElmId(uint32_t id) {
  static const char kHex[] = "0123456789ABCDEF";
  return {kHex[(id >> 8) & 0x7], kHex[(id >> 4) & 0xF], kHex[id & 0xF]};
}

bool Elm327Setup::Settle(uint32_t quiet_ms, uint32_t max_ms) {
  const uint32_t since = serial_.clock().TickMs();
  uint32_t last = since;
  ElmToken token;
  for (;;) {
    const uint32_t now = serial_.clock().TickMs();
    if (now - since >= max_ms || now - last >= quiet_ms) return true;
    const uint32_t left = std::min(quiet_ms - (now - last), max_ms - (now - since));
    const ElmSerial::Result result = serial_.Next(token, left);
    if (result == ElmSerial::Result::Stopped) return false;
    if (result == ElmSerial::Result::Failed) return true;
    if (result != ElmSerial::Result::Token) continue;
    last = serial_.clock().TickMs();
    if (token.kind == ElmToken::Kind::Prompt) serial_.StrayPrompt();  // after the reset's own prompt
  }
}

bool Elm327Setup::NextToken(uint32_t since, uint32_t timeout_ms, ElmToken& token, Answer& answer) {
  for (;;) {
    const uint32_t elapsed = serial_.clock().TickMs() - since;
    if (elapsed >= timeout_ms) return false;
    const ElmSerial::Result result = serial_.Next(token, timeout_ms - elapsed);
    if (result == ElmSerial::Result::Token) return true;
    if (result == ElmSerial::Result::Stopped) answer.reply = Reply::Stopped;
    if (result != ElmSerial::Result::TimedOut) return false;
  }
}

void Elm327Setup::Resync() {
  if (in_step_) return;
  // The last answer's prompt never came: read up to it, or give the line
  // up, so that the next answer is the next command's.
  const uint32_t since = serial_.clock().TickMs();
  ElmToken token;
  for (;;) {
    const uint32_t elapsed = serial_.clock().TickMs() - since;
    if (elapsed >= kResyncMs) break;
    const ElmSerial::Result result = serial_.Next(token, kResyncMs - elapsed);
    if (result == ElmSerial::Result::Stopped || result == ElmSerial::Result::Failed) break;
    if (result == ElmSerial::Result::Token && token.kind == ElmToken::Kind::Prompt) {
      in_step_ = true;
      serial_.AnswerEnded();
      return;
    }
  }
  serial_.Discard();
}

Elm327Setup::Answer Elm327Setup::Command(std::string_view command, uint32_t timeout_ms) {
  Answer answer;
  Resync();
  in_step_ = false;
  if (!serial_.Send(command)) return answer;
  const uint32_t since = serial_.clock().TickMs();
  bool heard = false;    // this command's echo came (or, without echo, any line)
  bool foreign = false;  // inside an earlier command's answer, up to its prompt
  bool alone = false;    // a prompt came before any line of the answer
  uint32_t bound = timeout_ms;
  ElmToken token;
  while (NextToken(since, bound, token, answer)) {
    if (token.kind == ElmToken::Kind::Prompt) {
      if (foreign) {
        foreign = false;  // the prompt of an earlier answer
        continue;
      }
      if (answer.reply == Reply::Silent) {
        // Before this command's echo, or before any line of its answer: an
        // earlier answer's, or (when nothing follows) this one's alone.
        if (echo_ && !heard) {
          serial_.StrayPrompt();
        } else if (!alone) {
          alone = true;
          bound = std::min(timeout_ms, serial_.clock().TickMs() - since + kPromptAloneMs);
        }
        continue;
      }
      if (echo_ && !heard) echo_ = false;  // lines and a prompt without the echo: it does not echo
      if (alone) serial_.StrayPrompt();
      in_step_ = true;
      serial_.AnswerEnded();
      return answer;
    }
    const ElmLine line = ClassifyElmLine(token.text, command);
    if (line.kind == ElmLine::Kind::Empty) continue;
    if (line.kind == ElmLine::Kind::Echo) {
      heard = true;
      foreign = false;
      answer = Answer{};  // what came before the echo was not this command's
      continue;
    }
    if (foreign) continue;
    if (echo_ && !heard && LooksLikeAnAtEcho(token.text)) {
      foreign = true;
      answer = Answer{};
      continue;
    }
    if (alone && answer.reply == Reply::Silent) bound = timeout_ms;  // the answer goes on: its own prompt follows
    answer.text = token.text;
    answer.reply = line.kind == ElmLine::Kind::Ok        ? Reply::Ok
                   : line.kind == ElmLine::Kind::Refused ? Reply::Refused
                                                         : Reply::Text;
  }
  if (alone && answer.reply == Reply::Silent) {
    // The prompt alone was the answer.
    in_step_ = true;
    serial_.AnswerEnded();
    answer.reply = Reply::Prompt;
  }
  return answer;
}

bool Elm327Setup::SendLine(std::string_view command) {
  in_step_ = false;
  return serial_.Send(command);
}

Elm327Setup::Answer Elm327Setup::ReadLine(std::string_view echo, uint32_t timeout_ms) {
  Answer answer;
  const uint32_t since = serial_.clock().TickMs();
  uint32_t bound = timeout_ms;
  bool alone = false;  // a prompt came before the line: an earlier answer's, unless no line follows
  ElmToken token;
  while (NextToken(since, bound, token, answer)) {
    if (token.kind == ElmToken::Kind::Prompt) {
      if (!alone) {
        alone = true;
        bound = std::min(timeout_ms, serial_.clock().TickMs() - since + kPromptAloneMs);
      }
      continue;
    }
    const ElmLine line = ClassifyElmLine(token.text, echo);
    if (line.kind == ElmLine::Kind::Empty || line.kind == ElmLine::Kind::Echo) continue;
    if (alone) serial_.StrayPrompt();
    answer.text = token.text;
    answer.reply = line.kind == ElmLine::Kind::Ok        ? Reply::Ok
                   : line.kind == ElmLine::Kind::Refused ? Reply::Refused
                                                         : Reply::Text;
    return answer;
  }
  if (alone && answer.reply == Reply::Silent) {
    in_step_ = true;
    serial_.AnswerEnded();
    answer.reply = Reply::Prompt;
  }
  return answer;
}

Elm327Setup::Once Elm327Setup::ResetOnce(std::string& banner) {
  serial_.Discard();
  echo_ = true;  // a reset turns the echo on
  in_step_ = false;
  if (!serial_.Send("ATZ")) return Once::Failed;
  const uint32_t since = serial_.clock().TickMs();
  uint32_t limit = kResetTimeoutMs;
  bool not_a_reset = false;  // ? or STOPPED: the ATZ was not taken as one
  bool garbage = false;      // text that names nothing: another line rate
  std::string name;
  ElmToken token;
  for (;;) {
    const uint32_t elapsed = serial_.clock().TickMs() - since;
    if (elapsed >= limit) return Once::Silent;
    const ElmSerial::Result result = serial_.Next(token, limit - elapsed);
    if (result == ElmSerial::Result::Stopped) return Once::Stopped;
    if (result == ElmSerial::Result::Failed) return Once::Failed;
    if (result != ElmSerial::Result::Token) continue;
    limit = kSlowResetTimeoutMs;  // the interface is there: give its reset time
    if (token.kind == ElmToken::Kind::Prompt) {
      if (not_a_reset) return Once::Refused;
      if (name.empty() && garbage) return Once::Silent;
      // A prompt is an interface, banner or not (some name themselves only
      // to ATI or AT@1).
      in_step_ = true;
      banner = name;
      return Once::Answered;
    }
    const ElmLine line = ClassifyElmLine(token.text, "ATZ");
    if (line.kind == ElmLine::Kind::Echo || line.kind == ElmLine::Kind::Empty) continue;
    if (line.kind == ElmLine::Kind::Refused || line.kind == ElmLine::Kind::Error) {
      not_a_reset = true;
    } else if (NamesTheChip(token.text)) {
      name = token.text;
      not_a_reset = false;
    } else {
      garbage = true;
    }
  }
}

Elm327Setup::ResetOutcome Elm327Setup::Reset(std::string& banner, int attempts) {
  banner.clear();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    switch (ResetOnce(banner)) {
      case Once::Stopped:
        return ResetOutcome::Stopped;
      case Once::Failed:
        return ResetOutcome::Failed;
      case Once::Answered:
        // An interface may add a prompt after its reset's; after a second
        // ATZ the answer may be the first one's, late, and the second reset
        // still to come.
        if (!(attempt == 0 ? Settle(kSettleQuietMs, kSettleMaxMs) : Settle(kResetTimeoutMs, kSlowResetTimeoutMs))) {
          return ResetOutcome::Stopped;
        }
        return ResetOutcome::Answered;
      case Once::Silent:
      case Once::Refused:
        break;
    }
  }
  return ResetOutcome::Silent;
}

InitOutcome Elm327Setup::Configure(const AdapterSettings& can, const IsoTpParams& isotp, uint32_t request_id,
                                   const std::function<bool()>& still_wanted, int32_t& refused_kind) {
  refused_kind = ekNone;
  abilities_ = ElmAbilities{};
  // The protocol for the bus's rate: ISO 15765-4 at 500 and 250 kbit/s,
  // any other rate of 500 kbit/s over a whole divisor through the user
  // protocol B (11-bit identifiers, frames of 8 bytes as ISO 15765-4 has
  // them, its format: options 81, rate 500 / divisor kbit/s).
  std::vector<std::string> protocol;
  if (can.can_bit_rate == 500000) {
    protocol = {"ATSP6"};
  } else if (can.can_bit_rate == 250000) {
    protocol = {"ATSP8"};
  } else if (can.can_bit_rate != 0 && 500000 % can.can_bit_rate == 0 && 500000 / can.can_bit_rate <= 0x40) {
    protocol = {"ATPB81" + ElmHexByte(static_cast<uint8_t>(500000 / can.can_bit_rate)), "ATSPB"};
  } else {
    serial_.Note("ELM327: CAN bit rate " + std::to_string(can.can_bit_rate) +
                 " b/s not supported (ATSP6 and ATSP8 for 500 and 250 kbit/s, the user protocol B for 500 kbit/s "
                 "over a whole divisor up to 64)");
    return InitOutcome::NoAnswer;
  }
  const std::string reply_id = ElmId(can.response_id);
  // Each command with what its refusal costs: an error kind when the scan
  // cannot run without it, else what the host does instead.
  struct Step {
    std::string command;
    int32_t essential_kind;
    const char* without;
  };
  std::vector<Step> steps = {
      {"ATE0", ekNone, "its echo lines are passed over"},
      {"ATL0", ekNone, "linefeeds are passed over"},
      {"ATS0", ekNone, "spaces are passed over"},
      {"ATH1", ekNone, "replies are read without their headers"},
  };
  for (const std::string& command : protocol) steps.push_back({command, ekElmNoIso15765, nullptr});
  steps.insert(steps.end(), {
      {"ATAT0", ekNone, "its adaptive timing stays; the host's own bounds hold"},
      {"ATST" + ElmHexByte(kReplyTimeoutSteps), ekNone, "its own time-out holds; the host's own bounds hold"},
      {"ATCAF1", ekNone, "automatic formatting stays as the interface has it"},
      {"ATSH" + ElmId(request_id), ekElmNoHeader, nullptr},
      {"ATCRA" + reply_id, ekElmNoFilter, nullptr},
  });
  auto run = [&](const std::string& command, Answer& answer) {
    if (!still_wanted()) return false;
    answer = Command(command);
    return answer.reply != Reply::Stopped && answer.reply != Reply::Silent;
  };
  auto refusal = [](const Answer& answer) {
    return answer.reply == Reply::Refused ? std::string(" refused (?)") : " answered " + answer.text;
  };
  // A bare prompt says no `?`: the command was taken.
  auto taken = [](const Answer& answer) { return answer.reply == Reply::Ok || answer.reply == Reply::Prompt; };
  Answer answer;
  for (const Step& step : steps) {
    if (!run(step.command, answer)) {
      if (answer.reply == Reply::Stopped || !still_wanted()) return InitOutcome::Withdrawn;
      serial_.Note("ELM327: " + step.command + " not answered");
      return InitOutcome::NoAnswer;
    }
    if (taken(answer)) {
      if (step.command == "ATE0") {
        abilities_.echo_off = true;
        echo_ = false;
      } else if (step.command == "ATH1") {
        abilities_.headers = true;
      } else if (step.command.rfind("ATST", 0) == 0) {
        abilities_.timeout_set = true;
      }
      continue;
    }
    if (step.essential_kind == ekElmNoFilter) {
      // A clone without ATCRA: the same filter as identifier and mask.
      const std::string filter = "ATCF" + reply_id;
      const std::string mask = "ATCM" + ElmId(can.response_mask == 0 ? 0x7FF : can.response_mask);
      serial_.Note("ELM327: " + step.command + refusal(answer) + ", receive address through " + filter + " and " +
                   mask);
      Answer second;
      if (run(filter, answer) && taken(answer) && run(mask, second) && taken(second)) continue;
      if (answer.reply == Reply::Stopped || second.reply == Reply::Stopped || !still_wanted()) {
        return InitOutcome::Withdrawn;
      }
      serial_.Note("ELM327: " + filter + " / " + mask + " refused too: no receive filter");
      refused_kind = ekElmNoFilter;
      return InitOutcome::NoAnswer;
    }
    if (step.essential_kind != ekNone) {
      serial_.Note("ELM327: " + step.command + refusal(answer));
      refused_kind = step.essential_kind;
      return InitOutcome::NoAnswer;
    }
    serial_.Note("ELM327: " + step.command + refusal(answer) + ": " + step.without);
  }
  // The flow control the host asks of the meter; without it the
  // interface's own (no block limit, no separation time) runs, which
  // single-frame replies never need.
  const std::vector<std::string> flow_control = {
      "ATFCSH" + ElmId(request_id),
      "ATFCSD30" + ElmHexByte(isotp.blocksize) + ElmHexByte(isotp.stmin),
      "ATFCSM1",
  };
  for (const std::string& command : flow_control) {
    if (!run(command, answer)) {
      if (answer.reply == Reply::Stopped || !still_wanted()) return InitOutcome::Withdrawn;
      serial_.Note("ELM327: " + command + " not answered");
      return InitOutcome::NoAnswer;
    }
    if (!taken(answer)) return WithoutFlowControl(command + refusal(answer), can, isotp, still_wanted);
  }
  abilities_.flow_control = true;
  abilities_.block_size = isotp.blocksize;
  abilities_.separation_ms = isotp.stmin;
  return InitOutcome::Ready;
}

InitOutcome Elm327Setup::WithoutFlowControl(const std::string& refused, const AdapterSettings& can,
                                            const IsoTpParams& isotp, const std::function<bool()>& still_wanted) {
  // Its automatic flow control reaches no one: with formatting off the
  // interface sends each line as one frame and shows every frame whole, so
  // the host can send the flow control as a frame of its own.
  if (!still_wanted()) return InitOutcome::Withdrawn;
  const Answer answer = Command("ATCAF0");
  if (answer.reply == Reply::Stopped || !still_wanted()) return InitOutcome::Withdrawn;
  if (answer.reply == Reply::Silent) {
    serial_.Note("ELM327: ATCAF0 not answered");
    return InitOutcome::NoAnswer;
  }
  if (answer.reply == Reply::Ok || answer.reply == Reply::Prompt) {
    serial_.Note("ELM327: " + refused +
                 ": this interface cannot set the flow control's header; the host sends the flow control itself "
                 "(ATCAF0)");
    abilities_.host_flow_control = true;
    abilities_.block_size = isotp.blocksize;
    abilities_.separation_ms = isotp.stmin;
    return InitOutcome::Ready;
  }
  serial_.Note("ELM327: " + refused + ", ATCAF0" +
               (answer.reply == Reply::Refused ? std::string(" refused (?)") : " answered " + answer.text) +
               ": this interface can neither set the flow control's header nor let the host send it; its own goes "
               "to " + ElmId(can.response_id - 8) + ", which the meter does not hear, so segmented replies end "
               "after their first frame");
  abilities_.flow_control_lost = true;
  return InitOutcome::Ready;
}

bool Elm327Setup::SetSeparationTime(uint8_t separation_ms) {
  if (abilities_.host_flow_control) {
    abilities_.separation_ms = separation_ms;  // the host's next flow control says it
    return true;
  }
  if (!abilities_.flow_control) return false;
  const Reply reply = Command("ATFCSD30" + ElmHexByte(abilities_.block_size) + ElmHexByte(separation_ms)).reply;
  if (reply != Reply::Ok && reply != Reply::Prompt) return false;
  abilities_.separation_ms = separation_ms;
  return true;
}

}  // namespace quelbrix
