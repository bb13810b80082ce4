#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "log/exchange_log.h"
#include "platform/fake/virtual_clock.h"
#include "scan/diagnostic_scan.h"
#include "scan_fixture.h"

namespace quelbrix {
namespace {

using quelbrix::testing::MessagesKept;
using quelbrix::testing::ScanRecord;
using quelbrix::testing::ScanTable;

using Bytes = std::vector<uint8_t>;

// A transport that records every request and answers from a script keyed by
// the request's payload; unknown requests get no reply.
class ScriptedTransport : public Transport {
 public:
  // Stores the payload without its four identifier bytes, so length must be at least 4. The
  // request is recorded before the failure check, which is why a failed send still shows up in the
  // list.
  bool IsoTpSend(uint16_t length, const uint8_t* image) override {
    sent.emplace_back(image + 4, image + length);
    ++sends;
    error_kind = ekNone;
    if (fail_at_send != 0 && sends == fail_at_send) {
      error_kind = fail_kind;
      return false;
    }
    return true;
  }
  int32_t LastErrorKind() const override { return error_kind; }
  // Answers the request sent last, so a send must have come first. The error kind is set whether
  // or not a reply is found, which lets a test combine a good reply with a transport error.
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t) override {
    length = 0;
    error_kind = receive_kind;
    const Bytes& request = sent.back();
    for (auto it = replies.begin(); it != replies.end(); ++it) {
      if (it->first != request) continue;
      // Copied, because the entry may be erased below before its bytes are used.
      const Bytes reply = it->second;
      // A request scripted more than once gets its replies in turn.
      for (auto later = it + 1; later != replies.end(); ++later) {
        if (later->first == request) {
          // Erasing invalidates both iterators, so the loop is left at once. An entry goes only
          // when a later one has the same request; the last one stays and answers every repeat.
          replies.erase(it);
          break;
        }
      }
      std::memcpy(buffer, kReplyId, 4);
      // The caller's buffer must have room for four bytes more than the scripted reply.
      std::memcpy(buffer + 4, reply.data(), reply.size());
      length = static_cast<int32_t>(reply.size() + 4);
      return true;
    }
    return false;
  }

  std::vector<std::pair<Bytes, Bytes>> replies;
  std::vector<Bytes> sent;
  int sends = 0;
  int fail_at_send = 0;  // 1-based; 0 = never
  int32_t fail_kind = ekNone;     // what the failed send reports
  int32_t receive_kind = ekNone;  // what every receive reports
  int32_t error_kind = ekNone;
};

class DiagnosticScanTest : public ::testing::Test {
 protected:
  DiagnosticScanTest() {
    log_.Configure(MessagesKept());
    scan_.LogTraffic(true);
  }

  // The requests of the current table, payload only.
  std::vector<Bytes> Table() const {
    // Reads the table as it stands now. Each Build call replaces the content, so a test has to
    // look before the next one.
    std::vector<Bytes> out;
    for (uint16_t k = 0; k < table_.count; ++k) {
      const TRequestSlot& s = table_.requests[k];
      out.emplace_back(s.Data + 4, s.Data + s.Length);
    }
    return out;
  }
  std::vector<std::string> LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : log_.LogLines) {
      // Compares from character 12, where the text of a log line begins, and returns the line
      // without what comes before it.
      if (l.compare(12, prefix.size(), prefix) == 0) out.push_back(l.substr(12));
    }
    return out;
  }
  void Reply(const Bytes& request, const Bytes& reply) { transport_.replies.emplace_back(request, reply); }
  // Feeds a payload straight into the parser as if it came from the expected sender, with no
  // transport involved.
  void Parse(const Bytes& payload) {
    Bytes image(kReplyId, kReplyId + 4);
    image.insert(image.end(), payload.begin(), payload.end());
    scan_.ParseResponse(static_cast<int32_t>(image.size()), image.data());
  }

  // Members are built in the order of declaration. The log needs the clock, and the scan refers to
  // all the others, so it has to stay last.
  VirtualClock clock_;
  ExchangeLog log_{clock_, [] { return 833333u; }};
  ScriptedTransport transport_;
  ScanTable table_;
  ScanRecord record_;
  DiagnosticScan scan_{table_.View(), log_, transport_, clock_, record_};
};

TEST_F(DiagnosticScanTest, ProbeTableHoldsTheThirtySixRequestsInOrder) {
  // The filler shows that building the probe table clears the support maps; bits left from an
  // earlier scan would otherwise add requests to the read table.
  std::memset(scan_.SupportMaps, 0xAA, sizeof scan_.SupportMaps);
  scan_.BuildProbeTable();
  // Four single requests and then eight map requests for each of four services: 4 + 4 * 8 = 36.
  std::vector<Bytes> want = {{0x10, 0xC0}, {0x21, 0x81}, {0x21, 0x82}, {0x21, 0x83}};
  for (uint8_t service : {0x21, 0x3B, 0x31, 0x30}) {
    for (uint8_t p : {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}) want.push_back({service, p});
  }
  EXPECT_EQ(Table(), want);
  for (uint16_t k = 0; k < 36; ++k) {
    const TRequestSlot& s = table_.requests[k];
    ASSERT_EQ(s.Length, 6);
    EXPECT_EQ(Bytes(s.Data, s.Data + 4), Bytes({0x00, 0x00, 0x07, 0x43}));
    // Four identifier bytes and two payload bytes make the length of 6; the rest of the slot must
    // be zero.
    for (size_t i = 6; i < kSlotSize; ++i) ASSERT_EQ(s.Data[i], 0) << "slot " << k << " byte " << i;
  }
  for (uint8_t b : scan_.SupportMaps) EXPECT_EQ(b, 0);
}

TEST_F(DiagnosticScanTest, ReadTablesFollowTheSupportMapsBitOrder) {
  struct Case {
    Bytes map_reply;
    std::vector<Bytes> want;
  };
  std::vector<Bytes> first_block;
  for (int id = 1; id <= 0x20; ++id) first_block.push_back({0x21, static_cast<uint8_t>(id)});
  first_block.push_back({0x10, 0x81});
  // Bits count from the highest bit of the first map byte, and bit n (from 0) stands for map
  // identifier + n + 1. In the map for 0x20, bytes 00 01 set bit 15 and give 0x20 + 16 = 0x30. The
  // last bit of the map for 0xE0 gives 0x100, which wraps to 0x00. The request 10 81 closes every
  // table, even an empty one.
  const Case cases[] = {
      {{0x61, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, first_block},
      {{0x61, 0xE0, 0x00, 0x00, 0x00, 0x01}, {{0x21, 0x00}, {0x10, 0x81}}},
      {{0x61, 0xE0, 0x80, 0x00, 0x00, 0x00}, {{0x21, 0xE1}, {0x10, 0x81}}},
      {{0x61, 0x00, 0x80, 0x00, 0x00, 0x01}, {{0x21, 0x01}, {0x21, 0x20}, {0x10, 0x81}}},
      {{0x61, 0x20, 0x00, 0x01, 0x00, 0x00}, {{0x21, 0x30}, {0x10, 0x81}}},
      {{0x61, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {{0x10, 0x81}}},  // wrong length: ignored
      {{0x61, 0x20, 0xFF, 0xFF, 0xFF}, {{0x10, 0x81}}},
      {{0x61, 0x10, 0xFF, 0xFF, 0xFF, 0xFF}, {{0x10, 0x81}}},  // not a map identifier
      {{0x7F, 0x21, 0x31}, {{0x10, 0x81}}},
  };
  for (const Case& c : cases) {
    // Also resets the maps, so that no row inherits bits from the one before.
    scan_.BuildProbeTable();
    Parse(c.map_reply);
    scan_.BuildReadTable();
    EXPECT_EQ(Table(), c.want) << "map reply byte 1: " << int(c.map_reply[1]);
  }
}

TEST_F(DiagnosticScanTest, AllIdentifiersSupportedGive257Requests) {
  std::memset(scan_.SupportMaps, 0xFF, sizeof scan_.SupportMaps);
  scan_.BuildReadTable();
  // All 256 identifiers plus the closing 10 81. Identifier 0x00 comes after 0xFF because it
  // belongs to the last bit of the last map.
  ASSERT_EQ(table_.count, 257);
  EXPECT_EQ(Table()[254], Bytes({0x21, 0xFF}));
  EXPECT_EQ(Table()[255], Bytes({0x21, 0x00}));
  EXPECT_EQ(Table()[256], Bytes({0x10, 0x81}));
}

TEST_F(DiagnosticScanTest, MeterIdComesFromTheIdentificationReplyAlone) {
  // Only the first five characters after 61 83 are used, so the D and E are dropped.
  Parse({0x61, 0x83, '1', '2', 'A', 'B', 'C', 'D', 'E'});
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  // A short reply gives only the characters it carries, never stale bytes.
  Parse({0x61, 0x83, 'Z', 'Y'});
  EXPECT_EQ(record_.meter_id, "XXXXX-ZY");
  // Negative replies, other services and other identifiers change nothing.
  Parse({0x7F, 0x21, 0x31});
  Parse({0x50, 0xC0});
  Parse({0x61, 0x82, '9', '9', '9', '9', '9'});
  EXPECT_EQ(record_.meter_id, "XXXXX-ZY");
  // A complete identification payload whose sender is 0x764 and not 0x763, so only the identifier
  // can be the reason for ignoring it.
  Bytes other = {0x00, 0x00, 0x07, 0x64, 0x61, 0x83, 'Q', 'Q', 'Q', 'Q', 'Q'};
  scan_.ParseResponse(static_cast<int32_t>(other.size()), other.data());
  EXPECT_EQ(record_.meter_id, "XXXXX-ZY");
  // A receive that completed nothing leaves the earlier text, whatever the
  // buffer still holds.
  Bytes stale = {0x00, 0x00, 0x07, 0x63, 0x61, 0x83, 'S', 'T', 'A', 'L', 'E'};
  scan_.ParseResponse(0, stale.data());
  EXPECT_EQ(record_.meter_id, "XXXXX-ZY");
}

// The largest reply the transport can deliver (4095 payload bytes) is
// decoded and logged whole like any other.
TEST_F(DiagnosticScanTest, LargestReplyIsDecodedAndLoggedWhole) {
  Bytes ident(4095, '7');
  ident[0] = 0x61;
  ident[1] = 0x83;
  Reply({0x21, 0x83}, ident);
  scan_.RunScan();
  EXPECT_EQ(record_.meter_id, "XXXXX-77777");
  bool logged = false;
  for (const std::string& line : LinesStartingWith("RxD[KWP]: 00 00 07 63 61 83 ")) {
    // Each byte is logged as two hex digits and a space, so 4 + 4095 bytes take 3 * 4099
    // characters after the prefix.
    logged = logged || line.size() == std::string("RxD[KWP]: ").size() + 3 * (4 + 4095);
  }
  EXPECT_TRUE(logged);
  // One byte more than a message image can hold is no reply.
  record_.meter_id.clear();
  Bytes image(4 + ident.size() + 1, '8');  // sized up front: GCC 12 misreads inserts
  std::copy(kReplyId, kReplyId + 4, image.begin());
  std::copy(ident.begin(), ident.end(), image.begin() + 4);
  // The image still begins like a valid identification reply, so its size of 4100 bytes is the
  // only ground for refusing it.
  scan_.ParseResponse(static_cast<int32_t>(image.size()), image.data());
  EXPECT_EQ(record_.meter_id, "");
}

TEST_F(DiagnosticScanTest, NoRepliesAtAllRunBothPhasesAndFlagTheSilentMeter) {
  scan_.RunScan();
  ASSERT_EQ(transport_.sent.size(), 37u);  // 36 probes, then 10 81 alone
  EXPECT_EQ(transport_.sent.back(), Bytes({0x10, 0x81}));
  const auto rx = LinesStartingWith("RxD[KWP]: ");
  ASSERT_EQ(rx.size(), 37u);
  for (const std::string& l : rx) EXPECT_EQ(l, "RxD[KWP]: No Data");
  const auto tx = LinesStartingWith("TxD[KWP]: ");
  ASSERT_EQ(tx.size(), 37u);
  EXPECT_EQ(tx[0], "TxD[KWP]: 00 00 07 43 10 C0 ");
  // The transport itself reported no error here; the scan raises this kind because not one request
  // was answered.
  EXPECT_EQ(record_.FirstError(), ekNoEcu);
  EXPECT_EQ(record_.meter_id, "");
}

TEST_F(DiagnosticScanTest, ASendFailureEndsTheScanAtOnce) {
  Reply({0x10, 0xC0}, {0x50, 0xC0});
  transport_.fail_at_send = 10;
  scan_.RunScan();
  EXPECT_EQ(transport_.sent.size(), 10u);
  // The tenth request is the sixth map request of service 0x21, after the four single ones: 00,
  // 20, 40, 60, 80, A0.
  EXPECT_EQ(transport_.sent.back(), Bytes({0x21, 0xA0}));
  EXPECT_EQ(LinesStartingWith("TxD[KWP]: ").size(), 9u);  // nothing logged for the failed one
  EXPECT_EQ(LinesStartingWith("RxD[KWP]: ").size(), 9u);
  EXPECT_EQ(record_.FirstError(), ekNone);
}

// The transport's error kinds reach the caller as they happen, in order: the
// window shows them during the scan.
TEST_F(DiagnosticScanTest, TransportErrorKindsAreReportedAtOnce) {
  Reply({0x10, 0xC0}, {0x50, 0xC0});
  transport_.receive_kind = ekFlowControl;
  transport_.fail_at_send = 3;
  transport_.fail_kind = ekAdapterReset;
  scan_.RunScan();
  // The first two entries come from the receives of requests one and two, the first of which did
  // get its reply. The third comes from the failed send, after which nothing more is received.
  EXPECT_EQ(record_.errors, (std::vector<int32_t>{ekFlowControl, ekFlowControl, ekAdapterReset}));
}

TEST_F(DiagnosticScanTest, SupportedIdentifiersAreReadInPhaseTwo) {
  Reply({0x10, 0xC0}, {0x50, 0xC0});
  Reply({0x21, 0x83}, {0x61, 0x83, 'A', 'B', 'C', 'D', 'E', 'F'});
  // 0x40 in the second byte is bit 9, and 0x80 + 9 + 1 = 0x8A.
  Reply({0x21, 0x80}, {0x61, 0x80, 0x00, 0x40, 0x00, 0x00});  // 0x8A
  Reply({0x21, 0x8A}, {0x61, 0x8A, 0x01});
  scan_.RunScan();
  ASSERT_EQ(transport_.sent.size(), 38u);
  EXPECT_EQ(transport_.sent[36], Bytes({0x21, 0x8A}));
  EXPECT_EQ(transport_.sent[37], Bytes({0x10, 0x81}));
  EXPECT_EQ(record_.FirstError(), ekNone);
  EXPECT_EQ(record_.meter_id, "XXXXX-ABCDE");
}

// How far the scan is, as each table is built and each request ends: the
// 36 probes planned first, the reads added once the support maps are in.
TEST_F(DiagnosticScanTest, ProgressCountsTheRequestsDoneOfThosePlannedSoFar) {
  Reply({0x21, 0x80}, {0x61, 0x80, 0x00, 0x40, 0x00, 0x00});  // 0x8A
  Reply({0x21, 0x00}, {0x61, 0x00, 0xC0, 0x00, 0x00, 0x00});  // 0x01, 0x02
  scan_.RunScan();
  std::vector<std::pair<uint32_t, uint32_t>> expected{{0, 36}};
  for (uint32_t done = 1; done <= 36; ++done) expected.emplace_back(done, 36);
  expected.emplace_back(36, 40);  // three reads and 10 81
  for (uint32_t done = 37; done <= 40; ++done) expected.emplace_back(done, 40);
  EXPECT_EQ(record_.progress, expected);
  ASSERT_EQ(transport_.sent.size(), 40u);
}

TEST_F(DiagnosticScanTest, ProgressOfAStoppedScanEndsWhereItStopped) {
  int requests = 0;
  record_.stop = [&] { return ++requests > 5; };  // asked before each request
  scan_.RunScan();
  ASSERT_FALSE(record_.progress.empty());
  EXPECT_EQ(record_.progress.back(), (std::pair<uint32_t, uint32_t>{5, 36}));
  // A send that fails counts as done: the scan ends with it.
  record_ = ScanRecord();
  transport_.sends = 0;
  transport_.fail_at_send = 3;
  scan_.RunScan();
  EXPECT_EQ(record_.progress.back(), (std::pair<uint32_t, uint32_t>{3, 36}));
}

TEST_F(DiagnosticScanTest, IdentificationFlaggedAsSupportedIsReadAgain) {
  // 0x20 in the first byte is bit 2, and 0x80 + 2 + 1 = 0x83.
  Reply({0x21, 0x80}, {0x61, 0x80, 0x20, 0x00, 0x00, 0x00});  // bit of 0x83
  Reply({0x21, 0x83}, {0x61, 0x83, '1', '1', '1', '1', '1'});
  Reply({0x21, 0x83}, {0x61, 0x83, '2', '2', '2', '2', '2'});  // the second read
  scan_.RunScan();
  ASSERT_EQ(transport_.sent.size(), 38u);
  EXPECT_EQ(transport_.sent[36], Bytes({0x21, 0x83}));
  // The probe phase received the ones and the read phase the twos: a later identification reply
  // replaces the earlier text.
  EXPECT_EQ(record_.meter_id, "XXXXX-22222");
}

TEST_F(DiagnosticScanTest, MessagesOnlyLogsNoTraffic) {
  scan_.LogTraffic(false);
  Reply({0x10, 0xC0}, {0x50, 0xC0});
  scan_.RunScan();
  // The scan still sends everything, 36 probes and 10 81; only the lines are left out.
  EXPECT_EQ(transport_.sent.size(), 37u);
  EXPECT_TRUE(log_.LogLines.empty());
}

}  // namespace
}  // namespace quelbrix
