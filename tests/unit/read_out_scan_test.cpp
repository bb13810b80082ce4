// The scan runs a read-out as data: the default's steps give today's scan
// request for request and line for line; a UDS read-out runs on the same
// reply rules with its own identifiers and log tag; a fault memory read
// falls back when refused; a required step ends a silent scan; nothing
// that does not read ever reaches the transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "log/exchange_log.h"
#include "meter/meter_definition.h"
#include "meter/shipped_meters.h"
#include "platform/fake/virtual_clock.h"
#include "scan/diagnostic_scan.h"
#include "scan/kwp_reply.h"
#include "scan_fixture.h"

namespace quelbrix {
namespace {

using quelbrix::testing::MessagesKept;
using quelbrix::testing::ScanRecord;
using quelbrix::testing::ScanTable;

using Bytes = std::vector<uint8_t>;
using Replies = std::vector<std::pair<uint32_t, Bytes>>;  // (ms after the send, payload)

// The meter in virtual time: each send of a request schedules its replies
// (one list per send, the last for every further send) from `reply_id`.
class MeterTransport : public Transport {
 public:
  explicit MeterTransport(VirtualClock& clock) : clock_(clock) {}

  void Script(const Bytes& request, std::vector<Replies> per_send) { script_[Key(request)] = std::move(per_send); }
  void Answer(const Bytes& request, const Bytes& reply) { Script(request, {{{3, reply}}}); }

  bool IsoTpSend(uint16_t length, const uint8_t* image) override {
    images.emplace_back(image, image + length);
    const Bytes request(image + 4, image + length);
    sent.push_back(request);
    auto it = script_.find(Key(request));
    if (it == script_.end() || it->second.empty()) return true;
    const Replies replies = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    for (const auto& [delay, payload] : replies) {
      uint32_t at = clock_.TickMs() + delay;
      while (bus_.count(at) != 0) ++at;
      bus_[at] = payload;
    }
    return true;
  }
  int32_t LastErrorKind() const override { return ekNone; }
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) override {
    length = 0;
    const uint32_t now = clock_.TickMs();
    if (bus_.empty() || bus_.begin()->first - now > first_frame_timeout) {
      clock_.Advance(first_frame_timeout);
      return false;
    }
    const auto first = bus_.begin();
    clock_.SetTick(first->first);
    buffer[0] = static_cast<uint8_t>(reply_id >> 24);
    buffer[1] = static_cast<uint8_t>(reply_id >> 16);
    buffer[2] = static_cast<uint8_t>(reply_id >> 8);
    buffer[3] = static_cast<uint8_t>(reply_id);
    std::memcpy(buffer + 4, first->second.data(), first->second.size());
    length = static_cast<int32_t>(first->second.size() + 4);
    bus_.erase(first);
    return true;
  }

  uint32_t reply_id = 0x763;
  std::vector<Bytes> sent;    // payloads
  std::vector<Bytes> images;  // with their identifiers

 private:
  static std::string Key(const Bytes& request) { return std::string(request.begin(), request.end()); }
  VirtualClock& clock_;
  std::map<std::string, std::vector<Replies>> script_;
  std::map<uint32_t, Bytes> bus_;
};

// One scan with its own clock, log and meter.
struct Rig {
  Rig() {
    log.Configure(MessagesKept());
    scan.LogTraffic(true);
  }
  void Use(const ReadOut& read_out) {
    scan.SetReadOut(read_out);
    transport.reply_id = read_out.reply_id;
  }
  // The log's lines without their time stamps.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& l : log.LogLines) out.push_back(l.substr(12));
    return out;
  }

  VirtualClock clock;
  ExchangeLog log{clock, [] { return 833333u; }};
  MeterTransport transport{clock};
  ScanTable table;
  ScanRecord record;
  DiagnosticScan scan{table.View(), log, transport, clock, record};
};

ReadOut Shipped(std::string_view key) {
  const ShippedMeter* m = FindShippedMeter(key);
  EXPECT_NE(m, nullptr) << key;
  if (m == nullptr) return {};
  DefinitionLoad load = ParseMeterDefinition(m->text, m->key, m->key);
  EXPECT_TRUE(load.definition) << key;
  return load.definition ? load.definition->read_out : ReadOut{};
}

// The simulator's default meter as far as a scan sees it.
void ScriptDefaultMeter(MeterTransport& t) {
  t.Answer({0x10, 0xC0}, {0x50, 0xC0});
  t.Answer({0x21, 0x81}, {0x61, 0x81, 'W', 'Q', 'Z'});
  t.Answer({0x21, 0x82}, {0x61, 0x82, 0x01, 0x04});
  t.Answer({0x21, 0x83}, {0x61, 0x83, '1', '2', 'A', 'B', 'C', '-', '3'});
  t.Answer({0x21, 0x00}, {0x61, 0x00, 0xC8, 0x01, 0x00, 0x02});
  for (uint8_t id : {0x20, 0x40, 0x60, 0xA0, 0xC0}) t.Answer({0x21, id}, {0x61, id, 0, 0, 0, 0});
  t.Answer({0x21, 0x80}, {0x61, 0x80, 0xE0, 0x01, 0x00, 0x00});
  t.Answer({0x21, 0xE0}, {0x61, 0xE0, 0x00, 0x01, 0x00, 0x04});
  for (uint8_t service : {0x3B, 0x31, 0x30}) {
    for (uint8_t id : kSupportMapIds) t.Answer({service, id}, {0x7F, service, 0x11});
  }
  t.Script({0x21, 0x01}, {{{3, {0x7F, 0x21, 0x78}}, {40, {0x61, 0x01, 0x00, 0x00, 0x02, 0xEE}}}});
  t.Script({0x21, 0x02}, {{{3, {0x7F, 0x21, 0x21}}}, {{3, {0x61, 0x02, 0x5A, 0x2E}}}});
  t.Answer({0x21, 0x05}, {0x61, 0x05, 0x00, 0x01, 0xE2, 0x40});
  t.Answer({0x21, 0x90}, {0x7F, 0x21, 0x22});
  t.Answer({0x10, 0x81}, {0x50, 0x81});
}

TEST(ReadOutScan, TheDefaultFileRunsTheBuiltInScanRequestForRequestAndLineForLine) {
  Rig built_in;
  ScriptDefaultMeter(built_in.transport);
  built_in.scan.RunScan();
  Rig from_file;
  from_file.Use(Shipped("default"));
  ScriptDefaultMeter(from_file.transport);
  from_file.scan.RunScan();

  EXPECT_EQ(built_in.transport.images, from_file.transport.images);
  EXPECT_EQ(built_in.log.LogLines, from_file.log.LogLines);
  EXPECT_EQ(built_in.record.meter_id, "XXXXX-12ABC");
  EXPECT_EQ(from_file.record.meter_id, "XXXXX-12ABC");
  // 36 probes, the maps' 0x01, 0x02, 0x05, 0x1F, 0x81-0x83, 0x90, 0xF0,
  // 0xFE, then 10 81; the busy read went twice.
  ASSERT_EQ(built_in.transport.sent.size(), 36u + 11 + 1 + 1);
  EXPECT_EQ(built_in.transport.sent.back(), Bytes({0x10, 0x81}));
  for (const Bytes& image : built_in.transport.images) {
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), Bytes({0x00, 0x00, 0x07, 0x43}));
  }
  for (const std::string& line : built_in.Lines()) EXPECT_EQ(line.substr(2, 6), "D[KWP]") << line;
}

const Bytes kF187 = {0x62, 0xF1, 0x87, '5', 'G', '0', '9', '2', '0', '8', '6', '0', 'A', ' ', ' '};
const Bytes kF18C = {0x62, 0xF1, 0x8C, 'S', 'N', '1', '2', '3', 0x00, 0x00};

TEST(ReadOutScan, AUdsClusterIsReadAtItsIdentifiersWithUdsLines) {
  Rig rig;
  ReadOut uds = Shipped("uds-cluster");
  uds.request_id = 0x7C0;
  uds.reply_id = 0x7C8;
  rig.Use(uds);
  MeterTransport& t = rig.transport;
  t.Answer({0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4});
  for (int id = 0xF180; id <= 0xF19F; ++id) {
    t.Answer({0x22, 0xF1, static_cast<uint8_t>(id)}, {0x7F, 0x22, 0x31});
  }
  t.Answer({0x22, 0xF1, 0x87}, kF187);
  t.Answer({0x22, 0xF1, 0x8C}, kF18C);
  // F190 first says it is busy, then pending, then answers.
  t.Script({0x22, 0xF1, 0x90}, {{{3, {0x7F, 0x22, 0x21}}}, {{3, {0x7F, 0x22, 0x78}}, {200, {0x62, 0xF1, 0x90, 'W'}}}});
  t.Answer({0x19, 0x02, 0xFF}, {0x59, 0x02, 0xFF, 0x01, 0x23, 0x45, 0x2F});
  t.Answer({0x10, 0x01}, {0x50, 0x01, 0x00, 0x32, 0x01, 0xF4});
  rig.scan.RunScan();

  std::vector<Bytes> want = {{0x10, 0x03}};
  for (int id = 0xF180; id <= 0xF19F; ++id) {
    want.push_back({0x22, 0xF1, static_cast<uint8_t>(id)});
    if (id == 0xF190) want.push_back(want.back());  // sent again after busy
  }
  want.push_back({0x19, 0x02, 0xFF});
  want.push_back({0x10, 0x01});
  EXPECT_EQ(t.sent, want);
  for (const Bytes& image : t.images) EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), Bytes({0, 0, 0x07, 0xC0}));
  EXPECT_EQ(rig.record.meter_id, "5G0920860A SN123");
  EXPECT_TRUE(rig.record.errors.empty());

  const std::vector<std::string> lines = rig.Lines();
  EXPECT_EQ(lines.front(), "TxD[UDS]: 00 00 07 C0 10 03 ");
  EXPECT_EQ(lines[1], "RxD[UDS]: 00 00 07 C8 50 03 00 32 01 F4 ");
  for (const std::string& line : lines) EXPECT_EQ(line.substr(2, 6), "D[UDS]") << line;
  // Negative replies are logged as they come.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RxD[UDS]: 00 00 07 C8 7F 22 31 "), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "RxD[UDS]: 00 00 07 C8 7F 22 78 "), lines.end());
  EXPECT_EQ(lines.back(), "RxD[UDS]: 00 00 07 C8 50 01 00 32 01 F4 ");
}

TEST(ReadOutScan, ASilentClusterGetsItsRequiredSessionAloneAndIsReportedSilent) {
  Rig rig;
  rig.Use(Shipped("uds-cluster"));
  rig.scan.RunScan();
  EXPECT_EQ(rig.transport.sent, std::vector<Bytes>({{0x10, 0x03}}));
  EXPECT_EQ(rig.record.FirstError(), ekNoEcu);
  EXPECT_EQ(rig.Lines(), (std::vector<std::string>{"TxD[UDS]: 00 00 07 14 10 03 ", "RxD[UDS]: No Data"}));
}

TEST(ReadOutScan, TheFaultMemoryFallsBackOnlyWhenRefused) {
  struct Case {
    const char* what;
    std::vector<Replies> first;  // the answers to 18 02 FF 00
    bool fallback_sent;
  };
  const Case cases[] = {
      {"refused", {{{3, {0x7F, 0x18, 0x12}}}}, true},
      {"refused after pending", {{{3, {0x7F, 0x18, 0x78}}, {50, {0x7F, 0x18, 0x31}}}}, true},
      {"answered", {{{3, {0x58, 0x01, 0x01, 0x23, 0xE0}}}}, false},
      {"silent", {}, false},
      {"busy every time", {{{3, {0x7F, 0x18, 0x21}}}}, false},
  };
  std::map<std::string, uint32_t> planned_of;  // the requests planned in the end
  for (const Case& c : cases) {
    Rig rig;
    rig.Use(Shipped("default-fault-memory"));
    ScriptDefaultMeter(rig.transport);
    if (!c.first.empty()) rig.transport.Script({0x18, 0x02, 0xFF, 0x00}, c.first);
    rig.transport.Answer({0x18, 0x00, 0xFF, 0x00}, {0x58, 0x00});
    rig.scan.RunScan();
    const std::vector<Bytes>& sent = rig.transport.sent;
    const auto at = std::find(sent.begin(), sent.end(), Bytes({0x18, 0x02, 0xFF, 0x00}));
    ASSERT_NE(at, sent.end()) << c.what;
    const bool fallback = std::find(sent.begin(), sent.end(), Bytes({0x18, 0x00, 0xFF, 0x00})) != sent.end();
    EXPECT_EQ(fallback, c.fallback_sent) << c.what;
    // After the supported reads, before the return to the standard session.
    EXPECT_EQ(sent.back(), Bytes({0x10, 0x81})) << c.what;
    EXPECT_EQ(*(at - 1), Bytes({0x21, 0xFE})) << c.what;
    // The progress ends with every request done, the fall-back one among
    // them once its refusal called for it.
    ASSERT_FALSE(rig.record.progress.empty()) << c.what;
    const auto [done, planned] = rig.record.progress.back();
    EXPECT_EQ(done, planned) << c.what;
    planned_of[c.what] = planned;
  }
  EXPECT_EQ(planned_of["refused"], planned_of["answered"] + 1);
  EXPECT_EQ(planned_of["refused after pending"], planned_of["answered"] + 1);
  EXPECT_EQ(planned_of["silent"], planned_of["answered"]);
}

// Read-only holds in the scan too: a read-out made in code with a request
// that does not only read sends nothing of it, and the service probes go
// only to our meter family.
TEST(ReadOutScan, TheTableBuilderNeverSendsWhatDoesNotRead) {
  ReadOut r;
  r.protocol = DiagProtocol::Uds;
  r.request_id = 0x7E0;
  r.reply_id = 0x7E8;
  auto request = [](Bytes bytes) {
    ReadStep s;
    s.kind = StepKind::Request;
    s.request = std::move(bytes);
    return s;
  };
  ReadStep probes;
  probes.kind = StepKind::ServiceProbes;
  ReadStep fault;
  fault.kind = StepKind::FaultMemory;
  fault.request = {0x19, 0x02, 0xFF};
  fault.fallback = {0x14, 0xFF, 0xFF, 0xFF};
  ReadStep session;
  session.kind = StepKind::Session;
  session.values = {0x02};
  r.steps = {request({0x2E, 0xF1, 0x90, 0x41}), request({0x14, 0xFF, 0xFF, 0xFF}), probes, session, fault,
             request({0x22, 0xF1, 0x90})};
  Rig rig;
  rig.Use(r);
  rig.transport.Answer({0x19, 0x02, 0xFF}, {0x7F, 0x19, 0x31});
  rig.scan.RunScan();
  EXPECT_EQ(rig.transport.sent, (std::vector<Bytes>{{0x19, 0x02, 0xFF}, {0x22, 0xF1, 0x90}}));
}

TEST(ReadOutScan, RepliesRepeatWhatWasAsked) {
  struct Case {
    Bytes request, reply;
    ReplyKind kind;
  };
  const Case cases[] = {
      {{0x22, 0xF1, 0x90}, {0x62, 0xF1, 0x90, 'W'}, ReplyKind::Final},
      {{0x22, 0xF1, 0x90}, {0x62, 0xF1, 0x87, 'W'}, ReplyKind::Foreign},  // a late answer to another identifier
      {{0x22, 0xF1, 0x90}, {0x62, 0xF1}, ReplyKind::Foreign},
      {{0x19, 0x02, 0xFF}, {0x59, 0x02, 0xFF}, ReplyKind::Final},
      {{0x19, 0x02, 0xFF}, {0x59, 0x0A, 0xFF}, ReplyKind::Foreign},
      {{0x1A, 0x9B}, {0x5A, 0x9B, 'x'}, ReplyKind::Final},
      {{0x1A, 0x9B}, {0x5A, 0x90, 'x'}, ReplyKind::Foreign},
      {{0x18, 0x02, 0xFF, 0x00}, {0x58, 0x00}, ReplyKind::Final},
      {{0x3E, 0x00}, {0x7E, 0x00}, ReplyKind::Final},
      {{0x3E, 0x01}, {0x7E}, ReplyKind::Final},
      {{0x22, 0xF1, 0x90}, {0x7F, 0x22, 0x78}, ReplyKind::Pending},
      {{0x22, 0xF1, 0x90}, {0x7F, 0x22, 0x21}, ReplyKind::Busy},
      {{0x22, 0xF1, 0x90}, {0x7F, 0x22, 0x31}, ReplyKind::Final},
      {{0x22, 0xF1, 0x90}, {0x7F, 0x19, 0x31}, ReplyKind::Foreign},
  };
  const uint8_t reply_id[4] = {0, 0, 0x07, 0xC8};
  for (const Case& c : cases) {
    Bytes request = {0, 0, 0x07, 0xC0};
    request.insert(request.end(), c.request.begin(), c.request.end());
    Bytes reply = {0, 0, 0x07, 0xC8};
    reply.insert(reply.end(), c.reply.begin(), c.reply.end());
    EXPECT_EQ(ClassifyReply(request.data(), static_cast<int32_t>(request.size()), reply.data(),
                            static_cast<int32_t>(reply.size()), reply_id),
              c.kind)
        << static_cast<int>(c.request[0]) << " / " << static_cast<int>(c.reply[0]);
  }
}

TEST(ReadOutScan, ReplyTimesComeFromTheReadOut) {
  ReadOut r = Shipped("uds-cluster");
  r.timing.reply_timeout_ms = 150;
  r.timing.pending_timeout_ms = 900;
  r.timing.max_pending = 2;
  Rig rig;
  rig.Use(r);
  // Pending three times: one more than the read-out takes.
  rig.transport.Answer({0x10, 0x03}, {0x50, 0x03});
  rig.transport.Script({0x22, 0xF1, 0x80},
                       {{{3, {0x7F, 0x22, 0x78}}, {800, {0x7F, 0x22, 0x78}}, {1600, {0x7F, 0x22, 0x78}}}});
  const uint32_t start = rig.clock.TickMs();
  rig.scan.RunScan();
  // 10 03 answered after 3 ms; F180 given up at its third pending reply,
  // 1600 ms after its send; then 150 ms for each identifier after it;
  // 19 02 and 10 01 silent.
  EXPECT_EQ(rig.clock.TickMs() - start, 3u + 1600 + 31 * 150 + 2 * 150);
}

}  // namespace
}  // namespace quelbrix
