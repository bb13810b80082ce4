// The report of real and hand-made exchange logs (tests/fixtures): what it
// reads, how it attributes replies to requests, the grid, the three forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/cp1251.h"
#include "cli_run.h"
#include "frame_timing.h"
#include "render.h"
#include "report_cli.h"
#include "scan_report.h"

namespace quelbrix::report {
namespace {

// The fixture folder comes from a macro set at build time and needs no trailing slash, since the
// separator is added at each use. kFullScan is built from it, so the two definitions must keep
// this order: objects of one source file are initialised from top to bottom.
const std::string kDir = QUELBRIX_REPORT_FIXTURES;
const std::string kFullScan = kDir + "/141226_095511.log";  // default meter profile, real scan

std::string Fixture(const std::string& name) { return kDir + "/" + name; }

// Binary mode keeps the log's CR LF endings and CP1251 bytes as they are. A file that cannot be
// opened gives an empty string, not an error, so a caller has to check for content it expects
// before going on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Takes a log held in memory through the steps ReportFile is used for with files: parse, build,
// then time. A parse failure comes back in the error field of an otherwise empty report.
// ApplyLogTiming is already done here, while tests that use ReportFile call it themselves when
// they need durations.
LogReport FromText(const std::string& bytes, const std::string& name = "test.log") {
  LogFile log;
  if (auto error = ParseLog(bytes, log)) {
    LogReport r;
    r.error = error;
    return r;
  }
  LogReport r = BuildReport(name, log);
  ApplyLogTiming(r);
  return r;
}

struct FixtureCase {
  const char* file;
  size_t error_line;  // 0: readable
  size_t requests;
  const char* meter;  // IdTextValue of 0x83
  // Compared as a whole list, so an extra, missing or reordered error line fails the case.
  // text_holds is looser: each string has to occur somewhere in the text report, in whatever
  // order.
  std::vector<std::string> errors;
  std::vector<std::string> text_holds;
};

class Fixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, ReadAsExpected) {
  const FixtureCase& c = GetParam();
  LogReport r = ReportFile(Fixture(c.file));
  // A log that cannot be read has nothing more to compare. The case ends here, so the other
  // columns of such a row, as in not-a-log.log, are placeholders that are not checked.
  if (c.error_line != 0) {
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->line, c.error_line);
    return;
  }
  ASSERT_FALSE(r.error.has_value()) << r.error->message;
  ApplyLogTiming(r);
  EXPECT_EQ(r.requests.size(), c.requests);
  // The identification texts are indexed from 0x81: index 0 is 0x81, 1 is 0x82 and 2 is 0x83.
  EXPECT_EQ(IdTextValue(r.id_texts[2]), c.meter);
  std::vector<std::string> errors;
  for (const ErrorEntry& e : r.errors) errors.push_back(e.text);
  EXPECT_EQ(errors, c.errors);
  const std::string text = RenderText(r);
  for (const std::string& s : c.text_holds) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
}

// The expected rows include their column spacing, so changing a width in the text report breaks
// them as surely as changing a word. Errors are written here in UTF-8 although the logs hold
// CP1251. port-missing.log lists the same message twice because equal errors are not merged.
INSTANTIATE_TEST_SUITE_P(
    Report, Fixtures,
    ::testing::Values(
        // A full scan: segmented replies (0x81, 0x83), negative probes, phase 2.
        FixtureCase{"141226_095511.log", 0, 48, "12ABC-34567 KOMBI HW04 SW0312", {},
                    {"TRELDOX on ttyUSB0, serial 833333 baud, CAN 500000 bit/s",
                     "started 2026-12-14 09:55:11, took 0.207 s", "0x81:     WQZ0000000A123456",
                     "0x82:     01 04 00 22 31 (not printable)", "8 of 8 maps received",
                     "   13  3B 00           3 ms  negative 7F 3B 11  serviceNotSupported",
                     "\"WQZ0000000A123456\"", "   48  10 81           3 ms  positive 50 81", "Errors\n  none"}},
        FixtureCase{"lf-only.log", 0, 48, "12ABC-34567 KOMBI HW04 SW0312", {}, {"8 of 8 maps received"}},
        FixtureCase{"meter-silent.log", 0, 37, "(not read)", {"ECU не отвечает"},
                    {"    1  10 C0         501 ms  no reply", "   37  10 81         500 ms  no reply",
                     "0 of 8 maps received", "(the meter does not answer)", "took 18.557 s"}},
        FixtureCase{"adapter-silent.log", 0, 0, "(not read)", {"Device отсутствует"},
                    {"Requests (0)", "(the adapter does not answer)"}},
        FixtureCase{"port-missing.log", 0, 0, "(not read)", {"No such file or directory", "No such file or directory"},
                    {"port ttyNONE not opened", "took 0.301 s"}},
        FixtureCase{"negative-replies.log", 0, 6, "(not read)", {},
                    {"negative 7F 10 12  subFunctionNotSupported-invalidFormat", "negative 7F 21 31  requestOutOfRange",
                     "negative 7F 21 22  conditionsNotCorrect-requestSequenceError",
                     "negative 7F 21 33  securityAccessDenied", "negative 7F 21 F5  manufacturerSpecific",
                     "BARVENTIK"}},
        FixtureCase{"cut-mid-line.log", 0, 2, "(not read)", {},
                    {"    2  21 81              -  unknown: the log ends before its reply",
                     "the log is cut short: line 8 ends without a line break"}},
        FixtureCase{"pending-busy-late.log", 0, 7, "12ABC", {"Кадр не передан, адаптер перезапущен"},
                    {"time unknown", "(the adapter did not take a frame and was re-initialised)"}},
        FixtureCase{"not-a-log.log", 1, 0, "", {}, {}}));

// Both reports must render to the same text once what comes from the file itself is set aside. The
// times are cleared on the CR LF side alone, so the match also shows that lf-only.log, whose name
// holds no date, yields no start time.
TEST(Report, LfOnlyReadsLikeCrLf) {
  LogReport crlf = ReportFile(kFullScan);
  LogReport lf = ReportFile(Fixture("lf-only.log"));
  crlf.file = lf.file = "same";
  crlf.saved_at = crlf.started_at = "";
  EXPECT_EQ(RenderText(crlf), RenderText(lf));
}

// Replies land where they belong: the final belonging reply is the outcome,
// pending and busy are shown where they came, a late answer goes to the
// request it answers, a reply nobody asked for is unexpected.
TEST(Report, RepliesAreAttributedToTheirRequests) {
  // The vector counts from 0 but requests are numbered from 1. A value such as late_during 4 or
  // other_request 3 therefore means q[3] or q[2].
  LogReport r = ReportFile(Fixture("pending-busy-late.log"));
  ApplyLogTiming(r);
  ASSERT_EQ(r.requests.size(), 7u);
  const auto& q = r.requests;

  EXPECT_EQ(q[1].outcome, Outcome::kPositive);  // 21 81: busy twice, then the answer
  // The first send plus one repeat for each of the two busy replies. All three belong to one
  // request, whose reply is the last one received.
  EXPECT_EQ(q[1].sends.size(), 3u);
  EXPECT_EQ(q[1].busy, 2);
  EXPECT_EQ(Hex(q[1].reply->payload), "61 81 57 51 5A 31");

  // A late answer is kept beside the outcome and does not change it: within its own wait the
  // request had no reply. late_during then names the request that was running when the answer
  // came.
  EXPECT_EQ(q[2].outcome, Outcome::kNoReply);  // 21 82: its answer came during 21 83
  ASSERT_TRUE(q[2].late_reply.has_value());
  EXPECT_EQ(Hex(q[2].late_reply->payload), "61 82 41 42 43");
  EXPECT_EQ(q[2].late_during, 4);

  EXPECT_EQ(q[3].outcome, Outcome::kPositive);  // 21 83: pending twice, then its answer
  EXPECT_EQ(q[3].pending, 2);
  ASSERT_EQ(q[3].events.size(), 3u);
  EXPECT_EQ(q[3].events[0].kind, EventKind::kReplyToEarlier);
  EXPECT_EQ(q[3].events[0].other_request, 3);
  EXPECT_EQ(q[3].events[1].kind, EventKind::kPending);
  EXPECT_EQ(q[3].events[1].reply.line, 17u);
  EXPECT_EQ(q[3].reply->line, 19u);

  // 50 C0 answers 10 C0, which has its answer already.
  ASSERT_EQ(q[4].events.size(), 1u);
  // The stray reply is recorded on the request during which it came, but it neither ends that
  // request nor replaces its outcome.
  EXPECT_EQ(q[4].events[0].kind, EventKind::kUnexpected);
  EXPECT_EQ(q[4].outcome, Outcome::kPositive);

  EXPECT_EQ(q[5].outcome, Outcome::kNegative);  // 3B 00: busy four times, the repeats ran out
  EXPECT_EQ(q[5].sends.size(), 4u);
  EXPECT_EQ(Hex(q[5].reply->payload), "7F 3B 21");
  EXPECT_EQ(q[5].reply->line, 30u);

  EXPECT_EQ(q[6].outcome, Outcome::kNoReply);  // 21 20: pending, then nothing within the limit
  EXPECT_EQ(q[6].pending, 1);
  EXPECT_DOUBLE_EQ(q[6].duration_ms, 5003);

  // The late 0x82 reply still counts for the texts and the grid.
  EXPECT_EQ(IdTextValue(r.id_texts[1]), "ABC");
  EXPECT_EQ(r.grid[0x82], Cell::kAnswered);
}

// A send repeats the request only right after a busy reply: the same bytes
// sent twice without one between are two requests.
TEST(Report, ARepeatFollowsItsBusyReply) {
  // The first send is refused as busy and repeated 100 ms later, so both sends make one request.
  // The third send, at 604, has the same bytes but follows the repeat with no reply between, so it
  // opens a second request and takes the positive reply at 607.
  LogReport r = FromText(
      "0000000001: TxD[KWP]: 00 00 07 43 21 81 \r\n"
      "0000000004: RxD[KWP]: 00 00 07 63 7F 21 21 \r\n"
      "0000000104: TxD[KWP]: 00 00 07 43 21 81 \r\n"
      "0000000604: TxD[KWP]: 00 00 07 43 21 81 \r\n"
      "0000000607: RxD[KWP]: 00 00 07 63 61 81 57 \r\n"
      "0000000608: Close ttyUSB0\r\n");
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0].sends.size(), 2u);
  EXPECT_EQ(r.requests[0].outcome, Outcome::kNegative);  // its last reply was the busy one
  EXPECT_EQ(Hex(r.requests[0].reply->payload), "7F 21 21");
  // The one busy reply became this request's outcome, so it is not counted again here. The counter
  // holds busy replies that a later reply superseded.
  EXPECT_EQ(r.requests[0].busy, 0);
  EXPECT_EQ(r.requests[1].sends.size(), 1u);
  EXPECT_EQ(r.requests[1].outcome, Outcome::kPositive);
  // The time runs from the request's own send: 607 - 604 = 3 ms. Had the third send been joined to
  // the first request, it would have come out as 606.
  EXPECT_DOUBLE_EQ(r.requests[1].duration_ms, 3);
}

// In an older log the pending reply was taken as the answer and the real one
// came during the next request: the report still puts it right.
TEST(Report, PendingLoggedAsTheAnswerIsStillPutRight) {
  // The reply at 900 begins 61 83: 61 is request service 21 plus 0x40, and 83 is the identifier
  // the first request asked for. That pairing, not the order of the lines, sends it back past 21
  // 00, which is left with no reply of its own.
  LogReport r = FromText(
      "0000000001: TxD[KWP]: 00 00 07 43 21 83 \r\n"
      "0000000005: RxD[KWP]: 00 00 07 63 7F 21 78 \r\n"
      "0000000005: TxD[KWP]: 00 00 07 43 21 00 \r\n"
      "0000000900: RxD[KWP]: 00 00 07 63 61 83 31 32 \r\n"
      "0000000901: Close ttyUSB0\r\n");
  ASSERT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requests[0].outcome, Outcome::kNoReply);
  EXPECT_EQ(r.requests[0].pending, 1);
  ASSERT_TRUE(r.requests[0].late_reply.has_value());
  EXPECT_EQ(r.requests[1].outcome, Outcome::kNoReply);
  EXPECT_EQ(r.requests[1].events[0].kind, EventKind::kReplyToEarlier);
  // A late reply still supplies the identification text: bytes 31 32 are the ASCII characters
  // "12".
  EXPECT_EQ(IdTextValue(r.id_texts[2]), "12");
}

TEST(Report, GridShowsWhatEachIdentifierDid) {
  LogReport full = ReportFile(kFullScan);
  EXPECT_EQ(full.grid[0x01], Cell::kAnswered);
  EXPECT_EQ(full.grid[0x1F], Cell::kAnswered);
  EXPECT_EQ(full.grid[0xFE], Cell::kAnswered);
  // The grid follows the support maps, read from the highest bit down. This scan's first map is C8
  // 01 00 02: C8 sets 0x01, 0x02 and 0x05, the byte 01 sets 0x10, and 02 sets 0x1F. The bits of
  // 0x03 and 0x20 are clear, hence "not supported".
  EXPECT_EQ(full.grid[0x03], Cell::kNotSupported);
  EXPECT_EQ(full.grid[0x20], Cell::kNotSupported);  // the map reads are not reads of 0x20
  int answered = 0;
  // Counting over the whole grid catches cells wrongly marked as answered, which the single checks
  // above would miss. The HTML test expects the same 11 coloured cells.
  for (Cell c : full.grid) answered += c == Cell::kAnswered ? 1 : 0;
  EXPECT_EQ(answered, 11);

  LogReport silent = ReportFile(Fixture("meter-silent.log"));
  // Silent and not supported are different states. 0x83 was asked for and got no reply; 0x01 was
  // announced by no map, since none arrived, and so stays not supported rather than silent.
  EXPECT_EQ(silent.grid[0x83], Cell::kSilent);
  EXPECT_EQ(silent.grid[0x01], Cell::kNotSupported);
  LogReport refused = ReportFile(Fixture("negative-replies.log"));
  EXPECT_EQ(refused.grid[0x81], Cell::kRefused);

  // Identifier 0x00 is the last bit of the 0xE0 map; a scan cut before the
  // reads leaves the supported identifiers "supported".
  LogReport cut = FromText(
      "0000000001: TxD[KWP]: 00 00 07 43 21 E0 \r\n"
      "0000000004: RxD[KWP]: 00 00 07 63 61 E0 80 00 00 01 \r\n");
  // The map for 0xE0 covers the 32 identifiers after it. In 80 00 00 01 the top bit is 0xE1 and
  // the last bit is 0xE0 + 32 = 0x100, which wraps round to 0x00. Without the wrap the index would
  // run past the 256 cells.
  EXPECT_EQ(cut.grid[0x00], Cell::kSupported);
  EXPECT_EQ(cut.grid[0xE1], Cell::kSupported);
  EXPECT_EQ(cut.grid[0xE2], Cell::kNotSupported);
  EXPECT_NE(RenderText(cut).find("the log ends before the port was closed"), std::string::npos);
}

// The bytes are a C string, so a sample ends at its first zero byte. A sample that has to contain
// one needs another type here.
struct BadLog {
  const char* bytes;
  size_t line;
};

class Unreadable : public ::testing::TestWithParam<BadLog> {};

TEST_P(Unreadable, NamesTheLine) {
  LogFile log;
  auto error = ParseLog(GetParam().bytes, log);
  // An unreadable log may be refused while its lines are parsed or later, while the report is
  // built. The test accepts either stage but requires that one of them fails and names the right
  // line.
  if (!error) {
    LogReport r = BuildReport("x.log", log);
    ASSERT_TRUE(r.error.has_value());
    error = r.error;
  }
  EXPECT_EQ(error->line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Report, Unreadable,
                         ::testing::Values(BadLog{"", 1}, BadLog{"\x89PNG\r\n\x1a\n", 1},
                                           BadLog{"0000000001: Open COM5\r\n12:00 something\r\n", 2},
                                           BadLog{"0000000001: Open COM5\r\n000000002: short stamp\r\n", 2},
                                           BadLog{"0000000001: TxD[KWP]: 00 00 07 43 2G \r\n", 1},
                                           BadLog{"0000000001: a\r\n\r\n0000000002: b\r\n", 2}));

// The last line has eight of the ten stamp digits and no line break, which marks a log cut while
// being written. That line is dropped with a note and the rest is reported, so the request above
// keeps its positive outcome.
TEST(Report, CutInsideTheStampLosesOnlyThatLine) {
  LogReport r = FromText(
      "0000000001: TxD[KWP]: 00 00 07 43 10 C0 \r\n"
      "0000000004: RxD[KWP]: 00 00 07 63 50 C0 \r\n"
      "00000000");
  ASSERT_FALSE(r.error.has_value());
  ASSERT_EQ(r.requests.size(), 1u);
  EXPECT_EQ(r.requests[0].outcome, Outcome::kPositive);
  EXPECT_NE(RenderText(r).find("line 3 ends without a line break inside its time stamp"), std::string::npos);
}

// Each error line is told by who said it: the scan, an adapter's module,
// the kernel's CAN interface, or the system about the port.
TEST(Report, ErrorLinesNamedByWhoSaidThem) {
  // ELM327 stands here twice on purpose: a sentence with a meaning of its own gets that meaning,
  // while another line with the same prefix falls back to the general one for the adapter. A new
  // specific meaning must be matched before the fallback or it would be hidden by it.
  const struct {
    std::string line;  // UTF-8
    std::string meaning;
  } cases[] = {
      {"ECU не отвечает", "the meter does not answer"},
      {"ELM327: ошибка шины CAN", "the ELM327 interface reports a CAN bus error: no usable bus"},
      {"ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF",
       "the ELM327 interface's answer or state"},
      {"SLCAN: S6 refused (BEL)", "the slcan adapter's answer or state"},
      {"SocketCAN: error frame: bus-off", "the kernel's CAN interface"},
      {"Ядро Linux без поддержки CAN (SocketCAN)", "the Linux kernel has no CAN support (SocketCAN)"},
      {"Port /dev/ttyUSB9: No such file or directory", "the system's message about the serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The text is turned into CP1251 because that is what a log holds. The report must give it
    // back in UTF-8 unchanged, with the meaning kept in a separate field.
    const LogReport r = FromText("0000000001: " + Utf8ToCp1251(c.line) + "\r\n");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].text, c.line);
    EXPECT_EQ(r.errors[0].meaning, c.meaning);
  }
}

TEST(Report, PassesAppendedToOneFileAddUp) {
  LogReport r = ReportFile(Fixture("port-missing.log"));
  EXPECT_EQ(r.duration_ms, 301u);
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[1].line, 5u);
  // The second error stands at the very end of the total duration, so error times and the duration
  // are measured on the same clock.
  EXPECT_EQ(r.errors[1].ms, 301u);
}

// A log from anywhere: its port, adapter label and error lines are CP1251
// and may hold control characters. Every form shows them as UTF-8, each
// control character as U+FFFD (an escape sequence must not reach the
// terminal the text report goes to).
TEST(Report, LogTextsShownAsUtf8WithoutControlCharacters) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  // Some literals are split in two because a hex escape takes in each hex digit that follows it:
  // "\xCC1" or "\x07D" would be read as one longer escape. The bytes CA CE CC are the Cyrillic
  // letters of the port name in CP1251.
  LogReport opened = FromText(
      "0000000001: Open \xCA\xCE\xCC" "1\x1B[2J Baud=833333(833333) STMAX=1000 DEV=TREL\x07" "DOX\r\n"
      "0000000002: \xCE\xF8\xE8\xE1\xEA\xE0\x1B]0;x\x07\tend\x7F\r\n"
      "0000000003: Close \xCA\xCE\xCC" "1\r\n");
  LogReport retried = FromText("0000000000: Continue \xCA\xCE\xCC\x01 Baud=0(833333) STMAX=1000 RTS=ON\r\n");
  ASSERT_FALSE(opened.error.has_value());
  ASSERT_FALSE(retried.error.has_value());
  // Just the escape byte is replaced; the "[2J" after it stays as harmless-looking plain
  // characters, so a reader can still see what the log held.
  EXPECT_EQ(opened.port, "КОМ1" + bad + "[2J");
  EXPECT_EQ(opened.adapter, "TREL" + bad + "DOX");
  ASSERT_EQ(opened.errors.size(), 1u);
  // Tab and DEL count as control characters too. The bell and the tab stand side by side and give
  // two replacement marks: each character is replaced on its own and runs are not merged.
  EXPECT_EQ(opened.errors[0].text, "Ошибка" + bad + "]0;x" + bad + bad + "end" + bad);
  EXPECT_EQ(retried.port, "КОМ" + bad);

  const std::vector<LogReport> both{opened, retried};
  const std::string text = RenderText(opened) + RenderText(retried);
  for (const std::string& form : {text, RenderJson(both), RenderHtml(both)}) {
    // The tab is in this set, so no form may use tabs for its own layout either. Line breaks are
    // left out because the forms need them.
    EXPECT_EQ(form.find_first_of(std::string("\x1B\x07\t\x7F\x01", 5)), std::string::npos) << form;
  }
  // With exceptions switched off, a parse failure gives a discarded value, so the test fails with
  // a plain assertion instead of an exception. The library refuses invalid UTF-8 in strings, which
  // makes this parse a check of the encoding as well.
  const auto json = nlohmann::json::parse(RenderJson(both), nullptr, false);
  ASSERT_FALSE(json.is_discarded());  // valid UTF-8 throughout
  EXPECT_EQ(json[0]["adapter"]["port"], "КОМ1" + bad + "[2J");
  EXPECT_EQ(json[1]["adapter"]["port"], "КОМ" + bad);
  EXPECT_NE(text.find("TREL" + bad + "DOX on КОМ1" + bad + "[2J"), std::string::npos) << text;
}

TEST(ReportJson, HoldsTheSchemaFields) {
  // The unreadable log sits between two readable ones to show that it keeps its place in the
  // array, with its error filled in, so that entries still match the order of the logs.
  std::vector<LogReport> reports{ReportFile(kFullScan), ReportFile(Fixture("not-a-log.log")),
                                 ReportFile(Fixture("pending-busy-late.log"))};
  for (LogReport& r : reports) ApplyLogTiming(r);
  const auto json = nlohmann::json::parse(RenderJson(reports));
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 3u);

  const auto& full = json[0];
  EXPECT_TRUE(full["error"].is_null());
  EXPECT_EQ(full["adapter"]["label"], "TRELDOX");
  EXPECT_EQ(full["adapter"]["can_bitrate"], 500000);
  EXPECT_EQ(full["started_at"], "2026-12-14 09:55:11");
  EXPECT_EQ(full["duration_ms"], 207);
  EXPECT_EQ(full["identification"]["0x83"]["text"], "12ABC-34567 KOMBI HW04 SW0312");
  EXPECT_TRUE(full["identification"]["0x82"]["text"].is_null());
  EXPECT_EQ(full["identification"]["0x82"]["bytes"], "01 04 00 22 31");
  EXPECT_EQ(full["support_maps"][0], "C8 01 00 02");
  ASSERT_EQ(full["grid"].size(), 256u);
  EXPECT_EQ(full["grid"][0x01], "answered");
  EXPECT_EQ(full["grid"][0x03], "not supported");
  ASSERT_EQ(full["requests"].size(), 48u);
  // Index 12 is request number 13, the 3B 00 row that the text report of the same scan shows with
  // number 13.
  const auto& probe = full["requests"][12];
  EXPECT_EQ(probe["request"], "3B 00");
  EXPECT_EQ(probe["service"], "WriteDataByLocalIdentifier");
  EXPECT_EQ(probe["outcome"], "negative");
  EXPECT_EQ(probe["reply"]["code"], 0x11);
  EXPECT_EQ(probe["reply"]["code_name"], "serviceNotSupported");
  EXPECT_EQ(full["requests"][1]["reply"]["text"], "WQZ0000000A123456");
  EXPECT_EQ(full["requests"][1]["timing"], "log");

  EXPECT_EQ(json[1]["error"]["line"], 1);

  const auto& odd = json[2];
  EXPECT_EQ(odd["requests"][2]["late_reply"]["bytes"], "61 82 41 42 43");
  // Request numbers inside the JSON count from 1, as in the text report, while its arrays count
  // from 0: 4 here means requests[3], whose first event points back to request 3, that is
  // requests[2].
  EXPECT_EQ(odd["requests"][2]["late_during"], 4);
  EXPECT_EQ(odd["requests"][3]["events"][0]["kind"], "answer_to_earlier");
  EXPECT_EQ(odd["requests"][3]["events"][0]["request"], 3);
  EXPECT_EQ(odd["requests"][3]["events"][1]["kind"], "pending");
  EXPECT_EQ(odd["requests"][4]["events"][0]["kind"], "unexpected");
  EXPECT_EQ(odd["errors"][0]["text"], "Кадр не передан, адаптер перезапущен");
}

TEST(ReportHtml, SelfContainedWithTheGridInColour) {
  LogReport full = ReportFile(kFullScan);
  LogReport bad = ReportFile(Fixture("not-a-log.log"));
  // A file name made of markup shows whether names are escaped. The checks further down want the
  // escaped form present and the raw form absent, since a page that wrote both would still be
  // broken.
  full.file = "<b>&.log";
  ApplyLogTiming(full);
  const std::string html = RenderHtml({full, bad});
  // Searching backwards from position 0 can match at the very start alone, so this is a test for a
  // prefix: a byte before the doctype fails it.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<style>"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_NE(html.find("&lt;b&gt;&amp;.log"), std::string::npos);
  EXPECT_EQ(html.find("<b>&.log"), std::string::npos);
  size_t answered = 0;
  // Cells are counted by their td tag, so a class "a" on another element, such as a legend, does
  // not add to the total. The unreadable report is in the same page and must contribute none.
  for (size_t at = html.find("<td class=\"a\""); at != std::string::npos; at = html.find("<td class=\"a\"", at + 1)) {
    ++answered;
  }
  EXPECT_EQ(answered, 11u);
  EXPECT_NE(html.find(".a { background: #4caf50"), std::string::npos);
  EXPECT_NE(html.find("12ABC-34567 KOMBI HW04 SW0312"), std::string::npos);
  EXPECT_NE(html.find("Not readable: line 1"), std::string::npos);
}


// The probes' refusals every read-out has (write, routine and I/O control
// at the block identifiers, support maps the meter lacks) are not shown in
// the colour of failures; a refusal where an answer was due is.
TEST(ReportHtml, ExpectedRefusalsAreNotColouredAsFailures) {
  std::string full_text = ReadFile(kFullScan);
  const size_t lid02 = full_text.find("61 02 5A 2E ");
  ASSERT_NE(lid02, std::string::npos);
  // Twelve characters are four bytes, each written as two digits and a space. Swapping them for 7F
  // 21 31 turns the answer to 21 02 into a refusal, a case the real scan does not have: a
  // supported identifier that is refused.
  full_text.replace(lid02, 12, "7F 21 31 ");
  const LogReport full = FromText(full_text, "141226_095511.log");
  const LogReport refusing = ReportFile(Fixture("negative-replies.log"));
  const struct {
    const LogReport* report;
    const char* request;
    bool expected;
  } cases[] = {
      {&full, "3B 00", true},  {&full, "3B E0", true},      {&full, "31 40", true},  {&full, "30 A0", true},
      {&full, "21 02", false},  // a supported identifier's read
      {&refusing, "10 C0", false}, {&refusing, "21 81", false}, {&refusing, "21 83", false},
      {&refusing, "21 00", false},  // the first map: without it nothing is read
      {&refusing, "21 20", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const Request* found = nullptr;
    for (const Request& q : c.report->requests) {
      // The same request can occur more than once in a scan. The first match is taken until one
      // from phase 2 turns up, which then replaces it, so the refusal judged is the one given to
      // the actual read where there is one.
      if (Hex(q.payload) == c.request && (found == nullptr || q.phase == 2)) found = &q;
    }
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->outcome, Outcome::kNegative);
    EXPECT_EQ(ExpectedRefusal(*found), c.expected);
    const std::string html = RenderHtml({*c.report});
    // The row is rebuilt exactly as the page writes it, from number to outcome class. Class x
    // marks an expected refusal and r a real failure; searching for the class alone could match
    // some other request's row.
    const std::string row = "<td>" + std::to_string(found->number) + "</td><td>" + c.request +
                            "</td><td class=\"t\">" + DurationText(*found) + "</td><td class=\"o " +
                            (c.expected ? "x" : "r") + "\">";
    EXPECT_NE(html.find(row), std::string::npos) << row;
    // The request's number counts from 1, so one is taken off to index the array. The JSON flag,
    // the HTML class and ExpectedRefusal must agree on each case.
    const auto json = nlohmann::json::parse(RenderJson({*c.report}))[0]["requests"][found->number - 1];
    EXPECT_EQ(json["expected_refusal"], c.expected);
  }
  EXPECT_NE(RenderHtml({full}).find("td.o.x { background: #f5f5f5"), std::string::npos);
}

// Frame times: the request's first frame to the last frame of its reply.
TEST(FrameTiming, RequestsTimedFromTheirFrames) {
  LogReport r = FromText(
      "0000000001: TxD[KWP]: 00 00 07 43 10 C0 \r\n"
      "0000000004: RxD[KWP]: 00 00 07 63 50 C0 \r\n"
      "0000000004: TxD[KWP]: 00 00 07 43 21 81 \r\n"
      "0000000009: RxD[KWP]: 00 00 07 63 61 81 57 51 5A 30 30 30 30 30 30 \r\n"
      "0000000009: TxD[KWP]: 00 00 07 43 21 82 \r\n"
      "0000000509: RxD[KWP]: No Data\r\n"
      "0000000509: Close ttyUSB0\r\n");
  std::vector<CanFrame> frames;
  // The reply to 21 81 is segmented: the first frame announces 0x0B = 11 bytes and brings 4, and
  // the consecutive frame brings the other 7. The host's 30 frame between them is flow control and
  // must not be taken for a new request, or the frames would show four requests against the log's
  // three.
  ASSERT_FALSE(ParseCandump("(1765705000.100000) can0 743#0210C00000000000 T\n"
                            "(1765705000.102500) can0 763#0250C00000000000 R\n"
                            "(1765705000.103000) can0 743#0221810000000000 T\n"
                            "(1765705000.104100) can0 763#100B61815751 R\n"
                            "(1765705000.104200) can0 743#3000000000000000 T\n"
                            "(1765705000.105250) can0 763#215A303030303030 R\n"
                            "(1765705000.105400) can0 743#0221820000000000 T\n",
                            frames));
  ASSERT_EQ(frames.size(), 7u);
  ASSERT_FALSE(ApplyFrameTiming(frames, r).has_value());
  EXPECT_TRUE(r.requests[0].timed_by_frames);
  EXPECT_DOUBLE_EQ(r.requests[0].duration_ms, 2.5);
  // From the request at 103.000 ms to the consecutive frame at 105.250 ms within that second: 2.25
  // ms. Ending at the first frame would give 1.1 ms.
  EXPECT_DOUBLE_EQ(r.requests[1].duration_ms, 2.25);  // ends with the consecutive frame
  EXPECT_FALSE(r.requests[2].timed_by_frames);        // no reply: the log's wait
  // With no reply there is no last frame to measure to, so the wait stays as the log has it: 509 -
  // 9 = 500 ms. Frame timing replaces durations request by request, not for the report as a whole.
  EXPECT_DOUBLE_EQ(r.requests[2].duration_ms, 500);
  EXPECT_NE(RenderText(r).find("    2  21 81       2.250 ms  positive"), std::string::npos);

  // Frames of another scan change nothing.
  LogReport other = r;
  // The copy carries frame times from the run above. They are put back to the log's times first,
  // otherwise the check that a refused frame log leaves the report untouched could not tell the
  // difference.
  ApplyLogTiming(other);
  std::vector<CanFrame> wrong(frames.begin(), frames.begin() + 3);
  const auto reason = ApplyFrameTiming(wrong, other);
  ASSERT_TRUE(reason.has_value());
  EXPECT_NE(reason->find("2 requests, the exchange log 3"), std::string::npos);
  EXPECT_FALSE(other.requests[0].timed_by_frames);
  wrong = frames;
  // Frame 2 is the request 02 21 81: byte 0 is the length, byte 1 the service, byte 2 the
  // identifier. Changing that last byte keeps the number of requests right, so the mismatch has to
  // be found by comparing contents.
  wrong[2].data[2] = 0x83;
  EXPECT_NE(ApplyFrameTiming(wrong, other)->find("request 2 differs"), std::string::npos);
}

// A definition's meter at its own identifiers (a UDS cluster at
// 0x714/0x77E): its frames time its requests, flagged or not; frames at
// our meter's identifiers are no part of that exchange.
TEST(FrameTiming, AtTheIdentifiersOfTheLogsExchange) {
  const std::string log =
      "0000000000: Meter definition: uds-cluster (UDS cluster)\r\n"
      "0000000001: TxD[UDS]: 00 00 07 14 10 03 \r\n"
      "0000000004: RxD[UDS]: 00 00 07 7E 50 03 00 32 01 F4 \r\n"
      "0000000004: TxD[UDS]: 00 00 07 14 22 F1 90 \r\n"
      "0000000009: RxD[UDS]: 00 00 07 7E 7F 22 31 \r\n"
      "0000000009: Close ttyUSB0\r\n";
  // The first two sets differ just in the direction flags. Without flags the direction has to
  // follow from the identifier, and here 0x714 is the sending side because the log says so. The
  // third set carries the same payloads at other identifiers and must be refused despite that.
  const struct {
    const char* frames;
    bool timed;
  } cases[] = {
      {"(1765705000.100000) can0 714#0210030000000000 T\n"
       "(1765705000.102500) can0 77E#065003003201F400 R\n"
       "(1765705000.103000) can0 714#0322F19000000000 T\n"
       "(1765705000.104000) can0 77E#037F223100000000 R\n",
       true},
      {"(1765705000.100000) can0 714#0210030000000000\n"  // no flags: to the meter is sent
       "(1765705000.102500) can0 77E#065003003201F400\n"
       "(1765705000.103000) can0 714#0322F19000000000\n"
       "(1765705000.104000) can0 77E#037F223100000000\n",
       true},
      {"(1765705000.100000) can0 743#0210030000000000 T\n"  // our meter's identifiers: another scan
       "(1765705000.102500) can0 763#065003003201F400 R\n"
       "(1765705000.103000) can0 743#0322F19000000000 T\n"
       "(1765705000.104000) can0 763#037F223100000000 R\n",
       false},
  };
  for (const auto& c : cases) {
    LogReport r = FromText(log);
    ASSERT_TRUE(r.uds);
    ASSERT_EQ(r.requests.size(), 2u);
    std::vector<CanFrame> frames;
    ASSERT_FALSE(ParseCandump(c.frames, frames));
    const auto reason = ApplyFrameTiming(frames, r);
    EXPECT_EQ(reason.has_value(), !c.timed) << c.frames;
    if (!c.timed) continue;
    EXPECT_TRUE(r.requests[0].timed_by_frames);
    EXPECT_DOUBLE_EQ(r.requests[0].duration_ms, 2.5);
    EXPECT_TRUE(r.requests[1].timed_by_frames);
    // A negative reply ends a request's time like a positive one: 104.0 - 103.0 = 1 ms.
    EXPECT_DOUBLE_EQ(r.requests[1].duration_ms, 1.0);
  }
}

// A real scan written with quelbrix-scan --candump: every request with a
// reply is timed from its frames, and the times are the bus's, not the log's.
TEST(FrameTiming, RealScanWithItsFrameLog) {
  const CliRun run = Cli({"--json", "--frames", Fixture("141226_102241.candump"), Fixture("141226_102241.log")});
  ASSERT_EQ(run.status, kExitReported) << run.err;
  const auto json = nlohmann::json::parse(run.out)[0];
  ASSERT_EQ(json["requests"].size(), 48u);
  for (const auto& q : json["requests"]) {
    EXPECT_EQ(q["timing"], "frames") << q["request"];
    // Wide limits that hold for a healthy bus but fail if the unit slips, for instance
    // microseconds or seconds taken as milliseconds.
    EXPECT_GT(q["duration_ms"].get<double>(), 0.5);
    EXPECT_LT(q["duration_ms"].get<double>(), 50.0);
    EXPECT_TRUE(q["reply"]["us"].is_number());
  }
  // The log's stamps are whole milliseconds, so a fraction such as .852 can come from the frames
  // alone.
  EXPECT_DOUBLE_EQ(json["requests"][0]["duration_ms"].get<double>(), 3.852);
  // The frames of this scan do not fit a log of other requests.
  const CliRun wrong = Cli({"--frames", Fixture("141226_102241.candump"), Fixture("meter-silent.log")});
  EXPECT_EQ(wrong.status, kExitUnreadable);
  EXPECT_NE(wrong.err.find("141226_102241.candump: not a frame log of"), std::string::npos) << wrong.err;
}

// A real scan against the simulator's late-reply meter: the support map
// 0x80 comes 700 ms late, during the next request; it is that request's
// event, 21 80's late answer, and the map still counts.
TEST(FrameTiming, RealLateReplyStandsWhereItBelongs) {
  const CliRun run = Cli({"--json", "--frames", Fixture("late-reply.candump"), Fixture("late-reply.log")});
  ASSERT_EQ(run.status, kExitReported) << run.err;
  const auto json = nlohmann::json::parse(run.out)[0];
  // Index 8 is request number 9. The request after it is number 10 at index 9, which is why
  // late_during says 10 and the event there points back to 9.
  const auto& late = json["requests"][8];
  EXPECT_EQ(late["request"], "21 80");
  EXPECT_EQ(late["outcome"], "no_reply");
  EXPECT_EQ(late["late_reply"]["bytes"], "61 80 E0 01 00 00");
  EXPECT_EQ(late["late_during"], 10);
  // The late reply's frames do not time this request: it stays at the log's wait, while the
  // reply's own frame stamp is shown on the event in the next request.
  EXPECT_EQ(late["timing"], "log");
  const auto& next = json["requests"][9];
  EXPECT_EQ(next["events"][0]["kind"], "answer_to_earlier");
  EXPECT_EQ(next["events"][0]["request"], 9);
  EXPECT_TRUE(next["events"][0]["reply"]["us"].is_number());
  EXPECT_EQ(next["outcome"], "positive");
  EXPECT_EQ(next["timing"], "frames");
  // In the map 61 80 E0 01 00 00 the second map byte is 01, whose last bit is identifier 0x80 + 16
  // = 0x90. Dropping the late map would leave this cell not supported.
  EXPECT_EQ(json["grid"][0x90], "answered");  // read in phase 2 thanks to the late map
}

TEST(FrameTiming, CandumpLinesReadOrRefused) {
  std::vector<CanFrame> frames;
  // One input mixes line endings, a blank line, another interface name and short data. The
  // fraction is read by its place, so 12.5 is 12,500,000 microseconds and 0.000001 is 1.
  ASSERT_FALSE(ParseCandump("(0.000001) can0 763#0250C0 R\r\n\r\n(12.5) vcan1 743#02\n", frames));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].us, 1u);
  EXPECT_FALSE(frames[0].transmitted);
  EXPECT_EQ(frames[1].us, 12500000u);
  EXPECT_TRUE(frames[1].transmitted);  // no flag: 0x743 is the host's
  // The last second whose every microsecond fits the 64-bit stamp; the next is refused.
  ASSERT_FALSE(ParseCandump("(00018446744073708.9999999) can0 743#00\n", frames));
  // Leading zeros do not count and digits beyond the sixth decimal are cut, not rounded: rounding
  // .9999999 up would carry into the next second, which is refused. The vector was filled by the
  // parse before, so index 0 also shows that each parse replaces its contents.
  EXPECT_EQ(frames[0].us, 18446744073708999999u);
  // One fault per entry: no stamp, a wrong separator, an odd number of digits, a stamp that is not
  // a number, an unknown flag, and two stamps too large. Unchecked, the last would wrap round 64
  // bits to 611644 microseconds and pass for an early frame.
  for (const char* bad : {"can0 743#00", "(1.0) can0 743-00", "(1.0) can0 743#0", "(x.1) can0 743#00",
                          "(1.0) can0 743#00 X", "(18446744073709.0) can0 743#00",
                          "(18446744073710.163260) can0 743#00"}) {
    const auto error = ParseCandump(std::string("(1.0) can0 743#00\n") + bad, frames);
    ASSERT_TRUE(error.has_value()) << bad;
    EXPECT_EQ(error->line, 2u) << bad;
  }
  // Blank lines are skipped between frames, but a file with nothing else holds no frames and is an
  // error.
  EXPECT_TRUE(ParseCandump("\n\n", frames).has_value());
}

TEST(ReportCli, AnUnreadableLogIsNamedAndTheOthersReported) {
  const CliRun run = Cli({Fixture("not-a-log.log"), kFullScan, Fixture("missing.log")});
  EXPECT_EQ(run.status, kExitUnreadable);
  // The error output is compared whole, so the messages must come in the order of the arguments
  // and the readable log between them must add nothing. The status is that of the failure even
  // though one report was written.
  EXPECT_EQ(run.err, "quelbrix-report: " + Fixture("not-a-log.log") +
                         ":1: not an exchange log line (ten-digit milliseconds, \": \", text)\n"
                         "quelbrix-report: " + Fixture("missing.log") + ": cannot open the file\n");
  EXPECT_NE(run.out.find("12ABC-34567 KOMBI HW04 SW0312"), std::string::npos);
  EXPECT_EQ(Cli({kFullScan, Fixture("lf-only.log")}).status, kExitReported);
}

TEST(ReportCli, FormatsAndStatuses) {
  const CliRun json = Cli({"--json", kFullScan});
  EXPECT_EQ(json.status, kExitReported);
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), 1u);

  // An exchange log is given where a frame log is due. The frame file is refused, but the scan is
  // still reported, with a remark on the frame log in the output, and the status tells of the
  // failure.
  const CliRun bad_frames = Cli({"--frames", Fixture("meter-silent.log"), kFullScan});
  EXPECT_EQ(bad_frames.status, kExitUnreadable);
  EXPECT_NE(bad_frames.err.find("meter-silent.log: line 1: not a candump frame line"), std::string::npos);
  EXPECT_NE(bad_frames.out.find("frame log"), std::string::npos);

  EXPECT_EQ(Cli({"--html", "/nonexistent-dir/r.html", kFullScan}).status, kExitHtmlNotWritten);
  // No arguments, an unknown option, an option without its value, and an option given twice. The
  // log names among them need not exist, since the arguments are judged before a file is opened.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"--bogus", kFullScan}, {"--html"}, {"--frames", "a", "--frames", "b", "x.log"}}) {
    EXPECT_EQ(Cli(args).status, kExitUsage);
  }
  const std::string help = ReportHelpText();
  // The statuses are looked for with a line break and spacing around them, so a digit elsewhere in
  // the help does not count as its entry.
  for (const char* s : {"\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "--json", "--html FILE", "--frames"}) {
    EXPECT_NE(help.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace quelbrix::report
