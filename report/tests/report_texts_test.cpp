// The report's texts in English and Russian: the table is whole, no text
// reaches a person outside it, every Russian text the programs write into
// a log has its English meaning, and --lang chooses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <sys/wait.h>

#include "base/cp1251.h"
#include "base/error_kind.h"
#include "frame_timing.h"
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

const std::string kDir = QUELBRIX_REPORT_FIXTURES;

// Cyrillic letters are two-byte UTF-8 sequences led by 0xD0..0xD3.
bool HasCyrillic(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;
  }
  return false;
}

size_t Holes(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) ++n;
  return n;
}

// The report's language for one test, English (the default) again after it.
class InLanguage {
 public:
  explicit InLanguage(UiLanguage language) { SetReportLanguage(language); }
  ~InLanguage() { SetReportLanguage(UiLanguage::English); }
};

LogReport FromText(const std::string& bytes) {
  LogFile log;
  EXPECT_FALSE(ParseLog(bytes, log).has_value());
  LogReport r = BuildReport("test.log", log);
  ApplyLogTiming(r);
  return r;
}

TEST(ReportTexts, EveryTextHasBothLanguagesWithTheSameValues) {
  for (int i = 0; i < static_cast<int>(Rt::kCount); ++i) {
    const auto id = static_cast<Rt>(i);
    const std::string english = TrIn(id, UiLanguage::English);
    const std::string russian = TrIn(id, UiLanguage::Russian);
    EXPECT_FALSE(english.empty()) << i;
    EXPECT_FALSE(russian.empty()) << i;
    EXPECT_FALSE(HasCyrillic(english)) << i << ": " << english;
    // A value the Russian forgets to show, or shows twice, is lost or wrong.
    EXPECT_EQ(Holes(english), Holes(russian)) << i << ": " << english << " / " << russian;
  }
  for (Rt id : {Rt::NoReply, Rt::LabelAdapter, Rt::SupportMapLegend, Rt::Errors, Rt::NoteCutShort,
                Rt::MeaningSystem, Rt::ChangeChanged, Rt::NotReadouts, Rt::Help}) {
    EXPECT_TRUE(HasCyrillic(TrIn(id, UiLanguage::Russian))) << static_cast<int>(id);
  }
  InLanguage russian(UiLanguage::Russian);
  EXPECT_EQ(Format(Rt::FrameRequestDiffers, {"3", "21 81", "7", "21 83", "9"}),
            "запрос 3 отличается: 21 81 в логе обмена (строка 7), 21 83 в журнале кадров (строка 9)");
}

#ifdef QUELBRIX_REPORT_SOURCES
// No text reaches a person from the report but through the table: no
// Cyrillic anywhere in its sources but report_texts.cpp.
TEST(ReportTexts, NoCyrillicInTheReportSourcesOutsideTheTable) {
  namespace fs = std::filesystem;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(QUELBRIX_REPORT_SOURCES)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(HasCyrillic(text), entry.path().filename() == "report_texts.cpp") << entry.path();
  }
  EXPECT_GT(files, 20);  // the folder was found and read
}
#endif

// The programs write Russian into a log only as the text of an error kind
// (the worker's last line of a failed pass). Each is taken from the
// programs' own table, written as they write it (CP1251) and reported.
TEST(ReportTexts, EveryRussianLogTextHasItsEnglishMeaning) {
  std::set<std::string> meanings;
  int kinds = 0;
  for (int32_t kind = 1; kind < 256; ++kind) {
    const char* logged = ErrorKindText(kind);
    if (logged == nullptr) continue;
    ++kinds;
    SCOPED_TRACE(logged);
    const std::string bytes = "0000000001: " + Utf8ToCp1251(logged) + "\r\n";
    {
      const LogReport r = FromText(bytes);
      ASSERT_EQ(r.errors.size(), 1u);
      const std::string& meaning = r.errors[0].meaning;
      EXPECT_EQ(r.errors[0].text, logged);
      EXPECT_FALSE(meaning.empty());
      EXPECT_FALSE(HasCyrillic(meaning)) << meaning;
      EXPECT_NE(meaning, Tr(Rt::MeaningSystem));
      EXPECT_NE(ErrorKindMeaning(kind), nullptr);  // its own meaning, not its adapter's lines' in general
      EXPECT_TRUE(meanings.insert(meaning).second) << "two texts, one meaning: " << meaning;
      const std::string line = "  line 1: " + std::string(logged) + " (" + meaning + ")\n";
      EXPECT_NE(RenderText(r).find(line), std::string::npos) << line;
      EXPECT_NE(RenderHtml({r}).find(HtmlText(line.substr(2, line.size() - 3))), std::string::npos);
    }
    InLanguage russian(UiLanguage::Russian);
    const LogReport r = FromText(bytes);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].meaning, logged);  // the log's own text, as it is
    const std::string line = "  строка 1: " + std::string(logged) + "\n";
    EXPECT_NE(RenderText(r).find(line), std::string::npos) << RenderText(r);
  }
  EXPECT_GE(kinds, 20);  // the programs' table was read
  EXPECT_EQ(AdapterWithoutRussianMeaning(), nullptr);
}

// The lines the log holds in English get a Russian meaning in Russian.
TEST(ReportTexts, OtherErrorLinesMeanSomethingInRussianToo) {
  InLanguage russian(UiLanguage::Russian);
  const std::pair<std::string, std::string> kCases[] = {
      {"Port /dev/ttyUSB9: No such file or directory", "сообщение системы о последовательном порте"},
      {"Exception: bad_alloc", "проход прерван непредвиденным сбоем"},
      {"SLCAN: S6 refused (BEL)", "ответ или состояние адаптера slcan"},
      {"SocketCAN: error frame: bus-off", "интерфейс CAN ядра"},
  };
  for (const auto& [line, meaning] : kCases) {
    const LogReport r = FromText("0000000001: " + line + "\r\n");
    ASSERT_EQ(r.errors.size(), 1u) << line;
    EXPECT_EQ(r.errors[0].meaning, meaning);
    EXPECT_NE(RenderText(r).find("строка 1: " + line + " (" + meaning + ")\n"), std::string::npos);
  }
}

// A silent meter's read-out, as a Russian reader gets it: the labels,
// outcomes and notes in Russian, the log's text as logged, JSON's keys and
// values for programs as in English.
TEST(ReportTexts, RussianReportOfAFixture) {
  InLanguage russian(UiLanguage::Russian);
  LogReport r = ReportFile(kDir + "/meter-silent.log");
  ASSERT_FALSE(r.error.has_value());
  ApplyLogTiming(r);
  const std::string text = RenderText(r);
  for (const char* line : {"Адаптер:  TRELDOX на ttyUSB0, порт 833333 бод, CAN 500000 бит/с\n",
                           "Щиток:    (не прочитан)\n", "Карта поддержки (получено карт: 0 из 8; A ответ",
                           "Запросы (37)\n    #  запрос         время  результат\n",
                           "    1  10 C0         501 мс  нет ответа\n", "\nОшибки\n  строка 79: ECU не отвечает\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  const std::string html = RenderHtml({r});
  for (const char* part : {"<html lang=\"ru\">", "<title>QUELBRIX: чтение щитка</title>", "<th>Адаптер</th>",
                           "<span class=\"a\">ответ</span>", "<h2>Запросы (37)</h2>",
                           "<p class=\"err\">строка 79: ECU не отвечает</p>"}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  const auto json = nlohmann::json::parse(RenderJson({r}))[0];
  EXPECT_EQ(json["grid"][0], "not supported");
  EXPECT_EQ(json["requests"][0]["outcome"], "no_reply");
  EXPECT_EQ(json["errors"][0]["meaning"], "ECU не отвечает");
}

// The window's report follows the window's language, and leaves the
// report's own language as it was.
TEST(ReportTexts, TheWindowsReportInItsLanguage) {
  const std::string page = ::testing::TempDir() + "quelbrix_report_texts.html";
  ASSERT_EQ(WriteHtmlReport(kDir + "/meter-silent.log", {kDir + "/none"}, page, UiLanguage::Russian), "");
  std::ifstream in(page, std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(html.find("<p class=\"err\">строка 79: ECU не отвечает</p>"), std::string::npos) << html;
  std::filesystem::remove(page);
  EXPECT_EQ(WriteHtmlReport(kDir + "/missing.log", {}, page, UiLanguage::Russian), "файл не открывается");
  EXPECT_EQ(WriteHtmlReport(kDir + "/missing.log", {}, page), "cannot open the file");
  EXPECT_EQ(ReportLanguage(), UiLanguage::English);
}

TEST(ReportTexts, RussianDiffAndHistory) {
  InLanguage russian(UiLanguage::Russian);
  const LogReport old_report = ReportFile(kDir + "/141226_095511.log");
  const LogReport new_report = ReportFile(kDir + "/141226_102241.log");
  const ReadoutDiff diff = DiffReadouts(old_report, new_report, {});
  const std::string text = RenderDiffText(old_report, new_report, diff);
  EXPECT_NE(text.find("\nИдентификация\n"), std::string::npos) << text;
  // One word for a negative reply, no label doubled.
  EXPECT_NE(text.find("\nИтог: одинаковы (без изменений: "), std::string::npos) << text;
  const std::string html = RenderDiffHtml(old_report, new_report, diff);
  EXPECT_NE(html.find("<h1>Сравнение чтений</h1>"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(RenderDiffJson(old_report, new_report, diff))["identifiers"][0]["change"],
            "unchanged");

  const std::string listing = RenderHistoryText(ReadHistory({kDir}), {kDir});
  EXPECT_NE(listing.find("История в " + kDir + ": чтений: "), std::string::npos) << listing;
  EXPECT_NE(listing.find("\nЛоги без чтения щитка\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("  завершено  ответов: 11  "), std::string::npos) << listing;
  EXPECT_NE(listing.find("не лог обмена (строка 1)"), std::string::npos) << listing;
}

TEST(ReportTexts, LangOption) {
  struct Case {
    std::vector<std::string> args;
    std::optional<UiLanguage> lang;
    std::string error;  // empty: accepted
  };
  const Case kCases[] = {
      {{"x.log"}, std::nullopt, ""},
      {{"--lang", "en", "x.log"}, UiLanguage::English, ""},
      {{"--lang", "ru", "--history"}, UiLanguage::Russian, ""},
      {{"--diff", "a.log", "b.log", "--lang", "ru"}, UiLanguage::Russian, ""},
      {{"--lang", "xx", "x.log"}, std::nullopt, "--lang takes ru or en, not xx"},
      {{"--lang", "RU", "x.log"}, std::nullopt, "--lang takes ru or en, not RU"},
      {{"x.log", "--lang"}, std::nullopt, "--lang needs a value"},
  };
  for (const Case& c : kCases) {
    std::string error;
    const auto options = ParseReportArgs(c.args, error);
    if (c.error.empty()) {
      ASSERT_TRUE(options) << error;
      EXPECT_EQ(options->lang, c.lang);
    } else {
      EXPECT_FALSE(options);
      EXPECT_EQ(error, c.error);
    }
  }
}

#ifdef QUELBRIX_REPORT_BINARY
struct ProgramRun {
  int status;
  std::string out;
};

// The program itself, for what main decides: the language before --help
// and before any log is read.
ProgramRun Program(const std::string& env, const std::string& args) {
  const std::string command = "env -u LC_ALL -u LC_MESSAGES -u LANG " + env + " " + QUELBRIX_REPORT_BINARY + " " +
                              args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ProgramRun run{-1, ""};
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  for (size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ReportTexts, HelpAndReportInTheLanguageChosen) {
  const ProgramRun english = Program("LC_ALL=ru_RU.UTF-8", "--lang en --help");
  EXPECT_EQ(english.status, kExitReported);
  EXPECT_EQ(english.out, TrIn(Rt::Help, UiLanguage::English));
  for (const char* env : {"LC_ALL=ru_RU.UTF-8", "LC_MESSAGES=ru_UA.UTF-8 LANG=C"}) {
    const ProgramRun russian = Program(env, "--help");
    EXPECT_EQ(russian.status, kExitReported) << env;
    EXPECT_EQ(russian.out, TrIn(Rt::Help, UiLanguage::Russian)) << env;
  }
  EXPECT_EQ(Program("LANG=de_DE.UTF-8", "--help").out, TrIn(Rt::Help, UiLanguage::English));
  const std::string russian_help = TrIn(Rt::Help, UiLanguage::Russian);
  for (const std::string& help : {russian_help, std::string(TrIn(Rt::Help, UiLanguage::English))}) {
    for (const char* s : {"quelbrix-report --history", "--lang ru|en", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  "}) {
      EXPECT_NE(help.find(s), std::string::npos) << s;
    }
  }

  // A usage error is the one error and where the options are told, in the
  // language the arguments name, else the system's.
  const struct {
    const char* env;
    const char* args;
    const char* out;
  } usage[] = {
      {"LC_ALL=ru_RU.UTF-8", "--lang de x.log",
       "quelbrix-report: --lang takes ru or en, not de\nПараметры и коды завершения: quelbrix-report --help\n"},
      {"LC_ALL=ru_RU.UTF-8", "--frobnicate x.log",
       "quelbrix-report: неизвестный параметр: --frobnicate\nПараметры и коды завершения: quelbrix-report --help\n"},
      {"LC_ALL=ru_RU.UTF-8", "--frobnicate --lang en x.log",
       "quelbrix-report: unknown option: --frobnicate\nOptions and exit statuses: quelbrix-report --help\n"},
      {"LANG=C", "--diff a.log",
       "quelbrix-report: --diff needs OLD and NEW\nOptions and exit statuses: quelbrix-report --help\n"},
  };
  for (const auto& u : usage) {
    const ProgramRun bad = Program(u.env, u.args);
    EXPECT_EQ(bad.status, kExitUsage) << u.args;
    EXPECT_EQ(bad.out, u.out) << u.args;
  }

  // The notes and error lines made as the log is read follow the language.
  const ProgramRun report = Program("LANG=ru_RU.UTF-8", kDir + "/cut-mid-line.log " + kDir + "/missing.log");
  EXPECT_EQ(report.status, kExitUnreadable);
  EXPECT_NE(report.out.find("missing.log: файл не открывается\n"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nПримечания\n  лог оборван: строка "), std::string::npos) << report.out;
}
#endif

}  // namespace
}  // namespace quelbrix::report
