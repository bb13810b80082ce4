// How a log's last pass ended, as every part of the report reads it: a
// read-out stopped before its closing 10 81 (Stop, the window closed,
// Ctrl-C) says so, and a log of an older version, which has no line of its
// own for it, reads the same way.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/cp1251.h"
#include "base/error_kind.h"
#include "cli_run.h"
#include "history.h"
#include "log_name.h"
#include "readout_diff.h"
#include "render.h"
#include "render_readouts.h"
#include "report_cli.h"
#include "report_texts.h"
#include "scan_report.h"
#include "since_previous.h"

namespace quelbrix::report {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kDir = QUELBRIX_REPORT_FIXTURES;
const std::string kScan = ReadBytes(kDir + "/141226_102241.log");  // the default meter, 48 requests
const std::string kSilent = ReadBytes(kDir + "/meter-silent.log");  // 37 requests, none answered

// The log as a pass stopped before `request` (its TxD[KWP] bytes) leaves it:
// the lines before it, then the port's close at the same time. Empty
// `request`: stopped before the first request.
std::string StoppedBefore(const std::string& log, const std::string& request) {
  const std::string sent = request.empty() ? "TxD[KWP]: " : "TxD[KWP]: 00 00 07 43 " + request + " ";
  const size_t text = log.find(sent);
  EXPECT_NE(text, std::string::npos) << request;
  const size_t line = log.rfind('\n', text) + 1;
  return log.substr(0, line) + log.substr(line, 12) + "Close ttyUSB0\r\n";
}

// The log with `line` put in before its port's close, at the close's time.
std::string WithLineBeforeClose(const std::string& log, const std::string& line) {
  const size_t close = log.rfind('\n', log.rfind("Close ttyUSB0")) + 1;
  return log.substr(0, close) + log.substr(close, 12) + line + "\r\n" + log.substr(close);
}

// An error kind's line as the worker logs it.
std::string KindLine(int32_t kind) { return Utf8ToCp1251(ErrorKindText(kind)); }

struct EndCase {
  const char* what;
  std::string log;
  PassEnd end;
  int sent, planned;
  const char* outcome;  // the history's
  bool read_out;
};

TEST(ScanEnd, ReadFromTheLogsOwnLines) {
  const EndCase cases[] = {
      {"the whole scan", kScan, PassEnd::kComplete, 48, 48, "complete", true},
      {"stopped in the reads", StoppedBefore(kScan, "21 90"), PassEnd::kStopped, 44, 48,
       "stopped after 44 of 48 requests", true},
      {"stopped right after the probes", StoppedBefore(kScan, "21 01"), PassEnd::kStopped, 36, 48,
       "stopped after 36 of 48 requests", true},
      {"stopped in the probes", StoppedBefore(kScan, "3B 40"), PassEnd::kStopped, 14, 36,
       "stopped after 14 of 36 requests", true},
      {"stopped before the closing request", StoppedBefore(kScan, "10 81"), PassEnd::kStopped, 47, 48,
       "stopped after 47 of 48 requests", true},
      {"stopped before the exchange", StoppedBefore(kScan, ""), PassEnd::kStopped, 0, 36,
       "no identification read: stopped before the exchange began", false},
      {"a silent meter stopped", StoppedBefore(kSilent, "21 20"), PassEnd::kStopped, 5, 36,
       "no identification read: stopped after 5 of 36 requests", false},
      {"a silent meter to its end", kSilent, PassEnd::kFailed, 37, 37,
       "no identification read: the meter does not answer", false},
      // The ELM327's error kinds are failures; its notes on its state are not.
      {"an ELM327 error kind", WithLineBeforeClose(kScan, KindLine(ekElmBufferFull)), PassEnd::kFailed, 48, 48,
       "the ELM327 interface's buffer overflowed: a reply was lost", true},
      {"an ELM327 note", WithLineBeforeClose(kScan, "ELM327: line moved to 500000 baud (ATBRD08)"),
       PassEnd::kComplete, 48, 48, "complete", true},
      // A fault that ended the scan leaves its line: that is the outcome.
      {"ended by a fault", WithLineBeforeClose(StoppedBefore(kScan, "21 90"), KindLine(ekAdapterReset)),
       PassEnd::kFailed, 44, 48, "the adapter did not take a frame and was re-initialised", true},
      // The system's message about the port in its own words.
      {"the port did not open", ReadBytes(kDir + "/port-missing.log"), PassEnd::kFailed, 0, 36,
       "no identification read: No such file or directory", false},
      {"no close", kScan.substr(0, kScan.rfind("0000000180: Close")), PassEnd::kNoClose, 48, 48,
       "ends before the port was closed", true},
      {"cut short", kScan.substr(0, kScan.find("61 90 3A 98") + 5), PassEnd::kCutShort, 45, 48,
       "cut short (still being written?)", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LogReport r = ReportLog("141226_102241.log", c.log);
    ASSERT_FALSE(r.error.has_value()) << r.error->message;
    EXPECT_EQ(r.end.kind, c.end);
    EXPECT_EQ(r.end.sent, c.sent);
    EXPECT_EQ(r.end.planned, c.planned);
    const HistoryEntry e = HistoryEntryOf("141226_102241.log", r);
    EXPECT_EQ(e.outcome, c.outcome);
    EXPECT_EQ(e.read_out, c.read_out);
  }
}


// The report's first line says how the scan ended and of which meter, in
// the text, the page (its colour) and JSON.
TEST(Verdict, TheReportsFirstLine) {
  const struct {
    std::string log;
    const char* english;
    const char* russian;
    const char* html_class;
    const char* end;
  } cases[] = {
      {kScan, "complete · 12ABC-34567 KOMBI HW04 SW0312 · 11 answered",
       "завершено · 12ABC-34567 KOMBI HW04 SW0312 · ответов: 11", "ok", "complete"},
      {StoppedBefore(kScan, "21 90"), "stopped after 44 of 48 requests · 12ABC-34567 KOMBI HW04 SW0312 · 8 answered, "
                                      "3 not read",
       "прервано после запроса 44 из 48 · 12ABC-34567 KOMBI HW04 SW0312 · ответов: 8, не прочитано: 3", "part",
       "stopped"},
      // Stopped before 21 83: the meter named by its 0x81.
      {StoppedBefore(kScan, "21 83"), "stopped after 3 of 36 requests · 0x81 WQZ0000000A123456 · 2 answered",
       "прервано после запроса 3 из 36 · 0x81 WQZ0000000A123456 · ответов: 2", "part", "stopped"},
      {StoppedBefore(kSilent, "21 20"), "stopped after 5 of 36 requests · no meter identified",
       "прервано после запроса 5 из 36 · щиток не опознан", "part", "stopped"},
      {kSilent, "error: the meter does not answer · no meter identified",
       "ошибка: ECU не отвечает · щиток не опознан", "bad", "failed"},
      {WithLineBeforeClose(StoppedBefore(kScan, "21 90"), KindLine(ekAdapterReset)),
       "error after 44 of 48 requests: the adapter did not take a frame and was re-initialised · "
       "12ABC-34567 KOMBI HW04 SW0312 · 8 answered, 3 not read",
       "ошибка после запроса 44 из 48: Кадр не передан, адаптер перезапущен · 12ABC-34567 KOMBI HW04 SW0312 · "
       "ответов: 8, не прочитано: 3",
       "bad", "failed"},
      {kScan.substr(0, kScan.find("61 90 3A 98") + 5),
       "cut short (still being written?) · 12ABC-34567 KOMBI HW04 SW0312 · 8 answered, 3 not read",
       "оборван (ещё пишется?) · 12ABC-34567 KOMBI HW04 SW0312 · ответов: 8, не прочитано: 3", "part", "cut_short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    for (const UiLanguage language : {UiLanguage::English, UiLanguage::Russian}) {
      SetReportLanguage(language);
      const LogReport r = ReportLog("141226_102241.log", c.log);
      const std::string verdict = language == UiLanguage::English ? c.english : c.russian;
      const std::string label = language == UiLanguage::English ? "Result:   " : "Итог:     ";
      // Right after the file's name, before the details.
      const std::string text = RenderText(r);
      EXPECT_EQ(text.substr(text.find('\n') + 1, label.size() + verdict.size() + 1), label + verdict + "\n");
      const std::string html = RenderHtml({r});
      EXPECT_NE(html.find(std::string("<p class=\"verdict ") + c.html_class + "\"><b>"), std::string::npos);
      EXPECT_LT(html.find("<p class=\"verdict "), html.find("<table class=\"info\">"));
      const nlohmann::json j = nlohmann::json::parse(RenderJson({r}))[0];
      EXPECT_EQ(j["verdict"], verdict);
      EXPECT_EQ(j["end"], c.end);
      EXPECT_EQ(j["requests_sent"], r.end.sent);
    }
    SetReportLanguage(UiLanguage::English);
  }
}


// A folder of logs as the programs write them.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quelbrix-scan-end-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir_;
};

// A stopped read-out is neither the same as another nor different from it:
// the diff shows what both hold and exits with a status of its own.
TEST_F(Folder, ADiffWithAStoppedReadoutIsNeitherSameNorDifferent) {
  const std::string whole = Write("141226_102241.log", kScan);
  const std::string stopped = Write("141226_102241_2.log", StoppedBefore(kScan, "21 90"));
  const struct {
    std::vector<std::string> args;
    const char* summary;
  } cases[] = {
      {{"--diff", whole, stopped},
       "Summary: the new read-out was stopped after 44 of 48 requests: 3 not compared, 8 unchanged\n"},
      {{"--diff", stopped, whole},
       "Summary: the old read-out was stopped after 44 of 48 requests: 3 not compared, 8 unchanged\n"},
      {{"--diff", stopped, stopped},
       "Summary: the old read-out was stopped after 44 of 48 requests; the new read-out was stopped after 44 of 48 "
       "requests: 3 not compared, 8 unchanged\n"},
      {{"--previous", stopped}, "Summary: the new read-out was stopped after 44 of 48 requests: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, kExitStopped) << run.err;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
  }
  const nlohmann::json j = nlohmann::json::parse(Cli({"--diff", whole, stopped, "--json"}).out);
  EXPECT_EQ(j["summary"]["same"], false);
  EXPECT_EQ(j["summary"]["stopped"], true);
  EXPECT_EQ(Cli({"--diff", whole, whole}).status, kExitSame);
  // --help says so.
  EXPECT_NE(ReportHelpText().find("\n  3  a read-out was stopped before its end"), std::string::npos);
}

// The previous read-out a later one is compared with ran to its end when
// one did; the window and the runner hear that a stopped one was stopped.
TEST_F(Folder, TheReadoutBeforeIsOneThatRanToItsEnd) {
  const std::string first = Write("141226_102241.log", kScan);
  Write("141226_102241_2.log", StoppedBefore(kScan, "21 90"));
  const std::string now = Write("141226_102241_3.log", kScan);

  const SincePrevious since = CompareWithPrevious(now, {});
  EXPECT_FALSE(since.stopped);
  EXPECT_FALSE(since.first);
  EXPECT_EQ(since.previous_file, first);
  EXPECT_EQ(since.changed, 0);
  const CliRun previous = Cli({"--previous", now});
  EXPECT_EQ(previous.status, kExitSame) << previous.out;
  EXPECT_NE(previous.out.find("--- " + first), std::string::npos);

  const SincePrevious stopped = CompareWithPrevious(dir_.string() + "/141226_102241_2.log", {});
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.read_out);
  EXPECT_EQ(stopped.requests_sent, 44);
  EXPECT_EQ(stopped.requests_planned, 48);
  // A silent meter stopped is no read-out, but stopped all the same.
  const SincePrevious silent = CompareWithPrevious(Write("141226_102300.log", StoppedBefore(kSilent, "21 20")), {});
  EXPECT_TRUE(silent.stopped);
  EXPECT_FALSE(silent.read_out);
  EXPECT_EQ(silent.requests_sent, 5);

  // When only a stopped one came before, it is the previous one.
  fs::remove(first);
  const SincePrevious after_stopped = CompareWithPrevious(now, {});
  EXPECT_FALSE(after_stopped.first);
  EXPECT_EQ(BaseName(after_stopped.previous_file), "141226_102241_2.log");
  EXPECT_EQ(Cli({"--previous", now}).status, kExitStopped);
}

// --history lists a stopped read-out as stopped, under its meter.
TEST_F(Folder, TheHistoryListsItAsStopped) {
  Write("141226_102241.log", kScan);
  Write("141226_102241_2.log", StoppedBefore(kScan, "21 90"));
  Write("141226_102300.log", StoppedBefore(kSilent, "21 20"));
  const CliRun run = Cli({"--history", dir_.string()});
  EXPECT_EQ(run.status, kExitSame);
  EXPECT_NE(run.out.find("TRELDOX on ttyUSB0        stopped after 44 of 48 requests  8 answered, 3 not read  "),
            std::string::npos) << run.out;
  EXPECT_NE(run.out.find("TRELDOX on ttyUSB0        complete  11 answered  "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("no identification read: stopped after 5 of 36 requests"), std::string::npos) << run.out;
  const nlohmann::json j = nlohmann::json::parse(Cli({"--history", "--json", dir_.string()}).out);
  EXPECT_EQ(j["meters"][0]["readouts"][0]["end"], "stopped");
  EXPECT_EQ(j["meters"][0]["readouts"][1]["end"], "complete");
}

}  // namespace
}  // namespace quelbrix::report
