// The diagnostic layer: the request tables a read-out's steps give (for the
// default meter the probe table and the read table built from its support
// maps), the scan that runs them and the decoding of replies. KWP2000 and
// UDS share this code and its reply rules; only the log's tag differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/exchange_log.h"
#include "platform/clock.h"
#include "scan/read_out.h"
#include "scan/request_slot.h"
#include "transport/transport.h"

namespace quelbrix {

// The default meter's identifiers as message images.
constexpr uint8_t kRequestId[4] = {0x00, 0x00, 0x07, 0x43};  // to the meter
constexpr uint8_t kReplyId[4] = {0x00, 0x00, 0x07, 0x63};    // from the meter

// What the scan tells its caller while it runs, at the moment it happens:
// the window shows both during the scan.
class ScanListener {
 public:
  virtual ~ScanListener() = default;
  // The identification text ("XXXXX-" and what the meter sent), CP1251.
  virtual void MeterIdentified(std::string_view text) = 0;
  // An error kind: the transport's (a frame not taken, flow control) or
  // the scan's own (ekNoEcu).
  virtual void ErrorReported(int32_t kind) = 0;
  // Asked between requests and before a wait goes on (a pending reply, a
  // busy repeat, a reply to something else): true ends the scan there.
  virtual bool StopRequested() = 0;
  // How far the scan is: requests done (answered or not) of those planned
  // so far, the probes and, once the support maps are in, the reads. Told
  // as each table is built and as each request ends.
  virtual void Progress(uint32_t done, uint32_t planned) {
    static_cast<void>(done);
    static_cast<void>(planned);
  }
};

// The table the scan fills and runs: `requests` holds kRequestSlots slots,
// `count` the ones in use. It belongs to the caller, who may show it.
struct RequestTable {
  TRequestSlot* requests = nullptr;
  uint16_t* count = nullptr;
};

class DiagnosticScan {
 public:
  // The default read-out's reply rules (ReadTiming's defaults):
  // P2: the first reply to a request (and to each repeat).
  static constexpr uint32_t kReplyTimeoutMs = 500;
  // P2*: how long a response-pending reply (7F sid 78) extends the wait,
  // counted from that reply; at most kMaxPending of them for one request.
  static constexpr uint32_t kPendingTimeoutMs = 5000;
  static constexpr int kMaxPending = 30;
  // A busy reply (7F sid 21) is answered by the same request after this
  // pause, at most kMaxRepeats times.
  static constexpr uint32_t kRepeatDelayMs = 100;
  static constexpr int kMaxRepeats = 3;

  // Runs DefaultReadOut() until SetReadOut says otherwise.
  DiagnosticScan(RequestTable table, ExchangeLog& log, Transport& transport, Clock& clock,
                 ScanListener& listener);

  // The read-out the next RunScan runs: its identifiers, protocol, times and steps.
  void SetReadOut(const ReadOut& read_out);
  const ReadOut& CurrentReadOut() const { return read_out_; }

  // Whether every request and reply goes into the log ("TxD[KWP]:",
  // "RxD[KWP]:"; "TxD[UDS]:", "RxD[UDS]:" for UDS).
  void LogTraffic(bool on) { log_traffic_ = on; }

  // The read-out's tables in turn: the steps up to a supported_reads form
  // the first (the default meter's phase 1, the probes), the rest the next
  // (phase 2, the reads of supported identifiers and 10 81). No answer to
  // any request of the first table reports ekNoEcu; an unanswered required
  // step reports it and ends the scan. A Stop ends it after the wait in
  // progress; each wait is bounded (the first frame of a reply within its
  // limit, the whole message within the transport's), so no stream of
  // frames keeps a Stop waiting.
  void RunScan();
  // The first table (the default meter's 36 probes); clears SupportMaps.
  void BuildProbeTable();
  // The table from the read-out's supported_reads on: one 21 xx per
  // supported local identifier, then the steps after it (10 81).
  void BuildReadTable();
  // Decodes support maps and the identification replies.
  void ParseResponse(int32_t length, const uint8_t* message);

  uint8_t SupportMaps[32] = {};
  uint8_t RxMessage[kMaxMessageImage] = {};  // the largest reply the transport delivers
  int32_t RxLength = 0;

 private:
  // What a table's request carries beyond its bytes.
  struct SlotRule {
    bool required = false;          // unanswered: the scan ends
    std::vector<uint8_t> fallback;  // sent when the request is answered negatively
  };

  // Appends one request when it only reads (the service probes: their own
  // fixed requests); a request that does not fit is never sent.
  void AppendRequest(const uint8_t* payload, size_t length, SlotRule rule);
  void AppendRequest(const uint8_t* payload, size_t length);
  void AppendRequest(uint8_t service, uint8_t parameter);
  void AppendStep(const ReadStep& step);
  // Fills the table with the steps from `first` to the next supported_reads
  // (which `first` itself may be); returns the step after them.
  size_t BuildTable(size_t first);
  // False when a send failed, Stop was requested or a required request
  // went unanswered: the scan must end.
  bool RunRequestTable(bool probe_phase);
  // Sends one request and waits for its answer, through pending and busy
  // replies; every reply is logged and decoded. `answered` tells whether the
  // request got its final answer. False when a send failed, or when Stop
  // was requested where the wait would have gone on (then logged as a wait
  // without its answer).
  bool Exchange(const TRequestSlot& slot, bool& answered);
  // The final answer just received is a refusal (negative, not busy).
  bool Refused() const;
  bool Send(const TRequestSlot& slot);
  void LogNoData();

  // Reports the error kind the transport's last call left, if any.
  void TakeTransportError();

  RequestTable table_;
  ExchangeLog& log_;
  Transport& transport_;
  Clock& clock_;
  ScanListener& listener_;
  bool log_traffic_ = false;
  // Requests of the last phase 1 that got their own answer.
  int phase1_replies_ = 0;
  // Requests done in this scan, of those planned so far.
  uint32_t done_ = 0;
  uint32_t planned_ = 0;

  ReadOut read_out_;
  uint8_t request_id_[4] = {};
  uint8_t reply_id_[4] = {};
  std::string tx_tag_;  // "TxD[KWP]: "
  std::string rx_tag_;  // "RxD[KWP]: "
  std::vector<SlotRule> rules_;  // per slot of the current table
  size_t next_step_ = 0;         // the first step of the table after the current one
  std::vector<std::string> identification_;  // each identification entry's text as last read
  TRequestSlot fallback_slot_{};
};

}  // namespace quelbrix
