// Bringing an ELM327 up for the scan: the reset, then one AT command after
// the other, each answered within its bound and checked.
//
// The line is kept in step with the interface: a command goes out only
// after the answer before it ended with its prompt, or after the line was
// drained up to a prompt; while the interface echoes, what comes before
// the echo of the command just sent belongs to an earlier one and is
// passed over. Interfaces differ in what they understand (most on sale are
// clones whose firmware derives from v1.0, whatever version they name):
// only what the scan cannot run without is fatal (the protocol, the
// request header, a receive filter); every other refused command is noted
// once and the host does without it. Worker thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "adapters/elm327/elm327_serial.h"
#include "base/adapter_settings.h"
#include "transport/isotp.h"

namespace quelbrix {

// What the set-up learnt the interface can do; the transport follows it.
struct ElmAbilities {
  bool echo_off = false;       // ATE0 taken: no echo lines
  bool headers = false;        // ATH1 taken: frames come with their identifier and PCI
  bool timeout_set = false;    // ATST taken: NO DATA after the host's first wait
  bool flow_control = false;   // ATFCSH/ATFCSD/ATFCSM taken: the host's block size and separation time
  // Without them the interface's own flow control goes to the reply's
  // identifier less 8, which the meter does not hear. Then either:
  bool host_flow_control = false;  // ATCAF0 taken: frames go and come whole, the host sends the flow control
  bool flow_control_lost = false;  // ATCAF0 refused: a segmented reply ends after its first frame
  uint8_t block_size = 0;      // what the flow control says (the interface's or the host's)
  uint8_t separation_ms = 0;
};

class Elm327Setup {
 public:
  // A reset's answer on a silent line: nothing at all within this means no
  // interface at this rate (a genuine chip answers in about a second).
  static constexpr uint32_t kResetTimeoutMs = 1500;
  // Once the interface has shown itself (its echo, any byte), a slow reset
  // or a Bluetooth link's latency is waited for this long from the ATZ.
  static constexpr uint32_t kSlowResetTimeoutMs = 5000;
  // After the reset's prompt, the line must stay quiet this long before the
  // first command (interfaces that send an extra prompt), at most
  // kSettleMaxMs; after a second ATZ a whole reset's time.
  static constexpr uint32_t kSettleQuietMs = 50;
  static constexpr uint32_t kSettleMaxMs = 1000;
  // Any other command is answered well within this.
  static constexpr uint32_t kCommandTimeoutMs = 1000;
  // Before a command, the drain of an answer that did not end with its
  // prompt: up to its prompt, else the line is given up.
  static constexpr uint32_t kResyncMs = 500;
  // Every command is answered by a line (OK, ?, a value) before its prompt;
  // a prompt with no line before it is an earlier answer's second prompt,
  // unless no line follows it within this (an interface that answers a
  // command with its prompt alone).
  static constexpr uint32_t kPromptAloneMs = 50;
  // The scan's first wait for a reply (P2) is 500 ms; the interface's own
  // time-out (ATST, in steps of 4.096 ms) must not end before it: 0x7D is
  // 512 ms.
  static constexpr uint8_t kReplyTimeoutSteps = 0x7D;

  enum class Reply {
    Ok,       // OK, then the prompt
    Refused,  // ?, then the prompt
    Text,     // some other text (an identification), then the prompt
    Prompt,   // the prompt alone
    Silent,   // no prompt within the bound, or the port failed
    Stopped,  // the stop check said stop
  };
  struct Answer {
    Reply reply = Reply::Silent;
    std::string text;  // the answer's last line that is not the echo
  };
  enum class ResetOutcome { Answered, Silent, Stopped, Failed };

  explicit Elm327Setup(ElmSerial& serial) : serial_(serial) {}

  // Resets the interface (ATZ, up to `attempts` times while none brings a
  // prompt: some interfaces swallow their first); Answered with its banner
  // in `banner` (empty when it gives the prompt alone: ATI names it then).
  ResetOutcome Reset(std::string& banner, int attempts = 2);
  // Sends one command and reads its answer up to the prompt.
  Answer Command(std::string_view command, uint32_t timeout_ms = kCommandTimeoutMs);
  // The pieces of an exchange whose answers come without a prompt (the
  // line rate's handshake): a line out, the next line or prompt in (echo
  // and blank lines passed over). After them the next Command first reads
  // up to a prompt.
  bool SendLine(std::string_view command);
  Answer ReadLine(std::string_view echo, uint32_t timeout_ms);
  void LoseStep() { in_step_ = false; }
  // The set-up for the scan: echo, linefeeds and spaces off, headers on,
  // ISO 15765-4 CAN 11 bit at the bus's rate (500 or 250 kbit/s, another
  // through the user protocol B), fixed timing, automatic formatting,
  // the request header, the receive address, the flow control the host asks
  // for (when the interface cannot set it: formatting off, and the host
  // sends it). NoAnswer, with a log line naming the command, when the interface
  // stops answering or refuses one the scan cannot do without (then
  // `refused_kind` names it: an ekElm... kind, else ekNone); Withdrawn when
  // the scan is no longer wanted.
  InitOutcome Configure(const AdapterSettings& can, const IsoTpParams& isotp, uint32_t request_id,
                        const std::function<bool()>& still_wanted, int32_t& refused_kind);

  const ElmAbilities& abilities() const { return abilities_; }
  // The separation time the host asks of the meter, changed in the middle
  // of a pass (one the line can keep up with): set in the interface, or
  // kept for the host's own flow control. False when neither sends it.
  bool SetSeparationTime(uint8_t separation_ms);

 private:
  enum class Once { Answered, Silent, Refused, Stopped, Failed };
  Once ResetOnce(std::string& banner);
  // The set-up's end for an interface that refused `refused` (a command of
  // the flow control and its answer): the host's own flow control through
  // ATCAF0, or none.
  InitOutcome WithoutFlowControl(const std::string& refused, const AdapterSettings& can, const IsoTpParams& isotp,
                                 const std::function<bool()>& still_wanted);
  // Reads and drops what comes until the line is quiet `quiet_ms`, at most
  // `max_ms`. False when stopped.
  bool Settle(uint32_t quiet_ms, uint32_t max_ms);
  // Before a command: the answer before it must have ended with its prompt.
  void Resync();
  // The next token of an answer begun at `since`, within `timeout_ms` of
  // it; false when none came (Stopped in `answer` when stopped).
  bool NextToken(uint32_t since, uint32_t timeout_ms, ElmToken& token, Answer& answer);

  ElmSerial& serial_;
  ElmAbilities abilities_;
  bool echo_ = true;        // the interface echoes commands (as after a reset)
  bool in_step_ = false;    // the last answer ended with its prompt
};

// Three hex digits of an 11-bit identifier ("743").
std::string ElmId(uint32_t id);
// Two hex digits ("7D").
std::string ElmHexByte(uint8_t value);

}  // namespace quelbrix
