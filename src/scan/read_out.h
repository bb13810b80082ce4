// A read-out as data: the protocol, the meter's identifiers, the reply
// rules' times and the steps the scan runs in order. The built-in default
// is the read-out of our meter family; a meter definition file gives others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelbrix {

enum class DiagProtocol : uint8_t {
  Kwp2000,  // KWP2000 on ISO 15765-2: log lines TxD[KWP]/RxD[KWP]
  Uds,      // ISO 14229 on ISO 15765-2: log lines TxD[UDS]/RxD[UDS]
};

// What one step sends. Every kind sends a service that only reads, fixed
// by its kind; only Request and FaultMemory carry request bytes, which the
// definition's reader and the table builder both check (read_services.h).
enum class StepKind : uint8_t {
  Session,            // 10 <session>
  TesterPresent,      // 3E 01 (KWP2000) or 3E 00 (UDS)
  ReadLocal,          // 21 <id> for each identifier
  ServiceProbes,      // our meter family's fixed probes (kServiceProbeServices)
  SupportedReads,     // 21 <id> for each identifier the support maps flag
  ReadIdentifiers,    // 22 <id high> <id low> for each identifier
  EcuIdentification,  // 1A <option> for each option
  Request,            // one request as written
  FaultMemory,        // a read of the fault memory; `fallback` when it is refused
};

struct ReadStep {
  StepKind kind = StepKind::Session;
  // Session: one value; ReadLocal, ReadIdentifiers, EcuIdentification: each.
  std::vector<uint16_t> values;
  // Request, FaultMemory: the payload; FaultMemory may name a second
  // request sent when the first gets a negative answer.
  std::vector<uint8_t> request;
  std::vector<uint8_t> fallback;
  // Session, TesterPresent: a request that goes unanswered ends the
  // read-out there ("ECU не отвечает"): nothing else is sent to a silent
  // identifier.
  bool required = false;

  bool operator==(const ReadStep&) const = default;
};

// The reply rules' times (the same rules for both protocols).
struct ReadTiming {
  uint32_t reply_timeout_ms = 500;     // P2: the first reply to a request and to each repeat
  uint32_t pending_timeout_ms = 5000;  // P2*: what a response-pending reply (7F sid 78) extends the wait by
  int max_pending = 30;                // response-pending replies taken for one request
  uint32_t repeat_delay_ms = 100;      // pause before a request answered busy (7F sid 21) goes again
  int max_repeats = 3;                 // repeats of a request answered busy

  bool operator==(const ReadTiming&) const = default;
};

// Which reply gives the identification text the window shows after
// "METER:": a positive read of `identifier` (a local identifier in
// KWP2000, 61 <id>; else a data identifier, 62 <high> <low>), its first
// `length` data bytes (0: all) after `prefix`.
struct MeterIdentification {
  uint16_t identifier = 0x83;
  bool data_identifier = false;
  std::string prefix;
  uint16_t length = 0;

  bool operator==(const MeterIdentification&) const = default;
};

struct ReadOut {
  DiagProtocol protocol = DiagProtocol::Kwp2000;
  uint32_t request_id = 0x743;  // the requests' CAN identifier
  uint32_t reply_id = 0x763;    // the meter's replies' identifier
  ReadTiming timing;
  std::vector<MeterIdentification> identification;
  std::vector<ReadStep> steps;

  bool operator==(const ReadOut&) const = default;
};

// The block identifiers our meter family's probes ask at, and the services
// probed there beside the support maps (write, routine, input-output
// control), each with no data: the meter answers serviceNotSupported. The
// only requests of a service that does not read the tool can send, fixed
// here; no definition can name these services (read_services.h).
inline constexpr uint8_t kServiceProbeServices[3] = {0x3B, 0x31, 0x30};
inline constexpr uint8_t kSupportMapIds[8] = {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0};

// The read-out of our meter family as it has always run: 10 C0, the
// identification reads 21 81-83, the support maps 21 00-E0, the service
// probes, one read per supported identifier, 10 81.
const ReadOut& DefaultReadOut();

}  // namespace quelbrix
