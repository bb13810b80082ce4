// The storage of a report's requests: ReportLog reads the lines as they
// come, BuildReport the lines ParseLog kept, and both must tell the same;
// payloads are views of one byte store, sends and events runs of shared
// vectors, so copies, moves and a list that grows must keep every message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_timing.h"
#include "render.h"
#include "scan_report.h"

namespace quelbrix::report {
namespace {

std::string Stamped(uint32_t ms, const std::string& text) {
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%010u: ", static_cast<unsigned>(ms));
  return stamp + text + "\r\n";
}

// Passes appended one after the other, each with a busy reply and its
// repeat, a pending reply, a late answer and a reply nobody asked for.
std::string ManyPasses(int passes) {
  std::string log;
  for (int p = 0; p < passes; ++p) {
    log += Stamped(0, p == 0 ? "Open ttyUSB0 Baud=833333(833333) STMAX=1000 DEV=TRELDOX" : "Continue ttyUSB0");
    log += Stamped(1, "TxD[KWP]: 00 00 07 43 21 81 ");
    log += Stamped(2, "RxD[KWP]: 00 00 07 63 7F 21 21 ");
    log += Stamped(3, "TxD[KWP]: 00 00 07 43 21 81 ");
    log += Stamped(4, "RxD[KWP]: 00 00 07 63 61 81 57 51 5A ");
    log += Stamped(5, "TxD[KWP]: 00 00 07 43 21 82 ");
    log += Stamped(6, "RxD[KWP]: No Data");
    log += Stamped(7, "TxD[KWP]: 00 00 07 43 21 05 ");
    log += Stamped(8, "RxD[KWP]: 00 00 07 63 61 82 41 42 ");
    log += Stamped(9, "RxD[KWP]: 00 00 07 63 7F 21 78 ");
    log += Stamped(10, "RxD[KWP]: 00 00 07 63 61 05 00 01 ");
    log += Stamped(11, "RxD[KWP]: 00 00 07 63 61 33 ");
    log += Stamped(12, "Close ttyUSB0");
  }
  return log;
}

// Requests far denser than a scan logs them (the list outgrows the room
// made from the file's size): two-byte sends without an identifier, and
// every fourth sent again after a busy reply; LF line ends.
std::string Dense(int requests) {
  std::string log;
  for (int i = 0; i < requests; ++i) {
    char line[64];
    if (i % 4 != 3) {
      std::snprintf(line, sizeof line, "%010d: TxD[KWP]: 21 %02X\n", i, i % 256);
      log += line;
    } else {
      std::snprintf(line, sizeof line, "%010d: TxD[KWP]: 00 00 07 43 21 %02X\n", i, i % 256);
      log += line;
      std::snprintf(line, sizeof line, "%010d: RxD[KWP]: 00 00 07 63 7F 21 21\n", i);
      log += line;
      std::snprintf(line, sizeof line, "%010d: TxD[KWP]: 00 00 07 43 21 %02X\n", i, i % 256);
      log += line;
    }
  }
  return log;
}

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUELBRIX_REPORT_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ReadCase {
  const char* name;
  std::string bytes;
};

class BothWays : public ::testing::TestWithParam<ReadCase> {};

// Everything the report shows, read both ways: the same, or the same line
// named as not readable.
TEST_P(BothWays, ReadTheSame) {
  const std::string& bytes = GetParam().bytes;
  const LogReport streamed = ReportLog("141226_102241.log", bytes);
  LogFile log;
  std::optional<ReadError> error = ParseLog(bytes, log);
  const LogReport kept = error ? LogReport{} : BuildReport("141226_102241.log", log);
  if (!error) error = kept.error;
  ASSERT_EQ(streamed.error.has_value(), error.has_value());
  if (error) {
    EXPECT_EQ(streamed.error->line, error->line);
    EXPECT_EQ(streamed.error->message, error->message);
    return;
  }
  EXPECT_EQ(RenderJson({streamed}), RenderJson({kept}));
  EXPECT_EQ(RenderText(streamed), RenderText(kept));
}

INSTANTIATE_TEST_SUITE_P(
    RequestStore, BothWays,
    ::testing::Values(
        ReadCase{"full_scan", Fixture("141226_095511.log")}, ReadCase{"late_reply", Fixture("late-reply.log")},
        ReadCase{"pending_busy_late", Fixture("pending-busy-late.log")},
        ReadCase{"cut_mid_line", Fixture("cut-mid-line.log")}, ReadCase{"many_passes", ManyPasses(200)},
        ReadCase{"dense", Dense(3000)},
        // Cut inside a hex dump: that request's outcome stays unknown.
        ReadCase{"cut_in_dump", ManyPasses(2) + "0000000013: TxD[KWP]: 00 00 07 43 21 81 \r\n"
                                                "0000000014: RxD[KWP]: 00 00 07 63 61 8"},
        // A dump that is none, and a line that is no log line after it:
        // the file is not a log, whatever line comes first.
        ReadCase{"bad_dump", ManyPasses(1) + Stamped(20, "RxD[KWP]: 00 00 07 63 6") + Stamped(21, "Close ttyUSB0")},
        ReadCase{"bad_dump_then_no_log_line", ManyPasses(1) + Stamped(20, "TxD[KWP]: 0G ") + "12:00 notes\r\n"},
        ReadCase{"empty", ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(RequestStore, DenseRequestsKeepTheirSendsAndBytes) {
  const LogReport r = ReportLog("dense.log", Dense(3000));
  ASSERT_FALSE(r.error.has_value());
  ASSERT_EQ(r.requests.size(), 3000u);
  size_t line = 1;
  for (size_t i = 0; i < r.requests.size(); ++i) {
    const Request& q = r.requests[i];
    const uint8_t lid = static_cast<uint8_t>(i % 256);
    ASSERT_EQ(q.sends.front().line, line) << i;
    if (i % 4 != 3) {
      EXPECT_EQ(q.sends.size(), 1u);
      EXPECT_EQ(Hex(q.payload), Hex(std::vector<uint8_t>{0x21, lid}));
      line += 1;
    } else {
      // The busy reply, then its repeat: the same bytes sent twice, and the
      // busy reply the answer once the repeats ran out.
      ASSERT_EQ(q.sends.size(), 2u) << i;
      EXPECT_EQ(q.sends[1].line, line + 2);
      EXPECT_EQ(Hex(q.sends[1].payload), Hex(std::vector<uint8_t>{0x21, lid}));
      EXPECT_EQ(q.sends[1].can_id, kRequestCanId);
      EXPECT_TRUE(q.events.empty());
      ASSERT_TRUE(q.reply.has_value());
      EXPECT_EQ(Hex(q.reply->payload), "7F 21 21");
      EXPECT_EQ(q.outcome, Outcome::kNegative);
      line += 3;
    }
  }
}

// A copy holds its own requests: it outlives the report it was made from,
// and times set on it are not set on the other. Reports moved as a vector
// of them grows keep theirs.
TEST(RequestStore, CopiesAndMovesKeepTheirMessages) {
  const std::string bytes = ManyPasses(3);
  const std::string json = RenderJson({ReportLog("141226_102241.log", bytes)});
  std::vector<LogReport> reports;
  {
    LogReport original = ReportLog("141226_102241.log", bytes);
    LogReport copy = original;
    reports.push_back(copy);
    LogReport assigned;
    assigned = original;
    reports.push_back(std::move(assigned));
    copy.requests[0].sends.front().us = 5;
    copy.requests[0].reply->us = 7;
    EXPECT_FALSE(original.requests[0].sends.front().us.has_value());
    EXPECT_FALSE(original.requests[0].reply->us.has_value());
  }  // the original, its bytes' first owner, is gone
  for (int i = 0; i < 40; ++i) reports.push_back(reports[static_cast<size_t>(i) % 2]);
  for (const LogReport& r : reports) {
    ASSERT_EQ(RenderJson({r}), json);
  }
  // A frame log's times go to the copy they are applied to only.
  const LogReport read = ReportLog("late-reply.log", Fixture("late-reply.log"));
  const std::string untimed = RenderJson({read});
  LogReport timed = read;
  ASSERT_FALSE(ApplyFrameLog(Fixture("late-reply.candump"), timed).has_value());
  EXPECT_NE(RenderJson({timed}), untimed);
  EXPECT_EQ(RenderJson({read}), untimed);
}

}  // namespace
}  // namespace quelbrix::report
