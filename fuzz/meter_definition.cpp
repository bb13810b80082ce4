// Fuzz target: the meter definition's reader on any text. It either refuses
// the text with one fault at a line of the text, or gives a definition that
// keeps the format's promises: every request its steps name only reads,
// the identifiers fit the bus, the times are within their limits. Such a
// definition is then run by the scan against a meter that answers every
// request at once: every request that reaches the transport only reads (or
// is one of our meter family's fixed probes at 0x743), goes to the
// definition's identifier, and the scan ends. The same text read twice
// gives the same result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "log/exchange_log.h"
#include "meter/meter_definition.h"
#include "platform/fake/virtual_clock.h"
#include "scan/diagnostic_scan.h"
#include "scan/kwp_reply.h"
#include "scan/read_services.h"

namespace {

// Aborting is how a broken promise reaches the fuzzer as a crash. Since this never returns, code
// after a check may rely on it, as `s.values[0]` relies on the size test before it.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "meter_definition invariant broken: %s\n", what.c_str());
  std::abort();
}

void CheckDefinition(const quelbrix::MeterDefinition& d) {
  using namespace quelbrix;
  const ReadOut& r = d.read_out;
  // The highest 29-bit identifier, or the highest 11-bit one on a bus without extended
  // identifiers.
  const uint32_t highest = d.bus.extended_ids ? 0x1FFFFFFF : 0x7FF;
  if (r.request_id > highest || r.reply_id > highest || r.request_id == r.reply_id) Fail("identifiers");
  if (d.bus.bit_rate < 10000 || d.bus.bit_rate > 1000000) Fail("bit rate");
  if (d.name_en.empty() || d.name_ru.empty()) Fail("names");
  const ReadTiming& t = r.timing;
  if (t.reply_timeout_ms < 10 || t.reply_timeout_ms > 10000 || t.pending_timeout_ms > 60000 || t.max_pending > 100 ||
      t.max_repeats > 10 || t.repeat_delay_ms > 5000) {
    Fail("timing");
  }
  if (r.steps.empty()) Fail("no steps");
  const bool kwp = r.protocol == DiagProtocol::Kwp2000;
  for (const ReadStep& s : r.steps) {
    // The same CheckReadRequest judges requests again in AnsweringMeter, so a definition is held
    // to one rule both before the scan and during it.
    auto read_only = [&](const std::vector<uint8_t>& request) {
      if (CheckReadRequest(r.protocol, request.data(), request.size()) != RequestCheck::Ok) {
        Fail("a request that does not only read");
      }
    };
    switch (s.kind) {
      case StepKind::Session:
        // The range test must come before the cast below, which would cut a value such as 0x181 to
        // 0x81 and have the wrong session checked.
        if (s.values.size() != 1 || s.values[0] > 0xFF) Fail("session value");
        read_only({0x10, static_cast<uint8_t>(s.values[0])});
        break;
      case StepKind::ReadLocal:
      case StepKind::EcuIdentification:
        if (!kwp || s.values.empty()) Fail("local reads");
        for (uint16_t v : s.values) {
          if (v > 0xFF) Fail("local identifier");
        }
        break;
      case StepKind::ReadIdentifiers:
        if (s.values.empty() || s.values.size() > 4096) Fail("identifier reads");
        break;
      case StepKind::ServiceProbes:
        // IsoTpSend exempts probes by the request identifier 0x743 alone; this is where the step
        // is tied to the reply identifier and to KWP as well.
        if (!kwp || r.request_id != 0x743 || r.reply_id != 0x763) Fail("service probes elsewhere");
        break;
      case StepKind::SupportedReads:
        if (!kwp) Fail("supported reads in UDS");
        break;
      case StepKind::TesterPresent:
        break;
      case StepKind::Request:
        read_only(s.request);
        break;
      case StepKind::FaultMemory:
        read_only(s.request);
        if (!s.fallback.empty()) read_only(s.fallback);
        for (const std::vector<uint8_t>* q : {&s.request, &s.fallback}) {
          // An empty fallback means there is none, and it has no first byte to look at.
          if (q->empty()) continue;
          const uint8_t service = (*q)[0];
          // The && chain belongs to the KWP branch alone: service 0x18 passes there, but fails in
          // UDS, where only 0x19 is accepted.
          if (kwp ? service != 0x13 && service != 0x17 && service != 0x18 : service != 0x19) {
            Fail("fault memory service");
          }
        }
        break;
    }
    if (s.required && s.kind != StepKind::Session && s.kind != StepKind::TesterPresent) Fail("required");
  }
}

// A meter that answers each request positively, repeating what was asked.
class AnsweringMeter final : public quelbrix::Transport {
 public:
  explicit AnsweringMeter(const quelbrix::ReadOut& r) : read_out_(r) {}
  // The image is four identifier bytes, highest first, then the payload. A request that passes the
  // checks leaves its answer in `reply_` for the next IsoTpReceive.
  bool IsoTpSend(uint16_t length, const uint8_t* image) override {
    using namespace quelbrix;
    // Four identifier bytes and at least one of payload, so `payload[0]` below exists.
    if (length < 5 || length > kSlotSize) Fail("request length");
    const uint32_t id = static_cast<uint32_t>(image[0]) << 24 | image[1] << 16 | image[2] << 8 | image[3];
    if (id != read_out_.request_id) Fail("a request to another identifier");
    const uint8_t* payload = image + 4;
    const size_t size = length - 4u;
    // The exemption is narrow: exactly two bytes, a service from the probe table, and 0x743. Other
    // requests must pass the read check.
    const bool probe = read_out_.request_id == 0x743 && size == 2 &&
                       std::memchr(kServiceProbeServices, payload[0], sizeof kServiceProbeServices) != nullptr;
    if (!probe && CheckReadRequest(read_out_.protocol, payload, size) != RequestCheck::Ok) {
      Fail("a request that does not only read reached the transport");
    }
    // Turns a scan that keeps on sending into a failure: request 12352 still passes, the next one
    // aborts.
    if (++sent_ > 3 * 4096 + 64) Fail("more requests than the tables hold");
    reply_.assign(image, image + 4);
    reply_[3] = static_cast<uint8_t>(read_out_.reply_id);
    reply_[2] = static_cast<uint8_t>(read_out_.reply_id >> 8);
    reply_[1] = static_cast<uint8_t>(read_out_.reply_id >> 16);
    reply_[0] = static_cast<uint8_t>(read_out_.reply_id >> 24);
    // A positive reply carries the service plus 0x40, so 0x21 is answered with 0x61. The echo
    // stops at the request's end, so a reply is never longer than its request and stays within
    // kSlotSize.
    reply_.push_back(static_cast<uint8_t>(payload[0] + 0x40));
    const size_t echoed = static_cast<size_t>(EchoedBytes(payload[0]));
    for (size_t i = 1; i <= echoed && i < size; ++i) reply_.push_back(payload[i]);
    return true;
  }
  // Hands out each reply once. With none waiting it returns false at once, without using the
  // timeout or moving the clock.
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t) override {
    length = 0;
    if (reply_.empty()) return false;
    std::memcpy(buffer, reply_.data(), reply_.size());
    length = static_cast<int32_t>(reply_.size());
    reply_.clear();
    return true;
  }
  int32_t LastErrorKind() const override { return quelbrix::ekNone; }

 private:
  const quelbrix::ReadOut& read_out_;
  std::vector<uint8_t> reply_;
  size_t sent_ = 0;
};

class Quiet final : public quelbrix::ScanListener {
 public:
  void MeterIdentified(std::string_view text) override {
    if (text.size() > 4 * 4095) Fail("identification text");
  }
  void ErrorReported(int32_t) override {}
  // Stop is never pressed, so the scan has to come to its end by itself.
  bool StopRequested() override { return false; }
};

void RunScan(const quelbrix::ReadOut& r) {
  using namespace quelbrix;
  // The slots are allocated once and shared by all inputs; old entries remain in them, and only
  // `count`, starting at 0, marks the table as empty.
  static auto slots = std::make_unique<TRequestSlot[]>(kRequestSlots);
  uint16_t count = 0;
  VirtualClock clock;
  ExchangeLog log(clock, [] { return 0u; });
  AnsweringMeter meter(r);
  Quiet listener;
  DiagnosticScan scan(RequestTable{slots.get(), &count}, log, meter, clock, listener);
  scan.SetReadOut(r);
  scan.RunScan();
  if (count > kRequestSlots) Fail("table count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelbrix;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const DefinitionLoad load = ParseMeterDefinition(text, "fuzz.toml", "fuzz");
  // Fails when both sides are equal: a definition together with a fault, or neither of them.
  if (load.definition.has_value() == (load.error.fault != DefinitionFault::None)) Fail("neither or both");
  if (!load.definition) {
    if (load.error.origin != "fuzz.toml") Fail("origin");
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (load.error.line < 0 || static_cast<size_t>(load.error.line) > lines) Fail("line outside the text");
  } else {
    CheckDefinition(*load.definition);
    RunScan(load.definition->read_out);
  }
  // Read again only after the scan has run, so state left behind by the first reading or the scan
  // would show as a difference.
  const DefinitionLoad again = ParseMeterDefinition(text, "fuzz.toml", "fuzz");
  if (again.definition.has_value() != load.definition.has_value() || again.error.line != load.error.line ||
      again.error.fault != load.error.fault || again.error.detail != load.error.detail) {
    Fail("the same text read twice differs");
  }
  // The comparison above has already made sure that `again` holds a definition whenever `load`
  // does.
  if (load.definition && !(again.definition->read_out == load.definition->read_out)) Fail("read-outs differ");
  return 0;
}
