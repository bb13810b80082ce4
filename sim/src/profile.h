// A meter profile: what the simulated instrument cluster answers, how its
// transport behaves, what else talks on the bus, and which faults to play.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "sim_time.h"

namespace quelbrix::sim {

// A frame some other control unit sends periodically on its own identifier.
struct BusTraffic {
  uint16_t id = 0;
  std::array<uint8_t, 8> data{};
  Micros period{0};
};

// A fixed answer that replaces the meter's own for one exact request.
struct Override {
  Bytes request;
  Bytes reply;
};

struct GarbageFault {
  Bytes bytes;         // sent to the host after every `every`-th adapter frame
  unsigned every = 1;
};

// The meter answers a request `7F sid 78` (received, reply pending)
// `count` times, `interval` apart, before its reply; without a count it
// goes on until the next request comes.
struct PendingFault {
  Bytes request;                  // requests starting with these bytes
  std::optional<unsigned> count;  // nullopt: for ever
  Micros interval{0};
};

// The meter answers a request `7F sid 21` (busy, repeat the request)
// `count` times in a row before it answers it.
struct BusyFault {
  Bytes request;
  unsigned count = 1;
};

// The meter answers a request only after `delay` instead of its usual
// reply delay; requests that come meanwhile are answered after it.
struct LateReplyFault {
  Bytes request;
  Micros delay{0};
};

// The meter answers a request with the first frame of its reply, announcing
// `length` bytes, every `interval` until the next request, and never sends
// the rest: flow control from the host is ignored.
struct FirstFrameFloodFault {
  Bytes request;
  uint16_t length = 20;  // 8-4095
  Micros interval{0};
};

// The line goes quiet for `duration` after `after_bytes` bytes of the
// `frame`-th 0x70 frame that follows a request starting with `request`.
struct GapFault {
  Bytes request;
  unsigned frame = 1;
  unsigned after_bytes = 7;
  Micros duration{150'000};
};

// ELM327: every `every`-th frame line the interface shows loses `head`
// characters at its start and `tail` before its end (a radio link that
// drops bytes).
struct ElmCutLinesFault {
  unsigned every = 1;
  unsigned head = 0;
  unsigned tail = 0;
};

// ELM327: while monitoring, these lines come one after the other, every
// `period` (a clone on a busy bus: other senders, fragments).
struct ElmMonitorNoiseFault {
  std::vector<std::string> lines;
  Micros period{10'000};
};

struct Faults {
  bool adapter_silent = false;           // reads everything, answers nothing
  std::set<uint8_t> no_echo;             // commands carried out but not echoed
  bool meter_silent = false;             // meter sends no frame at all
  std::vector<Bytes> no_reply;           // requests (by prefix) left unanswered
  bool wrong_sequence = false;           // segmented replies number from 2
  unsigned flow_control_wait = 0;        // FC.WAIT frames before FC.CTS
  bool flow_control_overflow = false;    // FC.OVFLW to every segmented request
  std::optional<GarbageFault> garbage;
  std::optional<unsigned> drop_line_after;  // adapter frames sent before hang-up
  std::vector<PendingFault> response_pending;
  std::vector<BusyFault> busy;
  std::vector<LateReplyFault> late_reply;
  bool echo_after_reply = false;  // a 0x60 is echoed once the meter's answer is out
  std::optional<GapFault> gap;
  // The slcan adapter's.
  bool slcan_left_open = false;   // starts open at 500 kbit/s, as an earlier run left it
  bool slcan_timestamps = false;  // starts with time stamps on (Z1), as an earlier run left it
  std::optional<unsigned> slcan_refuse_transmit;  // this transmit (1 = the first) gets BEL
  // The ELM327's.
  bool elm_no_cra = false;             // a clone: `?` to AT CRA
  bool elm_can_error = false;          // no bus: CAN ERROR to every request
  std::vector<Bytes> elm_buffer_full;  // requests (by prefix) whose reply overflows its buffer
  bool elm_double_atz = false;         // swallows every other AT Z (the first, the third ...)
  // Below this flow control separation time (ms) the elm_buffer_full
  // requests overflow; from it on their replies come whole.
  std::optional<unsigned> elm_buffer_full_below_st_ms;
  std::optional<std::string> elm_banner;  // the version text instead of "ELM327 v1.5"
  std::vector<std::string> elm_refuses;   // AT commands (by prefix, "ATCRA") answered `?`
  bool elm_no_count_digit = false;        // older than v1.3: a reply count digit gets `?`
  bool elm_count_digit_ignored = false;   // takes the digit, waits after every reply all the same
  std::optional<Micros> elm_reset;        // AT Z takes this long (a slow chip, a radio link)
  bool elm_extra_prompt = false;          // one more prompt 100 ms after the restart's answer
  bool elm_no_banner = false;             // AT Z answers with the prompt alone
  bool elm_headers_ignored = false;       // AT H1 is OK but replies come as with H0
  bool elm_prompt_after_pending = false;  // a `7F xx 78` counts as the awaited reply
  bool elm_brd_refused = false;           // `?` to AT BRD: the line stays at its rate
  std::optional<Micros> elm_prompt_twice; // a second `\r>` this long after every answer's prompt
  bool elm_monitor_unfiltered = false;    // AT MA shows every frame on the bus, whatever the filter
  std::optional<ElmMonitorNoiseFault> elm_monitor_noise;
  std::optional<ElmCutLinesFault> elm_cut_lines;
  bool elm_interrupt_ignored = false;     // a byte during a request's wait does not stop it
  std::optional<std::string> elm_ma_answer;  // AT MA answered so ("OK", or "" for the prompt alone), no monitor
  std::vector<FirstFrameFloodFault> first_frame_flood;
};

// A code of the fault memory: two bytes in KWP2000, three in UDS (the
// failure type last), and its status byte.
struct StoredCode {
  uint32_t code = 0;
  uint8_t status = 0;
};

// How the slcan adapter acknowledges a transmitted frame: `z\r` as the
// Lawicel adapters do, a bare `\r`, or not at all, as some firmwares do.
enum class SlcanAck { kZ, kCr, kNone };

struct Profile {
  std::string name;
  // The meter's protocol: KWP2000 (our meter family) or UDS, and its
  // identifiers on the bus.
  bool uds = false;
  uint16_t request_id = 0x743;
  uint16_t reply_id = 0x763;
  Micros reply_delay{0};
  uint8_t block_size = 0;   // the meter's BS in its flow control
  uint8_t st_min = 0;       // the meter's STmin byte, sent as is
  std::set<uint8_t> sessions{0x81, 0xC0};
  bool answer_empty_maps = true;
  std::map<uint8_t, Bytes> identifiers;  // local identifier -> data; 0x83 is the identification
  std::map<uint16_t, Bytes> data_identifiers;  // 22 <high> <low> -> data
  // The fault memory: 18 (KWP2000) or 19 02 (UDS) report these codes;
  // without one the service is not supported.
  bool fault_memory = false;
  std::vector<StoredCode> fault_codes;
  uint8_t status_availability = 0xFF;  // UDS: the status bits the meter supports
  std::vector<Override> overrides;
  std::vector<BusTraffic> bus_traffic;
  SlcanAck slcan_transmit_ack = SlcanAck::kZ;
  Faults faults;
};

// The result of reading a profile: either a profile or one message naming
// the origin, the place in the document and the fault.
struct ProfileLoad {
  std::optional<Profile> profile;
  std::string error;
};

ProfileLoad ParseProfile(std::string_view json_text, std::string_view origin);
ProfileLoad LoadProfile(const std::string& path);

}  // namespace quelbrix::sim
