// One request's exchange with a real meter: response pending, busy-repeat,
// replies that answer an earlier request. The transport is scripted in
// virtual time: each send schedules the meter's replies, and replies nobody
// took stay on the bus for the next wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "log/exchange_log.h"
#include "platform/fake/virtual_clock.h"
#include "scan/diagnostic_scan.h"
#include "scan_fixture.h"
#include "scan/kwp_reply.h"

namespace quelbrix {
namespace {

using quelbrix::testing::MessagesKept;
using quelbrix::testing::ScanRecord;
using quelbrix::testing::ScanTable;

using Bytes = std::vector<uint8_t>;
using Replies = std::vector<std::pair<uint32_t, Bytes>>;  // (ms after the send, payload)

class TimedTransport : public Transport {
 public:
  explicit TimedTransport(VirtualClock& clock) : clock_(clock) {}

  // The meter's answers to each send of `request`, one entry per send; the
  // last entry answers every further send.
  void Script(const Bytes& request, std::vector<Replies> per_send) { script_[Key(request)] = std::move(per_send); }

  bool IsoTpSend(uint16_t length, const uint8_t* image) override {
    const Bytes request(image + 4, image + length);
    sent.push_back(request);
    sent_at.push_back(clock_.TickMs());
    auto it = script_.find(Key(request));
    if (it == script_.end() || it->second.empty()) return true;
    const Replies replies = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    for (const auto& [delay, payload] : replies) Schedule(clock_.TickMs() + delay, payload);
    return true;
  }

  int32_t LastErrorKind() const override { return ekNone; }
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) override {
    length = 0;
    limits.push_back(first_frame_timeout);
    const uint32_t now = clock_.TickMs();
    if (bus_.empty() || bus_.begin()->first - now > first_frame_timeout) {
      clock_.Advance(first_frame_timeout);
      return false;
    }
    const auto first = bus_.begin();
    clock_.SetTick(first->first);
    std::memcpy(buffer, kReplyId, 4);
    std::memcpy(buffer + 4, first->second.data(), first->second.size());
    length = static_cast<int32_t>(first->second.size() + 4);
    bus_.erase(first);
    return true;
  }

  std::vector<Bytes> sent;
  std::vector<uint32_t> sent_at;
  std::vector<uint32_t> limits;  // every first-frame limit asked for

 private:
  void Schedule(uint32_t at, const Bytes& payload) {
    while (bus_.count(at) != 0) ++at;  // one frame at a time on the bus
    bus_[at] = payload;
  }
  // Keyed by text: MinGW's GCC 12 misreads the comparison of byte vectors.
  static std::string Key(const Bytes& request) { return std::string(request.begin(), request.end()); }
  VirtualClock& clock_;
  std::map<std::string, std::vector<Replies>> script_;
  std::map<uint32_t, Bytes> bus_;  // virtual ticks (no wrap within a test)
};

std::string Hex(const Bytes& b) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += kDigits[v >> 4];
    s += kDigits[v & 15];
    s += ' ';
  }
  return s;
}

// A message image from 0x700 + `low` (sized up front: GCC 12 misreads
// insert into a short vector at -O2).
Bytes Image(uint8_t low, const Bytes& payload) {
  Bytes image(4 + payload.size(), 0x00);
  image[2] = 0x07;
  image[3] = low;
  std::copy(payload.begin(), payload.end(), image.begin() + 4);
  return image;
}

class KwpExchangeTest : public ::testing::Test {
 protected:
  KwpExchangeTest() {
    log_.Configure(MessagesKept());
    scan_.LogTraffic(true);
  }

  // The KWP lines from the first send of `request` up to the next request's
  // first send, without time stamps and identifier bytes.
  std::vector<std::string> LinesOf(const Bytes& request) const {
    const std::string tx = "TxD[KWP]: " + Hex(request);
    std::vector<std::string> out;
    for (const std::string& l : log_.LogLines) {
      std::string text = l.substr(12);
      if (text.rfind("TxD[KWP]: ", 0) != 0 && text.rfind("RxD[KWP]: ", 0) != 0) continue;
      if (text.size() > 22) text.erase(10, 12);  // "00 00 07 43 "
      if (text.rfind("TxD[KWP]: ", 0) == 0 && text != tx && !out.empty()) break;
      if (text == tx || !out.empty()) out.push_back(text);
    }
    return out;
  }
  size_t SendsOf(const Bytes& request) const {
    return static_cast<size_t>(std::count(transport_.sent.begin(), transport_.sent.end(), request));
  }
  // Virtual time from the first send of `a` to the first send of `b`.
  uint32_t Between(const Bytes& a, const Bytes& b) const {
    const auto ia = std::find(transport_.sent.begin(), transport_.sent.end(), a) - transport_.sent.begin();
    const auto ib = std::find(transport_.sent.begin(), transport_.sent.end(), b) - transport_.sent.begin();
    return transport_.sent_at[ib] - transport_.sent_at[ia];
  }

  VirtualClock clock_;
  ExchangeLog log_{clock_, [] { return 833333u; }};
  TimedTransport transport_{clock_};
  ScanTable table_;
  ScanRecord record_;
  DiagnosticScan scan_{table_.View(), log_, transport_, clock_, record_};
};

const Bytes kId = {0x21, 0x83};
const Bytes kIdText = {0x61, 0x83, '1', '2', 'A', 'B', 'C'};
const Bytes kPending = {0x7F, 0x21, 0x78};
const Bytes kBusy = {0x7F, 0x21, 0x21};
const Bytes kNext = {0x21, 0x00};  // the probe after 21 83

// ---------------------------------------------------------------- which reply belongs

TEST(KwpReply, BelongsToItsRequest) {
  struct Case {
    Bytes request;
    Bytes reply;
    ReplyKind kind;
  };
  const Case cases[] = {
      {{0x21, 0x83}, {0x61, 0x83, 'A'}, ReplyKind::Final},
      {{0x21, 0x83}, {0x61, 0x82, 'A'}, ReplyKind::Foreign},  // another identifier's
      {{0x21, 0x83}, {0x61}, ReplyKind::Foreign},
      {{0x10, 0xC0}, {0x50, 0xC0}, ReplyKind::Final},
      {{0x10, 0x81}, {0x50, 0xC0}, ReplyKind::Foreign},       // the other session's
      {{0x3B, 0x20}, {0x7B, 0x40}, ReplyKind::Final},          // only the service is repeated
      {{0x31, 0x00}, {0x71}, ReplyKind::Final},
      {{0x30, 0xE0}, {0x70, 0xE0, 0x01}, ReplyKind::Final},
      {{0x21, 0x83}, {0x7F, 0x21, 0x31}, ReplyKind::Final},
      {{0x21, 0x83}, {0x7F, 0x21}, ReplyKind::Final},
      {{0x21, 0x83}, {0x7F, 0x3B, 0x31}, ReplyKind::Foreign},  // refuses another service
      {{0x21, 0x83}, {0x7F}, ReplyKind::Foreign},
      {{0x21, 0x83}, {0x7F, 0x21, 0x78}, ReplyKind::Pending},
      {{0x21, 0x83}, {0x7F, 0x10, 0x78}, ReplyKind::Foreign},
      {{0x21, 0x83}, {0x7F, 0x21, 0x21}, ReplyKind::Busy},
      {{0x3B, 0x00}, {0x7F, 0x3B, 0x21}, ReplyKind::Busy},
      {{0x21, 0x83}, {0x50, 0x83}, ReplyKind::Foreign},
  };
  for (const Case& c : cases) {
    const Bytes request = Image(0x43, c.request);
    const Bytes reply = Image(0x63, c.reply);
    EXPECT_EQ(ClassifyReply(request.data(), static_cast<int32_t>(request.size()), reply.data(),
                            static_cast<int32_t>(reply.size()), kReplyId),
              c.kind)
        << Hex(c.request) << "-> " << Hex(c.reply);
  }
  // Only the meter's identifier can answer.
  const uint8_t request[6] = {0x00, 0x00, 0x07, 0x43, 0x21, 0x83};
  const uint8_t other[7] = {0x00, 0x00, 0x07, 0x64, 0x61, 0x83, 'A'};
  EXPECT_EQ(ClassifyReply(request, 6, other, 7, kReplyId), ReplyKind::Foreign);
}

// ---------------------------------------------------------------- response pending

struct PendingCase {
  const char* name;
  std::vector<uint32_t> pending_at;  // ms after the send
  uint32_t answer_at;
  bool answered;
  uint32_t next_at;  // when the next request goes out
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

std::vector<uint32_t> Steps(uint32_t first, uint32_t step, int count) {
  std::vector<uint32_t> out;
  for (int i = 0; i < count; ++i) out.push_back(first + step * static_cast<uint32_t>(i));
  return out;
}

class KwpPending : public KwpExchangeTest, public ::testing::WithParamInterface<PendingCase> {};

// Each 7F sid 78 is logged and extends the wait to 5000 ms from itself, at
// most 30 times; the answer that follows is the request's.
TEST_P(KwpPending, ExtendsTheWaitWithinItsBounds) {
  const PendingCase& c = GetParam();
  Replies replies;
  for (uint32_t at : c.pending_at) replies.push_back({at, kPending});
  replies.push_back({c.answer_at, kIdText});
  transport_.Script(kId, {replies});
  scan_.RunScan();

  std::vector<std::string> want = {"TxD[KWP]: 21 83 "};
  for (size_t i = 0; i < std::min<size_t>(c.pending_at.size(), 31); ++i) want.push_back("RxD[KWP]: 7F 21 78 ");
  want.push_back(c.answered ? "RxD[KWP]: 61 83 31 32 41 42 43 " : "RxD[KWP]: No Data");
  EXPECT_EQ(LinesOf(kId), want);
  EXPECT_EQ(Between(kId, kNext), c.next_at);
  if (c.answered) {
    EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  }
  EXPECT_EQ(SendsOf(kId), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KwpPending,
    ::testing::Values(PendingCase{"OnePending", {100}, 1100, true, 1100},
                      PendingCase{"ThreePending", {200, 400, 600}, 800, true, 800},
                      PendingCase{"AnswerJustWithinTheExtendedLimit", {100}, 5100, true, 5100},
                      PendingCase{"AnswerAfterTheExtendedLimit", {100}, 5101, false, 5100},
                      PendingCase{"ThirtyPendingAtTheLimit", Steps(100, 5000, 30), 100 + 5000 * 30, true,
                                  100 + 5000 * 30},
                      // The 31st ends the wait: the request counts as unanswered.
                      PendingCase{"ThirtyOnePending", Steps(100, 100, 31), 3200, false, 3100}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

TEST_F(KwpExchangeTest, TheFirstReplyKeepsItsSingle500MsWait) {
  transport_.Script(kId, {{{100, kPending}, {600, kIdText}}});
  transport_.Script({0x10, 0xC0}, {{{20, {0x50, 0xC0}}}});
  scan_.RunScan();
  // 10 C0 answered within 500 ms; 21 81 and 21 82 silent; 21 83 pending once.
  ASSERT_GE(transport_.limits.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(transport_.limits.begin(), transport_.limits.begin() + 5),
            (std::vector<uint32_t>{500, 500, 500, 500, 5000}));
  for (size_t i = 5; i < transport_.limits.size(); ++i) EXPECT_EQ(transport_.limits[i], 500u);
}

// ---------------------------------------------------------------- busy, repeat the request

struct BusyCase {
  const char* name;
  int busy_replies;  // before the answer
  size_t sends;
  bool answer_logged;
};

void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class KwpBusy : public KwpExchangeTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(KwpBusy, RepeatsTheRequestAfter100MsAtMostThreeTimes) {
  const BusyCase& c = GetParam();
  std::vector<Replies> per_send;
  for (int i = 0; i < c.busy_replies; ++i) per_send.push_back({{50, kBusy}});
  per_send.push_back({{50, kIdText}});
  transport_.Script(kId, per_send);
  scan_.RunScan();

  EXPECT_EQ(SendsOf(kId), c.sends);
  std::vector<std::string> want;
  for (size_t i = 0; i < c.sends; ++i) {
    want.push_back("TxD[KWP]: 21 83 ");
    const bool busy = static_cast<int>(i) < c.busy_replies;
    want.push_back(busy ? "RxD[KWP]: 7F 21 21 " : "RxD[KWP]: 61 83 31 32 41 42 43 ");
  }
  EXPECT_EQ(LinesOf(kId), want);
  // 50 ms to each busy reply, 100 ms pause, then the repeat.
  EXPECT_EQ(Between(kId, kNext), static_cast<uint32_t>(150 * (c.sends - 1) + 50));
  EXPECT_EQ(record_.meter_id, c.answer_logged ? "XXXXX-12ABC" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, KwpBusy,
                         ::testing::Values(BusyCase{"BusyOnce", 1, 2, true}, BusyCase{"BusyThreeTimes", 3, 4, true},
                                           // The fourth busy reply is the request's answer.
                                           BusyCase{"BusyFourTimes", 4, 4, false}),
                         [](const ::testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Stop

// Stop (the start bit cleared) ends the scan between requests, or where a
// wait would go on: after a pending reply, before a busy repeat, after a
// reply to something else. The wait in progress runs to its bound; no
// further request goes out, not even the closing 10 81.
struct StopCase {
  const char* name;
  std::vector<Replies> replies;  // to 21 83, per send
  uint32_t stop_after_ms;        // Stop once this long has passed since 21 83 went out
  std::vector<std::string> lines;
  uint32_t ends_at;  // ms after 21 83 went out
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class KwpStop : public KwpExchangeTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(KwpStop, EndsTheScanWhereTheWaitWouldGoOn) {
  const StopCase& c = GetParam();
  transport_.Script(kId, c.replies);
  record_.stop = [&] {
    const auto it = std::find(transport_.sent.begin(), transport_.sent.end(), kId);
    if (it == transport_.sent.end()) return false;
    return clock_.TickMs() - transport_.sent_at[it - transport_.sent.begin()] >= c.stop_after_ms;
  };
  scan_.RunScan();
  EXPECT_EQ(LinesOf(kId), c.lines);
  EXPECT_EQ(transport_.sent.back(), kId);  // nothing after it
  const auto first = std::find(transport_.sent.begin(), transport_.sent.end(), kId) - transport_.sent.begin();
  EXPECT_EQ(clock_.TickMs() - transport_.sent_at[first], c.ends_at);
  EXPECT_EQ(record_.FirstError(), ekNone);  // a stopped phase 1 is no silent meter
  EXPECT_GT(record_.stop_checks, 0);
}

Replies PendingEvery(uint32_t period, int count) {
  Replies out;
  for (int i = 0; i < count; ++i) out.push_back({100 + period * static_cast<uint32_t>(i), kPending});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KwpStop,
    ::testing::Values(
        // Stopped while 21 83 waits for a reply that does not come: its wait
        // ends as usual and the next request is not sent.
        StopCase{"BetweenRequests", {{}}, 100, {"TxD[KWP]: 21 83 ", "RxD[KWP]: No Data"}, 500},
        // Pending replies every second, without end: the one after the Stop ends it.
        StopCase{"DuringPendingReplies",
                 {PendingEvery(1000, 40)},
                 2500,
                 {"TxD[KWP]: 21 83 ", "RxD[KWP]: 7F 21 78 ", "RxD[KWP]: 7F 21 78 ", "RxD[KWP]: 7F 21 78 ",
                  "RxD[KWP]: 7F 21 78 ", "RxD[KWP]: No Data"},
                 3100},
        StopCase{"BeforeABusyRepeat",
                 {{{50, kBusy}}},
                 10,
                 {"TxD[KWP]: 21 83 ", "RxD[KWP]: 7F 21 21 ", "RxD[KWP]: No Data"},
                 50},
        StopCase{"AfterAReplyToSomethingElse",
                 {{{50, {0x61, 0x82, 'X'}}, {300, kIdText}}},
                 10,
                 {"TxD[KWP]: 21 83 ", "RxD[KWP]: 61 82 58 ", "RxD[KWP]: No Data"},
                 50}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- replies that are not this request's

// The answer to 21 00 comes 700 ms late, inside the wait of 21 20: it is
// logged there and decoded (its support map counts), and the wait of 21 20
// goes on to its own answer.
TEST_F(KwpExchangeTest, ALateReplyIsDecodedButDoesNotEndTheNextWait) {
  transport_.Script({0x21, 0x00}, {{{700, {0x61, 0x00, 0x80, 0x00, 0x00, 0x00}}}});
  transport_.Script({0x21, 0x20}, {{{300, {0x61, 0x20, 0x00, 0x00, 0x00, 0x01}}}});
  scan_.RunScan();
  EXPECT_EQ(LinesOf({0x21, 0x00}), (std::vector<std::string>{"TxD[KWP]: 21 00 ", "RxD[KWP]: No Data"}));
  EXPECT_EQ(LinesOf({0x21, 0x20}),
            (std::vector<std::string>{"TxD[KWP]: 21 20 ", "RxD[KWP]: 61 00 80 00 00 00 ",
                                      "RxD[KWP]: 61 20 00 00 00 01 "}));
  EXPECT_EQ(Between({0x21, 0x20}, {0x21, 0x40}), 300u);
  // Both maps reached the read table: 0x01 from the late reply, 0x40 from the other.
  EXPECT_EQ(SendsOf({0x21, 0x01}), 1u);
  EXPECT_EQ(SendsOf({0x21, 0x40}), 2u);  // the probe and the read
}

// Traffic that answers nothing of ours neither ends nor extends the wait.
TEST_F(KwpExchangeTest, ForeignRepliesDoNotExtendTheWait) {
  transport_.Script(kId, {{{100, {0x61, 0x82, 'X'}}, {300, {0x50, 0x81}}}});
  scan_.RunScan();
  EXPECT_EQ(LinesOf(kId), (std::vector<std::string>{"TxD[KWP]: 21 83 ", "RxD[KWP]: 61 82 58 ",
                                                    "RxD[KWP]: 50 81 ", "RxD[KWP]: No Data"}));
  EXPECT_EQ(Between(kId, kNext), 500u);
  // Nothing but foreign replies in phase 1: the meter counts as silent.
  EXPECT_EQ(record_.FirstError(), ekNoEcu);
}

}  // namespace
}  // namespace quelbrix
