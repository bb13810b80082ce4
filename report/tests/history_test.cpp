// Read-out history, the diff of two read-outs and the section on a meter's
// previous read-out, on logs made from a real scan (tests/fixtures) with a
// few replies changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli_run.h"
#include "history.h"
#include "log_name.h"
#include "readout_diff.h"
#include "render.h"
#include "report_cli.h"
#include "since_previous.h"

namespace quelbrix::report {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the logs' CR LF pairs, which several edits below contain. A file that cannot
// be opened gives an empty string, not an error, so a wrong path shows up only in the checks that
// use the text.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read once while the program starts and only copied afterwards, so no test can spoil it for
// another. The edits below find their places by byte texts, so a change to this log has to be
// matched there.
const std::string kScan = ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/141226_102241.log");

// The real scan with every `from` replaced by its `to` (each must be there).
std::string Edited(std::vector<std::pair<std::string, std::string>> edits) {
  std::string text = kScan;
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    // A text that is not found fails the test but does not stop it: the loop is skipped and the
    // remaining edits still apply.
    EXPECT_NE(at, std::string::npos) << from;
    // The search resumes behind the inserted text. One edit below puts back its own `from` and
    // adds a line after it; resuming at `at` would find the same place again and never end.
    for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  }
  return text;
}

// Edits of the real scan, each a repair's visible trace.
const std::pair<std::string, std::string> kLid05Changed{"61 05 00 01 E2 40", "61 05 00 01 E3 40"};
// The positive answer 61 02 with its data 5A 2E becomes 7F 21 31: service 21 refused with code 31,
// requestOutOfRange.
const std::pair<std::string, std::string> kLid02Refused{"61 02 5A 2E ", "7F 21 31 "};
// Only the text after the time is replaced, so the line keeps its ten-digit milliseconds and its
// line break and the log still parses. The request before it stays, which makes 0x90 asked but
// silent rather than never read.
const std::pair<std::string, std::string> kLid90Silent{"RxD[KWP]: 00 00 07 63 61 90 3A 98 01 6D ", "RxD[KWP]: No Data"};
// 0x1F out of the support map and not read.
const std::pair<std::string, std::string> kNo1FMap{"61 00 C8 01 00 02", "61 00 C8 01 00 00"};
// The first map's four bytes cover 0x01 to 0x20, highest bit first. 0x1F is the 31st, the bit of
// value 02 in the fourth byte, hence C8 01 00 02 to C8 01 00 00 above. The request and its reply
// have to go as well; the map edit alone would leave a read of an identifier the meter does not
// list.
const std::pair<std::string, std::string> kNo1FRead{
    "0000000153: TxD[KWP]: 00 00 07 43 21 1F \r\n0000000157: RxD[KWP]: 00 00 07 63 61 1F 8A \r\n", ""};
// The end of the 0x83 text in ASCII: SW0312 becomes SW0313. The line break is part of the match,
// which ties it to the end of a line.
const std::pair<std::string, std::string> kOtherMeter{"53 57 30 33 31 32 \r\n", "53 57 30 33 31 33 \r\n"};

LogReport FromBytes(const std::string& bytes, const std::string& name = "141226_102241.log") {
  return ReportLog(name, bytes);
}

// The time comes from the twelve digits and the sequence from the suffix: no suffix is 1, and
// suffixes start at 2. With _1 and _02 refused, a sequence number has a single spelling. The
// refused rows also cover hour 24 with minute 60, and twelve digits with the underscore in the
// wrong place.
TEST(LogName, PlainAndNumberedNames) {
  struct Case {
    const char* name;
    bool ok;
    const char* saved;
    int sequence;
  };
  const Case cases[] = {
      {"141226_102241.log", true, "2026-12-14 10:22:41", 1},
      {"/logs/141226_102241_2.log", true, "2026-12-14 10:22:41", 2},
      {"C:\\logs\\141226_102241_12.log", true, "2026-12-14 10:22:41", 12},
      {"141226_102241_1.log", false, "", 0},   // the plain name is the first
      {"141226_102241_02.log", false, "", 0},
      {"141226_102241_.log", false, "", 0},
      {"141226_102241_x.log", false, "", 0},
      {"141226_102241.txt", false, "", 0},
      {"311326_102241.log", false, "", 0},     // month 13
      {"141226_246000.log", false, "", 0},
      {"14122_1022411.log", false, "", 0},
  };
  for (const Case& c : cases) {
    const auto name = ParseLogName(c.name);
    // This has to be an assert: the lines below dereference `name`, so a wrong refusal must end
    // the test here.
    ASSERT_EQ(name.has_value(), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(FormatTime(name->saved), c.saved) << c.name;
    EXPECT_EQ(name->sequence, c.sequence) << c.name;
  }
  EXPECT_EQ(ReportLog("141226_102241_3.log", kScan).saved_at, "2026-12-14 10:22:41");
}

// One row of the diff table. Old and new log are made from the same scan, so they differ in what
// the row edits and nothing else. `differing` counts after `ignore` is applied, `change` is
// checked for the single identifier `lid`, and a `lid` below 0 skips that check.
struct DiffCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> old_edits, new_edits;
  std::vector<int> ignore;
  LidChange change;  // of `lid`
  int lid;
  int differing;
  bool same_meter;
  const char* summary_holds;
};

class Diffs : public ::testing::TestWithParam<DiffCase> {};

TEST_P(Diffs, CountsAndNamesTheChange) {
  const DiffCase& c = GetParam();
  std::bitset<256> ignore;
  for (int lid : c.ignore) ignore.set(static_cast<size_t>(lid));
  const ReadoutDiff diff = DiffReadouts(FromBytes(Edited(c.old_edits)), FromBytes(Edited(c.new_edits)), ignore);
  EXPECT_EQ(diff.Differing(), c.differing) << c.what;
  EXPECT_EQ(diff.same_meter, c.same_meter) << c.what;
  // Same() needs both conditions. In the last row nothing differs once 0x83 is ignored, yet these
  // are two meters, so it has to be false.
  EXPECT_EQ(diff.Same(), c.differing == 0 && c.same_meter) << c.what;
  const std::string summary = DiffSummary(diff);
  EXPECT_NE(summary.find(c.summary_holds), std::string::npos) << c.what << ": " << summary;
  if (c.lid < 0) return;
  const auto it = std::find_if(diff.lids.begin(), diff.lids.end(), [&](const LidDiff& d) { return d.lid == static_cast<uint32_t>(c.lid); });
  // An ignored identifier has to be absent from the list, not listed as unchanged; the row's
  // `change` is not looked at in that case.
  if (ignore.test(static_cast<size_t>(c.lid))) {
    EXPECT_EQ(it, diff.lids.end()) << c.what;
    return;
  }
  ASSERT_NE(it, diff.lids.end()) << c.what;
  EXPECT_EQ(it->change, c.change) << c.what;
}

// An edit on the old side instead of the new turns the answer round: 0x02 refused is now negative
// in one row and positive again in the other. The repair row adds up as 0x05 changed, 0x02 refused
// and 0x1F gone, so 3 differ. The other meter's edit touches the reply of 0x83, so that row also
// counts 1 difference.
INSTANTIATE_TEST_SUITE_P(
    History, Diffs,
    ::testing::Values(
        DiffCase{"the same scan", {}, {}, {}, LidChange::kUnchanged, 0x05, 0, true, "the same: "},
        DiffCase{"bytes changed", {}, {kLid05Changed}, {}, LidChange::kChanged, 0x05, 1, true, "1 changed"},
        DiffCase{"changed, ignored", {}, {kLid05Changed}, {0x05}, LidChange::kUnchanged, 0x05, 0, true, "1 ignored"},
        DiffCase{"now refused", {}, {kLid02Refused}, {}, LidChange::kNowNegative, 0x02, 1, true, "1 now negative"},
        DiffCase{"positive again", {kLid02Refused}, {}, {}, LidChange::kPositiveAgain, 0x02, 1, true,
                 "1 positive again"},
        DiffCase{"now silent", {}, {kLid90Silent}, {}, LidChange::kNowNegative, 0x90, 1, true, "now negative"},
        DiffCase{"newly supported", {kNo1FMap, kNo1FRead}, {}, {}, LidChange::kOnlyNew, 0x1F, 1, true,
                 "1 only in the new read-out"},
        DiffCase{"no longer supported", {}, {kNo1FMap, kNo1FRead}, {}, LidChange::kOnlyOld, 0x1F, 1, true,
                 "1 only in the old read-out"},
        DiffCase{"after a repair", {}, {kLid05Changed, kLid02Refused, kNo1FMap, kNo1FRead}, {}, LidChange::kChanged,
                 0x05, 3, true, "1 changed, 1 now negative, 1 only in the old read-out"},
        DiffCase{"another meter", {}, {kOtherMeter}, {}, LidChange::kChanged, 0x83, 1, false, "another meter"},
        // Ignoring the identification's read still leaves two meters.
        DiffCase{"another meter, its identification ignored", {}, {kOtherMeter}, {0x83}, LidChange::kUnchanged, 0x83,
                 0, false, "another meter"}));

// Neither side has data here, only refusals, code 31 before and 22 after. This counts under
// `changed`, not as now negative, because the identifier was negative already.
TEST(Diff, RefusedWithAnotherCodeIsAChangeNamedByItsCode) {
  const ReadoutDiff diff = DiffReadouts(FromBytes(Edited({kLid02Refused})),
                                        FromBytes(Edited({{"61 02 5A 2E ", "7F 21 22 "}})));
  ASSERT_EQ(diff.changed, 1);
  const auto& d = *std::find_if(diff.lids.begin(), diff.lids.end(), [](const LidDiff& x) { return x.lid == 0x02; });
  EXPECT_EQ(ReadingText(d.old_reading), "negative: requestOutOfRange (0x31)");
  EXPECT_EQ(ReadingText(d.new_reading), "negative: conditionsNotCorrect-requestSequenceError (0x22)");
}

TEST(Diff, ALogCutShortComparesOnlyWhatItHolds) {
  // Cut inside the reply of 0x90: 0x90 and the later reads are not compared, not counted as changed.
  const std::string cut = kScan.substr(0, kScan.find("61 90 3A 98") + 5);
  // The five characters kept from the match are "61 90", so the cut log ends with the start of a
  // reply, without data or a line break.
  const ReadoutDiff diff = DiffReadouts(FromBytes(kScan), FromBytes(cut));
  EXPECT_EQ(diff.Differing(), 0);
  EXPECT_GE(diff.not_compared, 3);  // 0x90, 0xF0, 0xFE
  // Same() may hold for a cut log, because identifiers left uncompared are no differences. Whoever
  // needs a full match has to look at `not_compared` too.
  EXPECT_FALSE(diff.Same() && diff.not_compared == 0);
}

// The result is as long as the longer side, and a byte with no counterpart counts as changed. For
// 01 02 against 01 02 03 only position 2 is marked.
TEST(Diff, ChangedBytesMarkEveryPositionThatDiffers) {
  EXPECT_EQ(ChangedBytes({1, 2, 3}, {1, 9, 3}), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(ChangedBytes({1, 2}, {1, 2, 3}), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(ChangedBytes({7}, {}), (std::vector<bool>{true}));
}

// A folder of logs written as the programs write them.
class LogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two build trees testing at once out of each other's folders.
    dir_ = fs::temp_directory_path() / ("quelbrix-history-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown can leave a folder of the same name; removing it first keeps
    // its logs out of the history under test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and the file read. A file already there under that name is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Dir() const { return dir_.string(); }
  fs::path dir_;
};

// Twelve files go in: six read-outs of two meters, five logs listed under `others`, and the
// candump file, which appears nowhere. Meters are ordered by their newest read-out, so the one
// with a single log on the 15th comes before the one with five.
TEST_F(LogFolder, HistoryGroupsByMeterNewestFirstAndListsTheRest) {
  Write("141226_102241.log", kScan);
  Write("141226_102241_2.log", Edited({kLid05Changed}));
  Write("141226_102241_10.log", Edited({kLid02Refused}));
  Write("151226_080000.log", Edited({kOtherMeter}));
  Write("131226_090000.log", kScan.substr(0, kScan.find("61 90 3A 98") + 5));  // being written
  Write("notes.log", "shopping list\r\n");
  Write("141226_100000.log", "0000000001: Open ttyUSB0\r\nhand-written\r\n");
  Write("141226_110000.log", "");  // just created by another PC
  Write("empty.log", "");
  Write("141226_120000.log", ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/adapter-silent.log"));
  // An ELM327's note on the line it took is no failure of the pass.
  Write("121226_080000.log", Edited({{"CAN11 SPEED=500000 b/s\r\n",
                                      "CAN11 SPEED=500000 b/s\r\n0000000000: ELM327: line moved to 500000 baud\r\n"}}));
  Write("141226_130000.candump", "(1.0) can0 743#0210C0\n");  // not a log: not listed

  const History h = ReadHistory({Dir()});
  ASSERT_EQ(h.meters.size(), 2u);
  EXPECT_EQ(TextOf(*h.meters[0].meter[2]), "12ABC-34567 KOMBI HW04 SW0313");  // read on the 15th
  ASSERT_EQ(h.meters[1].readouts.size(), 5u);
  std::vector<std::string> names;
  for (const HistoryEntry& e : h.meters[1].readouts) names.push_back(std::string(BaseName(e.path)));
  // The suffix is compared as a number: 10 is newer than 2, and the plain name, number 1, is the
  // oldest of that second. Compared as text, _10 would sort before _2 and count as older.
  EXPECT_EQ(names, (std::vector<std::string>{"141226_102241_10.log", "141226_102241_2.log", "141226_102241.log",
                                             "131226_090000.log", "121226_080000.log"}));
  EXPECT_EQ(h.meters[1].readouts[4].outcome, "complete");
  EXPECT_EQ(h.meters[1].readouts[0].outcome, "complete");
  EXPECT_EQ(h.meters[1].readouts[3].outcome, "cut short (still being written?)");
  EXPECT_EQ(h.meters[1].readouts[0].adapter, "TRELDOX on ttyUSB0");

  std::vector<std::string> others;
  for (const HistoryEntry& e : h.others) others.push_back(std::string(BaseName(e.path)) + ": " + e.outcome);
  // Dated logs come newest first, undated names after them. An empty log with a dated name may
  // still be in writing and is described so; with any other name it is reported as no exchange
  // log.
  EXPECT_EQ(others, (std::vector<std::string>{
                        "141226_120000.log: no identification read: the adapter does not answer",
                        "141226_110000.log: empty, no line yet (still being written?)",
                        "141226_100000.log: line 2: not an exchange log line (ten-digit milliseconds, \": \", text)",
                        "notes.log: not an exchange log (line 1)", "empty.log: empty file, not an exchange log"}));
}

// Passes appended to one file (older versions: a retry in the same second)
// make one read-out; its outcome is the last pass's.
TEST_F(LogFolder, PassesAppendedToOneFileAreOneReadoutWithTheLastPasssOutcome) {
  const std::string failed_open = ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/port-missing.log");
  const std::string silent = ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/meter-silent.log");
  // The order inside each file matters. In the first, a pass that could not open the port is
  // followed by a full scan; in the second, a full scan by a pass without an answer. Either way
  // the scan's identification names the meter, so both land in one group.
  Write("141226_102241.log", failed_open + kScan);
  Write("141226_102242.log", kScan + silent);
  const History h = ReadHistory({Dir()});
  ASSERT_EQ(h.meters.size(), 1u);
  ASSERT_EQ(h.meters[0].readouts.size(), 2u);
  EXPECT_EQ(h.meters[0].readouts[0].outcome, "the meter does not answer");  // the retry found no meter
  EXPECT_EQ(h.meters[0].readouts[1].outcome, "complete");                   // the retry read it
  EXPECT_TRUE(h.others.empty());
}

TEST_F(LogFolder, AFolderThatCannotBeListedIsNamedNotFatal) {
  Write("141226_102241.log", kScan);
  // Of the three folders given, the first does not exist and becomes the one problem, and the
  // third repeats the second; read twice, it would list its log twice.
  const History h = ReadHistory({(dir_ / "missing").string(), Dir(), Dir()});
  EXPECT_EQ(h.folders_read, 1);
  ASSERT_EQ(h.problems.size(), 1u);
  ASSERT_EQ(h.meters.size(), 1u);
  EXPECT_EQ(h.meters[0].readouts.size(), 1u);  // the folder given twice is read once
}

// The log just before `now` is garbage and the one before that is another meter, so the search has
// to go back to the plain name. The count proves the choice: against that log only 0x05 differs,
// while against the one of the 13th 0x02 would differ too, and against the later one 0x90.
TEST_F(LogFolder, ComparedWithTheNewestEarlierReadoutOfTheSameMeter) {
  Write("131226_090000.log", Edited({kLid02Refused}));
  Write("141226_102241.log", kScan);
  Write("141226_102241_2.log", Edited({kOtherMeter}));  // another meter in between
  Write("141226_102241_3.log", "garbage\n");
  const std::string now = Write("141226_102241_4.log", Edited({kLid05Changed}));
  Write("141226_102242.log", Edited({kLid90Silent}));  // later: not a previous one

  const SincePrevious since = CompareWithPrevious(now, {});
  EXPECT_TRUE(since.read_out);
  EXPECT_FALSE(since.first);
  EXPECT_EQ(since.changed, 1);
  EXPECT_EQ(BaseName(since.previous_file), "141226_102241.log");
  EXPECT_EQ(since.previous_saved_at, "2026-12-14 10:22:41");

  const SincePrevious oldest = CompareWithPrevious(Dir() + "/131226_090000.log", {Dir()});
  EXPECT_TRUE(oldest.read_out);
  EXPECT_TRUE(oldest.first);
  const SincePrevious other = CompareWithPrevious(Dir() + "/141226_102241_2.log", {});
  EXPECT_TRUE(other.first);
  const SincePrevious garbage = CompareWithPrevious(Dir() + "/141226_102241_3.log", {});
  EXPECT_FALSE(garbage.read_out);
  // A file that does not exist comes back as no read-out, without an exception reaching the
  // caller.
  EXPECT_FALSE(CompareWithPrevious(Dir() + "/nothing-here.log", {}).read_out);
}

TEST_F(LogFolder, HtmlReportHoldsTheSectionOnThePreviousReadout) {
  Write("141226_102241.log", kScan);
  const std::string now = Write("141226_102241_2.log", Edited({kLid05Changed, kLid02Refused}));
  const std::string page = Dir() + "/page.html";
  EXPECT_EQ(WriteHtmlReport(now, {}, page), "");
  const std::string html = ReadBytes(page);
  EXPECT_NE(html.find("Since the previous read-out of this meter"), std::string::npos);
  EXPECT_NE(html.find("1 changed, 1 now negative"), std::string::npos);
  // The changed bytes marked as --diff --html marks them.
  EXPECT_NE(html.find("<p class=\"chg\">0x05 changed: 00 01 <mark>E2</mark> 40 -&gt; 00 01 <mark>E3</mark> 40</p>"),
            std::string::npos);
  EXPECT_NE(html.find("0x02 now negative: 5A 2E -&gt; negative: requestOutOfRange (0x31)"), std::string::npos);

  // The first read-out has no such section; errors come back as one line.
  EXPECT_EQ(WriteHtmlReport(Dir() + "/141226_102241.log", {}, page), "");
  EXPECT_EQ(ReadBytes(page).find("Since the previous"), std::string::npos);
  // The page's folder does not exist, so the stream never opens, and the reason comes from the
  // stream test after closing.
  EXPECT_NE(WriteHtmlReport(now, {}, Dir() + "/no-such-folder/page.html"), "");
  const std::string reason = WriteHtmlReport(Write("x.log", "not a log\n"), {}, page);
  EXPECT_NE(reason, "");
  EXPECT_EQ(reason.find('\n'), std::string::npos);
}

// A log whose error texts an editor saved again as UTF-8 still reads, with
// a note naming its first such line; real CP1251 text gets none.
TEST(Report, ALogSavedAsUtf8IsNamedAsSuch) {
  const std::string cp1251 = ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/meter-silent.log");
  std::string utf8 = cp1251;
  const std::string ecu = "ECU \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2";  // "ECU не отвечает", CP1251
  const size_t at = utf8.find(ecu);
  ASSERT_NE(at, std::string::npos);
  // A Cyrillic letter is one byte in CP1251 and two in UTF-8: E5 becomes D0 B5. "ECU" and the
  // blanks are the same bytes in both.
  utf8.replace(at, ecu.size(), "ECU \xD0\xBD\xD0\xB5 \xD0\xBE\xD1\x82\xD0\xB2\xD0\xB5\xD1\x87\xD0\xB0\xD0\xB5\xD1\x82");
  const LogReport as_utf8 = ReportLog("141226_102241.log", utf8);
  ASSERT_FALSE(as_utf8.error.has_value());
  ASSERT_FALSE(as_utf8.notes.empty());
  EXPECT_NE(as_utf8.notes.back().find(": the texts look like UTF-8, not CP1251"), std::string::npos);
  for (const std::string& note : ReportLog("141226_102241.log", cp1251).notes) {
    EXPECT_EQ(note.find("UTF-8"), std::string::npos) << note;
  }
}

TEST_F(LogFolder, DiffExitStatusesAsDiffHasThem) {
  const std::string a = Write("141226_102241.log", kScan);
  const std::string same = Write("141226_102241_2.log", kScan);
  const std::string b = Write("141226_102241_3.log", Edited({kLid05Changed, kLid02Refused}));
  const std::string bad = Write("141226_102241_4.log", "\xC0\xFF not a log at all\r\n");
  const std::string cut = Write("141226_102241_5.log", kScan.substr(0, kScan.find("61 90 3A 98") + 5));
  const std::string none = Write("141226_102241_6.log", "");
  const std::string other = Write("151226_080000.log", Edited({kOtherMeter}));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_holds;
    std::string err_holds;
  };
  // The scan compares 11 identifiers, so ignoring 0x05 and 0x02 leaves 9 unchanged. The cut log
  // still exits as same, with the uncompared ones only named in the output; another meter exits as
  // different although its one differing identifier is ignored. "100" is refused: read as hex it
  // is past 0xFF.
  const Case cases[] = {
      {{"--diff", a, same}, kExitSame, "Summary: the same: 11 unchanged", ""},
      {{"--diff", a, b}, kExitDifferent, "0x05  changed                   00 01 [E2] 40 -> 00 01 [E3] 40", ""},
      {{"--diff", a, b, "--ignore", "5,0x02"}, kExitSame, "Summary: the same: 9 unchanged, 2 ignored", ""},
      {{"--diff", a, cut}, kExitSame, "3 not compared", ""},
      {{"--diff", a, other, "--ignore", "0x83"}, kExitDifferent, "another meter", ""},
      {{"--diff", a, bad}, kExitTrouble, "", "141226_102241_4.log:1: not an exchange log line"},
      {{"--diff", none, a}, kExitTrouble, "", "empty file"},
      {{"--diff", a, Dir() + "/missing.log"}, kExitTrouble, "", "cannot open the file"},
      {{"--diff", a, Dir()}, kExitTrouble, "", Dir() + ": a folder, not a log file\n"},
      {{"--previous", Dir()}, kExitTrouble, "", Dir() + ": a folder, not a log file\n"},
      // Neither readable: both named, in their order.
      {{"--diff", Dir() + "/missing.log", bad}, kExitTrouble, "",
       "quelbrix-report: " + Dir() + "/missing.log: cannot open the file\nquelbrix-report: " + bad +
           ":1: not an exchange log line"},
      {{"--previous", b}, kExitDifferent, "0x02  now negative              5A 2E -> negative: requestOutOfRange (0x31)", ""},
      {{"--previous", a}, kExitTrouble, "", "no earlier read-out of this meter"},
      {{"--previous", bad}, kExitTrouble, "", "not an exchange log line"},
      {{"--diff", a}, kExitUsage, "", "--diff needs OLD and NEW"},
      {{"--diff", a, b, a}, kExitUsage, "", "--diff takes OLD and NEW"},
      {{"--diff", a, b, "--ignore", "100"}, kExitUsage, "", "--ignore: not a local identifier"},
      {{"--diff", a, b, "--history"}, kExitUsage, "", "go alone"},
  };
  // The statuses as --help gives them.
  const std::string help = ReportHelpText();
  EXPECT_NE(help.find("With --diff and --previous, as diff has it:\n  0  the read-outs are the same"), std::string::npos)
      << help;
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " " + arg;
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << joined << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.out_holds), std::string::npos) << joined << "\n" << run.out;
    EXPECT_NE(run.err.find(c.err_holds), std::string::npos) << joined << "\n" << run.err;
  }
}

// `a` is the older log and lacks 0x1F, so the diff has it as only new; with 0x05 changed and 0x02
// refused that makes 3 differing.
TEST_F(LogFolder, DiffJsonAndHtmlMarkTheChangedBytes) {
  const std::string a = Write("141226_102241.log", Edited({kNo1FMap, kNo1FRead}));
  const std::string b = Write("141226_102241_2.log", Edited({kLid05Changed, kLid02Refused}));
  const std::string page = Dir() + "/diff.html";
  const CliRun run = Cli({"--diff", a, b, "--json", "--html", page});
  ASSERT_EQ(run.status, kExitDifferent) << run.err;
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["old"]["saved_at"], "2026-12-14 10:22:41");
  EXPECT_EQ(j["identification"]["0x83"]["old"], "12ABC-34567 KOMBI HW04 SW0312");
  EXPECT_EQ(j["identification"]["0x83"]["changed"], false);
  std::map<std::string, nlohmann::json> by_lid;
  // Keyed by identifier, so that the checks below do not depend on the order of the list.
  for (const auto& lid : j["identifiers"]) by_lid[lid["lid"]] = lid;
  EXPECT_EQ(by_lid["0x05"]["change"], "changed");
  // Positions count from 0 in the data, behind the echoed identifier: 00 01 E2 40 against 00 01 E3
  // 40 differs at 2.
  EXPECT_EQ(by_lid["0x05"]["changed_bytes"], nlohmann::json::array({2}));
  EXPECT_EQ(by_lid["0x02"]["change"], "now_negative");
  EXPECT_EQ(by_lid["0x02"]["new"]["code_name"], "requestOutOfRange");
  EXPECT_EQ(by_lid["0x1F"]["change"], "only_new");
  EXPECT_EQ(by_lid["0x1F"]["old"]["kind"], "not_supported");
  EXPECT_EQ(by_lid["0x90"]["change"], "unchanged");
  EXPECT_EQ(j["summary"]["differing"], 3);
  EXPECT_EQ(j["summary"]["same"], false);

  const std::string html = ReadBytes(page);
  EXPECT_NE(html.find("<td>00 01 <mark>E2</mark> 40</td><td>00 01 <mark>E3</mark> 40</td>"), std::string::npos);
  EXPECT_NE(html.find("negative: requestOutOfRange (0x31)"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

// One folder that can be listed is enough for success, and the other is named on the error stream
// only. When none can be listed the status is trouble.
TEST_F(LogFolder, HistoryCommandListsAndFailsOnlyWithoutAnyFolder) {
  Write("141226_102241.log", kScan);
  Write("141226_102241_2.log", Edited({kLid05Changed}));
  Write("junk.log", std::string(5000, 'x'));
  const CliRun text = Cli({"--history", Dir(), Dir() + "/missing"});
  EXPECT_EQ(text.status, kExitSame) << text.err;
  EXPECT_NE(text.out.find("2 read-outs of 1 meter, 1 other log"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Meter 12ABC-34567 KOMBI HW04 SW0312 · 0x81 WQZ0000000A123456 · 0x82 01 04 00 22 31"),
            std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  2026-12-14 10:22:41 #2  TRELDOX on ttyUSB0        complete  11 answered"),
            std::string::npos) << text.out;
  EXPECT_NE(text.err.find("cannot read the folder " + Dir() + "/missing"), std::string::npos);
  EXPECT_EQ(text.out.find("cannot read the folder"), std::string::npos) << "said twice";

  const CliRun json = Cli({"--history", "--json", Dir()});
  const nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["meters"].size(), 1u);
  EXPECT_EQ(j["meters"][0]["identification"]["0x82"], "01 04 00 22 31");
  EXPECT_EQ(j["meters"][0]["readouts"][0]["sequence"], 2);
  EXPECT_EQ(j["meters"][0]["readouts"][1]["file"], Dir() + "/141226_102241.log");
  EXPECT_EQ(j["others"][0]["outcome"], "not an exchange log (line 1)");

  EXPECT_EQ(Cli({"--history", Dir() + "/missing"}).status, kExitTrouble);
  EXPECT_EQ(Cli({"--history", "--html", "x.html"}).status, kExitUsage);
}

TEST_F(LogFolder, ReportOfAReadoutSaysWhatChangedSinceThePreviousOne) {
  const std::string first = Write("141226_102241.log", kScan);
  const std::string now = Write("141226_102241_2.log", Edited({kLid05Changed}));
  // The newer log is given first, so its section comes before the heading of `first`. As the
  // oldest in the folder, `first` must have no section, which is checked from its own heading
  // onwards.
  const CliRun run = Cli({now, first});
  EXPECT_EQ(run.status, kExitReported) << run.err;
  EXPECT_NE(run.out.find("Since the previous read-out of this meter (2026-12-14 10:22:41, " + first +
                         ")\n  1 changed, 10 unchanged\n  0x05 changed: 00 01 [E2] 40 -> 00 01 [E3] 40\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Since the previous", run.out.find("== " + first)), std::string::npos);
  const CliRun ignored = Cli({"--json", "--ignore", "05", now});
  const nlohmann::json j = nlohmann::json::parse(ignored.out);
  EXPECT_EQ(j[0]["since_previous"]["differing"], 0);
  EXPECT_EQ(j[0]["since_previous"]["summary"], "the same: 10 unchanged, 1 ignored");
  // Many logs of one folder in one run: each compared with its own previous one.
  const std::string third = Write("141226_102241_3.log", Edited({kLid05Changed, kLid02Refused}));
  // The arguments are not in time order, yet `third` is compared with `now`, not with its
  // neighbour `first`. Both have 0x05 changed, so only 0x02 differs; against `first` it would be
  // 2.
  const nlohmann::json all = nlohmann::json::parse(Cli({"--json", third, first, now}).out);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["since_previous"]["file"], now);
  EXPECT_EQ(all[0]["since_previous"]["differing"], 1);
  EXPECT_EQ(all[0]["since_previous"]["changes"][0], "0x02 now negative: 5A 2E -> negative: requestOutOfRange (0x31)");
  EXPECT_TRUE(all[1]["since_previous"].is_null());
  EXPECT_EQ(all[2]["since_previous"]["file"], first);
  // Another folder given: the log's own folder is not searched.
  const CliRun elsewhere = Cli({"--dir", Dir() + "/missing", now});
  EXPECT_EQ(elsewhere.out.find("Since the previous"), std::string::npos);
}


// A meter that does not answer 21 83 this time (refused, silent) is the same
// meter when its other identification replies agree; one whose reply
// differs is another. The history, --previous and the window agree.
TEST_F(LogFolder, AMissingIdentificationReplyIsNoNewMeter) {
  // The complete reply of 0x83, identifier and text, so that its replacement leaves no byte of the
  // text behind. Replacing only 61 83 would give a refusal with the old text as its tail.
  const std::string reply83 = "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 2D 33 34 35 36 37 20 4B 4F 4D 42 49 20 48 57 30 34 "
                              "20 53 57 30 33 31 32 ";
  const std::string first = Write("141226_102241.log", kScan);
  const std::string refused = Write("141226_102241_2.log", Edited({{reply83, "RxD[KWP]: 00 00 07 63 7F 21 31 "}}));
  const std::string silent = Write("141226_102241_3.log", Edited({{reply83, "RxD[KWP]: No Data"}}));
  Write("141226_102241_4.log", Edited({kOtherMeter}));

  const History h = ReadHistory({Dir()});
  // Four files, two meters: the refused and the silent log stay with the first one, and the newest
  // log, whose 0x83 differs, forms its own group at the front.
  ASSERT_EQ(h.meters.size(), 2u);
  EXPECT_EQ(TextOf(*h.meters[0].meter[2]), "12ABC-34567 KOMBI HW04 SW0313");
  ASSERT_EQ(h.meters[1].readouts.size(), 3u);
  // The meter's line names what its read-outs hold, 0x83 from the first one.
  ASSERT_TRUE(h.meters[1].meter[2].has_value());
  EXPECT_EQ(TextOf(*h.meters[1].meter[2]), "12ABC-34567 KOMBI HW04 SW0312");

  const SincePrevious after_silent = CompareWithPrevious(silent, {});
  EXPECT_FALSE(after_silent.first);
  EXPECT_EQ(BaseName(after_silent.previous_file), "141226_102241_2.log");
  EXPECT_EQ(after_silent.changed, 1);  // 0x83 refused before, silent now
  const SincePrevious after_refused = CompareWithPrevious(refused, {});
  EXPECT_FALSE(after_refused.first);
  EXPECT_EQ(after_refused.previous_file, first);
  EXPECT_EQ(after_refused.changed, 1);

  // A lost reply is a difference, not a new identity: the text goes to "(not read)" and 0x83 is
  // listed as now negative, but no other meter is reported.
  const CliRun run = Cli({"--previous", refused});
  EXPECT_EQ(run.status, kExitDifferent) << run.err;
  EXPECT_NE(run.out.find("  0x83  12ABC-34567 KOMBI HW04 SW0312 -> (not read)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0x83  now negative"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("another meter"), std::string::npos) << run.out;

  // Identities: a reply one lacks is not compared; one both hold decides.
  const auto id = [](std::initializer_list<int> bytes) { return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(bytes.begin(), bytes.end())); };
  const std::optional<std::vector<uint8_t>> none;
  EXPECT_TRUE(SameMeter({id({1}), id({2}), id({3})}, {id({1}), id({2}), none}));
  EXPECT_TRUE(SameMeter({id({1}), none, none}, {id({1}), id({2}), id({3})}));
  EXPECT_FALSE(SameMeter({id({1}), id({2}), id({3})}, {id({1}), id({2}), id({4})}));
  // No reply contradicts another here, but none agrees either, and at least one has to.
  EXPECT_FALSE(SameMeter({id({1}), none, none}, {none, id({2}), id({3})}));  // nothing in common
}

}  // namespace
}  // namespace quelbrix::report
