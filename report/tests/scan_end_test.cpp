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
#include "history.h"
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
       "остановлено после запроса 44 из 48 · 12ABC-34567 KOMBI HW04 SW0312 · ответов: 8, не прочитано: 3", "part",
       "stopped"},
      // Stopped before 21 83: the meter named by its 0x81.
      {StoppedBefore(kScan, "21 83"), "stopped after 3 of 36 requests · 0x81 WQZ0000000A123456 · 2 answered",
       "остановлено после запроса 3 из 36 · 0x81 WQZ0000000A123456 · ответов: 2", "part", "stopped"},
      {StoppedBefore(kSilent, "21 20"), "stopped after 5 of 36 requests · no meter identified",
       "остановлено после запроса 5 из 36 · щиток не опознан", "part", "stopped"},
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

}  // namespace
}  // namespace quelbrix::report
