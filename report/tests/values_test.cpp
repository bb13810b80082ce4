// What the bytes mean: a meter definition's fields decoded in the report
// (text, JSON, HTML, CSV) beside their identifiers, with their byte ranges
// and raw bytes, a reply too short for a field said for that field, values
// outside their limits marked; by --meter or the definition a log names;
// the diff old -> new per field with the difference, fields that change at
// every read left out; the history's one field per read-out; --check-meter;
// the window's shown fields. In both languages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli_run.h"
#include "history.h"
#include "readout_diff.h"
#include "readout_values.h"
#include "render.h"
#include "render_readouts.h"
#include "report_cli.h"
#include "report_texts.h"
#include "shown_fields.h"
#include "since_previous.h"
#include "since_section.h"

namespace quelbrix::report {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A real scan of the simulator's default meter.
const std::string kScan = ReadBytes(std::string(QUELBRIX_REPORT_FIXTURES) + "/141226_102241.log");

std::string Edited(std::vector<std::pair<std::string, std::string>> edits, std::string text = kScan) {
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// The scan as a log of a definition names it at its top.
std::string Naming(const std::string& line, const std::string& log = kScan) {
  return "0000000000: Meter definition: " + line + "\r\n" + log;
}

// A definition of some of the default meter's identifiers; each field's
// table begins on the line before its key.
const std::string kDefinition = R"(format = 1
protocol = "KWP2000"
name = { en = "test meter", ru = "тестовый щиток" }
[bus]
request_id = 0x743
reply_id = 0x763
[[step]]
session = 0xC0
[[step]]
supported_reads = true

[[identifier]]
local = 0x01
name = { en = "speeds", ru = "скорости" }
  [[identifier.field]]
  key = "vehicle_speed"
  name = { en = "vehicle speed", ru = "скорость" }
  byte = 0
  bits = 16
  unit = "km/h"
  changes = true
  [[identifier.field]]
  key = "engine_speed"
  name = { en = "engine speed", ru = "обороты" }
  byte = 2
  bits = 16
  unit = "rpm"

[[identifier]]
local = 0x05
name = { en = "odometer", ru = "пробег" }
  [[identifier.field]]
  key = "odometer"
  name = { en = "odometer", ru = "пробег" }
  byte = 0
  bits = 32
  unit = "km"
  show = true
  [[identifier.field]]
  key = "trip"
  name = { en = "trip", ru = "суточный пробег" }
  byte = 6
  bits = 16
  scale = 0.1
  unit = "km"

[[identifier]]
local = 0x10
name = { en = "=lamps;\"all\"", ru = "лампы" }
  [[identifier.field]]
  key = "lamps"
  name = { en = "warning lamps", ru = "сигнальные лампы" }
  byte = 2
  flags = [{ bit = 4, en = "oil pressure", ru = "давление масла" }, { bit = 0, en = "ABS" }]
  [[identifier.field]]
  key = "service_lamp"
  name = { en = "service lamp", ru = "лампа сервиса" }
  byte = 7
  bit = 7
  bits = 1
  values = [{ value = 0, en = "off", ru = "не горит" }, { value = 1, en = "on", ru = "горит" }]

[[identifier]]
local = 0x1F
name = { en = "supply", ru = "питание" }
  [[identifier.field]]
  key = "voltage"
  name = { en = "supply voltage", ru = "напряжение" }
  byte = 0
  scale = 0.1
  unit = "V"
  max = 13
  show = true

[[identifier]]
local = 0x90
name = { en = "service", ru = "сервис" }
  [[identifier.field]]
  key = "service_km"
  name = { en = "service in", ru = "до сервиса" }
  byte = 0
  bits = 16
  unit = "km"
)";

size_t LineOf(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

// A line of `text` holding each part, in order.
bool HasLine(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t at = 0;
    bool all = true;
    for (const std::string& part : parts) {
      at = line.find(part, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += part.size();
    }
    if (all) return true;
  }
  return false;
}

class Values : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quelbrix-values-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    definition_ = Write("test-meter.toml", kDefinition);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    SetReportLanguage(UiLanguage::English);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::shared_ptr<const MeterDefinition> Definition(const std::string& text = kDefinition) {
    DefinitionLoad load = ParseMeterDefinition(text, "test-meter.toml", "test-meter");
    EXPECT_TRUE(load.definition) << load.error.line << " " << load.error.detail;
    return load.definition ? std::make_shared<const MeterDefinition>(std::move(*load.definition)) : nullptr;
  }
  // The report of `bytes` with its values by `definition` (the one the log names when none).
  LogReport Decoded(const std::string& bytes, std::shared_ptr<const MeterDefinition> definition,
                    const std::string& name = "141226_102241.log") {
    LogReport r = ReportLog(name, bytes);
    DefinitionCache cache(std::move(definition));
    AddValues(r, cache);
    return r;
  }
  fs::path dir_;
  std::string definition_;
};

TEST_F(Values, TheReportShowsEachFieldBesideItsIdentifier) {
  // 0x1F reads 13.8 V, above the 13 V its definition allows; 0x90 silent.
  const std::string log = Edited({{"RxD[KWP]: 00 00 07 63 61 90 3A 98 01 6D ", "RxD[KWP]: No Data"}});
  const LogReport r = Decoded(log, Definition());
  ASSERT_TRUE(r.values);
  const std::string text = RenderText(r);
  EXPECT_TRUE(HasLine(text, {"Values by the definition test-meter (test-meter.toml)"})) << text;
  EXPECT_TRUE(HasLine(text, {"  0x05  odometer"})) << text;
  EXPECT_TRUE(HasLine(text, {"odometer", "123 456 km", "bytes 0-3:", "00 01 E2 40"})) << text;
  // The reply is too short for one field: said for it, the others decoded.
  EXPECT_TRUE(HasLine(text, {"trip", "(not in the reply: its data holds 4 bytes, the field needs 8)", "bytes 6-7:", "-"}))
      << text;
  EXPECT_TRUE(HasLine(text, {"engine speed", "750 rpm", "bytes 2-3:", "02 EE"})) << text;
  EXPECT_TRUE(HasLine(text, {"warning lamps", "oil pressure", "byte 2:", "10"})) << text;
  EXPECT_TRUE(HasLine(text, {"supply voltage", "13.8 V", "byte 0:", "8A", "! above its maximum 13.0 V"})) << text;
  EXPECT_TRUE(HasLine(text, {"  0x90  service: no reply"})) << text;
  // After the identification, before the support map.
  EXPECT_LT(text.find("Meter:"), text.find("Values by"));
  EXPECT_LT(text.find("Values by"), text.find("Support map"));

  SetReportLanguage(UiLanguage::Russian);
  const LogReport ru = Decoded(log, Definition());
  const std::string russian = RenderText(ru);
  EXPECT_TRUE(HasLine(russian, {"Значения по определению test-meter (test-meter.toml)"})) << russian;
  EXPECT_TRUE(HasLine(russian, {"пробег", "123 456 км", "байты 0-3:", "00 01 E2 40"})) << russian;
  EXPECT_TRUE(HasLine(russian, {"суточный пробег", "(нет в ответе: в его данных байтов 4, полю нужно 8)"})) << russian;
  EXPECT_TRUE(HasLine(russian, {"напряжение", "13,8 В", "байт 0:", "! выше максимума 13,0 В"})) << russian;
  EXPECT_TRUE(HasLine(russian, {"сигнальные лампы", "давление масла"})) << russian;
  EXPECT_TRUE(HasLine(russian, {"0x90  сервис: нет ответа"})) << russian;
}

TEST_F(Values, JsonAndThePageHoldTheSame) {
  const LogReport r = Decoded(kScan, Definition());
  const nlohmann::json doc = nlohmann::json::parse(RenderJson({r}));
  const nlohmann::json& values = doc[0]["values"];
  EXPECT_EQ(values["definition"], "test-meter");
  EXPECT_EQ(values["origin"], "test-meter.toml");
  std::map<std::string, nlohmann::json> fields;
  for (const auto& id : values["identifiers"]) {
    for (const auto& f : id["fields"]) fields[id["id"].get<std::string>() + " " + f["key"].get<std::string>()] = f;
  }
  ASSERT_EQ(fields.size(), 8u);
  const nlohmann::json& odometer = fields["0x05 odometer"];
  EXPECT_EQ(odometer["value"], "123 456 km");
  EXPECT_EQ(odometer["number"], 123456);
  EXPECT_EQ(odometer["unit"], "km");
  EXPECT_EQ(odometer["bytes"], "00 01 E2 40");
  EXPECT_EQ(odometer["byte"], 0);
  EXPECT_EQ(odometer["length"], 4);
  EXPECT_EQ(odometer["raw"], 123456);
  EXPECT_TRUE(odometer["present"]);
  const nlohmann::json& trip = fields["0x05 trip"];
  EXPECT_FALSE(trip["present"]);
  EXPECT_TRUE(trip["number"].is_null());
  EXPECT_EQ(trip["bytes"], "");
  EXPECT_EQ(fields["0x1F voltage"]["number"], 13.8);
  EXPECT_TRUE(fields["0x1F voltage"]["above_max"]);
  EXPECT_EQ(fields["0x10 lamps"]["value"], "oil pressure");
  EXPECT_TRUE(fields["0x10 lamps"]["number"].is_null());
  EXPECT_EQ(fields["0x10 lamps"]["raw"], 0x10);
  EXPECT_EQ(fields["0x10 service_lamp"]["value"], "on");
  EXPECT_EQ(fields["0x10 service_lamp"]["bit"], 7);
  EXPECT_EQ(fields["0x10 service_lamp"]["bytes"], "80");

  const std::string html = RenderHtml({r});
  EXPECT_NE(html.find("<h2>Values by the definition test-meter (test-meter.toml)</h2>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"o r\">13.8 V<div class=\"ev\">above its maximum 13.0 V</div></td>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<td class=\"o q\">(not in the reply"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"o a\">123 456 km</td><td class=\"c\">bytes 0-3</td><td class=\"b\">00 01 E2 40"),
            std::string::npos);
  // The identifier's name is the definition's text, escaped.
  EXPECT_NE(html.find("0x10 =lamps;&quot;all&quot;"), std::string::npos);
}

// A log of the default meter names no definition: its report is as it
// was, in every form, unless --meter decodes it.
TEST_F(Values, TheDefaultMetersReportIsAsItWas) {
  const LogReport plain = ReportLog("141226_102241.log", kScan);
  const LogReport r = Decoded(kScan, nullptr);
  EXPECT_FALSE(r.values);
  EXPECT_EQ(r.notes, plain.notes);
  EXPECT_EQ(RenderText(r), RenderText(plain));
  EXPECT_EQ(RenderJson({r}), RenderJson({plain}));
  EXPECT_EQ(RenderJson({r}).find("\"values\""), std::string::npos);
  EXPECT_EQ(RenderHtml({r}), RenderHtml({plain}));
}

// The definition a log names decodes it; one that cannot be had is said
// in the notes, and the report goes on without values.
TEST_F(Values, TheDefinitionALogNamesDecodesIt) {
  struct Case {
    std::string line;
    bool decoded;
    std::string note;  // empty: none
  };
  const std::string missing = (dir_ / "gone.toml").string();
  const Case cases[] = {
      {"test-meter (test meter) FILE=" + definition_, true, ""},
      {"test-meter (test meter) FILE=" + missing, false, "values not decoded: " + missing + ": the file cannot be read"},
      // A folder (or a pipe, a device) is no definition: never opened as one.
      {"test-meter (test meter) FILE=" + dir_.string(), false,
       "values not decoded: " + dir_.string() + ": the file cannot be read"},
      {"nosuch (No such meter)", false,
       "values not decoded: nosuch: no meter definition named nosuch (quelbrix-scan --meters lists them)"},
      // A shipped definition that says nothing of what its identifiers hold.
      {"uds-cluster (UDS cluster)", false, ""},
      // Not a definition's name.
      {"29-bit identifiers are not carried by this version", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const LogReport r = Decoded(Naming(c.line), nullptr);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.values != nullptr, c.decoded);
    const bool noted = std::find(r.notes.begin(), r.notes.end(), c.note) != r.notes.end();
    EXPECT_TRUE(c.note.empty() ? r.notes.empty() : noted) << (r.notes.empty() ? "" : r.notes[0]);
  }
  // --meter's definition decodes a log that names another.
  const LogReport chosen = Decoded(Naming("nosuch (No such meter)"), Definition());
  ASSERT_TRUE(chosen.values);
  EXPECT_TRUE(chosen.notes.empty());
}

TEST_F(Values, CsvOneRowPerFieldForSpreadsheets) {
  const std::string log = Edited({{"RxD[KWP]: 00 00 07 63 61 90 3A 98 01 6D ", "RxD[KWP]: 00 00 07 63 7F 21 22 "}});
  const LogReport r = Decoded(log, Definition());
  const std::string csv = RenderCsv({r, ReportLog("141226_102241.log", kScan)});
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");  // UTF-8 that a spreadsheet takes as such
  std::vector<std::string> rows;
  for (size_t at = 3; at < csv.size();) {
    const size_t end = csv.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every row ends in CR LF";
    rows.push_back(csv.substr(at, end - at));
    at = end + 2;
  }
  // The header and a row per field; the log without values adds none.
  ASSERT_EQ(rows.size(), 9u) << csv;
  EXPECT_EQ(rows[0], "file;saved;meter;identifier;identifier's name;field;field's name;value;unit;place;bytes;note");
  const std::string head = "141226_102241.log;2026-12-14 10:22:41;12ABC-34567 KOMBI HW04 SW0312;";
  EXPECT_EQ(rows[2], head + "0x01;speeds;engine_speed;engine speed;750;rpm;bytes 2-3;02 EE;");
  EXPECT_EQ(rows[3], head + "0x05;odometer;odometer;odometer;123456;km;bytes 0-3;00 01 E2 40;");
  EXPECT_EQ(rows[4], head +
                         "0x05;odometer;trip;trip;;;bytes 6-7;;(not in the reply: its data holds 4 bytes, the field "
                         "needs 8)");
  // A cell with ';' or '"' is quoted; one a spreadsheet would take for a formula is kept a text.
  EXPECT_EQ(rows[5], head + "0x10;\"'=lamps;\"\"all\"\"\";lamps;warning lamps;oil pressure;;byte 2;10;");
  EXPECT_EQ(rows[6], head + "0x10;\"'=lamps;\"\"all\"\"\";service_lamp;service lamp;on;;byte 7, bit 7;80;");
  EXPECT_EQ(rows[7], head + "0x1F;supply;voltage;supply voltage;13.8;V;byte 0;8A;above its maximum 13.0 V");
  EXPECT_EQ(rows[8], head + "0x90;service;service_km;service in;;;bytes 0-1;;negative: "
                            "conditionsNotCorrect-requestSequenceError (0x22)");

  SetReportLanguage(UiLanguage::Russian);
  const std::string russian = RenderCsv({Decoded(log, Definition())});
  EXPECT_NE(russian.find("файл;сохранён;щиток;идентификатор;"), std::string::npos);
  // The decimal comma a Russian spreadsheet reads as a number.
  EXPECT_NE(russian.find(";0x1F;питание;voltage;напряжение;13,8;В;байт 0;8A;выше максимума 13,0 В\r\n"),
            std::string::npos)
      << russian;
}

TEST_F(Values, CsvFromTheCommandLine) {
  const std::string log = Write("141226_102241.log", kScan);
  const std::string plain = Write("141226_102242.log", kScan);
  const CliRun run = Cli({"--csv", "--meter", definition_, log});
  EXPECT_EQ(run.status, kExitReported);
  EXPECT_EQ(run.out.substr(0, 7), "\xEF\xBB\xBF" "file");
  EXPECT_NE(run.out.find(";0x05;odometer;odometer;odometer;123456;km;"), std::string::npos);
  EXPECT_EQ(run.out.find("Result:"), std::string::npos);  // the CSV alone
  // A log nothing decodes is named, and the rest is written.
  const CliRun undecoded = Cli({"--csv", plain});
  EXPECT_EQ(undecoded.status, kExitReported);
  EXPECT_EQ(undecoded.err, "quelbrix-report: " + plain +
                               ": no meter definition decodes it (--meter FILE|NAME names one)\n");
}

// old -> new per field with the difference; fields that change at every
// read are left out, and their bits do not make the identifier differ.
TEST_F(Values, TheDiffComparesFieldByField) {
  const std::string old_log = Write("141226_102241.log", kScan);
  const std::string repaired =
      Write("141226_102242.log", Edited({{"61 05 00 01 E2 40", "61 05 00 01 E3 40"},
                                         {"61 1F 8A", "61 1F 8C"},
                                         {"61 10 00 00 10", "61 10 00 00 01"},
                                         {"61 01 00 00 02 EE", "61 01 00 32 03 20"}}));
  const CliRun run = Cli({"--diff", old_log, repaired, "--meter", definition_});
  EXPECT_EQ(run.status, kExitDifferent);
  const std::string& out = run.out;
  EXPECT_TRUE(HasLine(out, {"Values by the definition test-meter"})) << out;
  EXPECT_TRUE(HasLine(out, {"0x05  odometer", "123 456 km -> 123 712 km, +256 km"})) << out;
  EXPECT_TRUE(HasLine(out, {"0x1F  supply voltage", "13.8 V -> 14.0 V, +0.2 V"})) << out;
  EXPECT_TRUE(HasLine(out, {"0x10  warning lamps", "oil pressure -> ABS"})) << out;  // no difference of labels
  EXPECT_TRUE(HasLine(out, {"0x01  engine speed", "750 rpm -> 800 rpm, +50 rpm"})) << out;
  EXPECT_TRUE(HasLine(out, {"trip", "(not in the reply"})) << out;  // unchanged: the value alone
  EXPECT_TRUE(HasLine(out, {"left out (they change at every read): vehicle speed"})) << out;
  EXPECT_FALSE(HasLine(out, {"vehicle speed", "->"})) << out;
  // The speed's bytes changed too, but are not compared: only the engine's are marked.
  EXPECT_TRUE(HasLine(out, {"0x01  changed", "00 00 [02] [EE] -> 00 32 [03] [20]"})) << out;

  const CliRun json = Cli({"--diff", old_log, repaired, "--meter", definition_, "--json"});
  const nlohmann::json doc = nlohmann::json::parse(json.out);
  const nlohmann::json& values = doc["values"];
  EXPECT_EQ(values["changed"], 4);
  EXPECT_EQ(values["left_out"], nlohmann::json::array({"vehicle_speed"}));
  bool odometer = false;
  for (const auto& f : values["fields"]) {
    if (f["key"] != "odometer") continue;
    odometer = true;
    EXPECT_TRUE(f["changed"]);
    EXPECT_EQ(f["old"]["number"], 123456);
    EXPECT_EQ(f["new"]["value"], "123 712 km");
    EXPECT_EQ(f["difference"], 256);
    EXPECT_EQ(f["unit"], "km");
  }
  EXPECT_TRUE(odometer);
  const std::string page = (dir_ / "diff.html").string();
  EXPECT_EQ(Cli({"--diff", old_log, repaired, "--meter", definition_, "--html", page}).status, kExitDifferent);
  EXPECT_NE(ReadBytes(page).find("123 456 km &rarr; <mark>123 712 km</mark>, +256 km"), std::string::npos);

  SetReportLanguage(UiLanguage::Russian);
  const CliRun russian = Cli({"--diff", old_log, repaired, "--meter", definition_});
  EXPECT_TRUE(HasLine(russian.out, {"0x05  пробег", "123 456 км -> 123 712 км, +256 км"})) << russian.out;
  EXPECT_TRUE(HasLine(russian.out, {"напряжение", "13,8 В -> 14,0 В, +0,2 В"})) << russian.out;
  EXPECT_TRUE(HasLine(russian.out, {"пропущены (меняются при каждом чтении): скорость"})) << russian.out;
}

TEST_F(Values, AFieldThatChangesAtEveryReadMakesNoDifference) {
  const std::string old_log = Write("141226_102241.log", kScan);
  const std::string moving = Write("141226_102242.log", Edited({{"61 01 00 00 02 EE", "61 01 00 32 02 EE"}}));
  // Without the definition the speed's bytes differ; with it they are the same read-out.
  EXPECT_EQ(Cli({"--diff", old_log, moving}).status, kExitDifferent);
  const CliRun run = Cli({"--diff", old_log, moving, "--meter", definition_});
  EXPECT_EQ(run.status, kExitSame) << run.out;
  EXPECT_TRUE(HasLine(run.out, {"0x01  unchanged"})) << run.out;
  // The log that names the definition needs no --meter; nor does the
  // window's count of changes.
  const std::string named = Write("141226_102243.log", Naming("test-meter (test meter) FILE=" + definition_,
                                                             Edited({{"61 01 00 00 02 EE", "61 01 00 32 02 EE"}})));
  EXPECT_EQ(Cli({"--diff", old_log, named}).status, kExitSame);
  EXPECT_EQ(CompareWithPrevious(named, {}).changed, 0);
  EXPECT_EQ(CompareWithPrevious(moving, {}).changed, 1);
}

TEST_F(Values, TheReportSaysWhichValuesChangedSinceThePreviousReadOut) {
  Write("141226_102241.log", kScan);
  const std::string now = Write("141226_102242.log", Edited({{"61 05 00 01 E2 40", "61 05 00 01 E3 40"}}));
  const CliRun run = Cli({"--meter", definition_, now});
  EXPECT_EQ(run.status, kExitReported);
  EXPECT_TRUE(HasLine(run.out, {"  0x05 changed: 00 01 [E2] 40 -> 00 01 [E3] 40"})) << run.out;
  EXPECT_TRUE(HasLine(run.out, {"  0x05 odometer: 123 456 km -> 123 712 km, +256 km"})) << run.out;
  const nlohmann::json doc = nlohmann::json::parse(Cli({"--meter", definition_, "--json", now}).out);
  EXPECT_EQ(doc[0]["since_previous"]["value_changes"],
            nlohmann::json::array({"0x05 odometer: 123 456 km -> 123 712 km, +256 km"}));
  // Without a definition the section is as it was.
  const nlohmann::json plain = nlohmann::json::parse(Cli({"--json", now}).out);
  EXPECT_FALSE(plain[0]["since_previous"].contains("value_changes"));
}

TEST_F(Values, TheHistoryShowsOneFieldPerReadOut) {
  Write("141226_102241.log", kScan);
  Write("141226_102242.log", Edited({{"61 05 00 01 E2 40", "61 05 00 01 E3 40"}}));
  Write("141226_102243.log", Edited({{"RxD[KWP]: 00 00 07 63 61 05 00 01 E2 40 ", "RxD[KWP]: 00 00 07 63 61 05 00 01 "}}));
  Write("141226_102244.log", Naming("test-meter (test meter) FILE=" + definition_,
                                    Edited({{"61 05 00 01 E2 40", "61 05 00 01 E4 40"}})));
  const CliRun run = Cli({"--history", dir_.string(), "--field", "odometer", "--meter", definition_});
  EXPECT_EQ(run.status, kExitSame);
  EXPECT_TRUE(HasLine(run.out, {"odometer 123 456 km", "141226_102241.log"})) << run.out;
  EXPECT_TRUE(HasLine(run.out, {"odometer 123 712 km", "141226_102242.log"})) << run.out;
  EXPECT_TRUE(HasLine(run.out, {"odometer (not in the reply: its data holds 2 bytes, the field needs 4)",
                                "141226_102243.log"}))
      << run.out;
  // Without --meter: the definition each log names, else none.
  const CliRun named = Cli({"--history", dir_.string(), "--field", "odometer", "--json"});
  const nlohmann::json doc = nlohmann::json::parse(named.out);
  std::map<std::string, nlohmann::json> by_file;
  for (const auto& e : doc["meters"][0]["readouts"]) by_file[fs::path(e["file"].get<std::string>()).filename().string()] = e;
  EXPECT_EQ(by_file["141226_102244.log"]["field"],
            (nlohmann::json{{"status", "value"}, {"name", "odometer"}, {"value", "123 968 km"}, {"number", 123968},
                            {"unit", "km"}}));
  EXPECT_EQ(by_file["141226_102241.log"]["field"]["status"], "no_definition");
  EXPECT_EQ(by_file["141226_102241.log"]["field"]["value"], "(no definition)");
  // A field --meter's definition lacks is refused, with the ones it has.
  const CliRun wrong = Cli({"--history", dir_.string(), "--field", "odo", "--meter", definition_});
  EXPECT_EQ(wrong.status, kExitTrouble);
  EXPECT_NE(wrong.err.find("has no field odo (its fields: vehicle_speed, engine_speed, odometer, trip, lamps,"),
            std::string::npos)
      << wrong.err;
  SetReportLanguage(UiLanguage::Russian);
  const CliRun russian = Cli({"--history", dir_.string(), "--field", "odometer", "--meter", definition_});
  EXPECT_TRUE(HasLine(russian.out, {"пробег 123 712 км", "141226_102242.log"})) << russian.out;
}

// --check-meter: each fault put into the definition is named with its
// line, through the lint or against the replies of real logs.
TEST_F(Values, CheckMeterNamesEachFaultWithItsLine) {
  const std::string log = Write("141226_102241.log", kScan);
  // The test definition's trip lies past the 4 bytes the meter sends:
  // found in every run, beside the fault put in.
  struct Case {
    const char* what;
    std::string from, to;
    std::string key;       // the field whose line is named
    std::string finding;   // after "FILE:LINE: "
    bool trip_short = true;  // the trip still lies past the reply
  };
  const Case cases[] = {
      {"a shifted offset", "  key = \"odometer\"\n  name = { en = \"odometer\", ru = \"пробег\" }\n  byte = 0",
       "  key = \"odometer\"\n  name = { en = \"odometer\", ru = \"пробег\" }\n  byte = 1", "key = \"odometer\"",
       "field odometer (0x05): the reply in " + log + " (line 82) holds 4 data bytes, the field needs 5"},
      {"a width too large", "  byte = 0\n  bits = 32", "  byte = 0\n  bits = 40", "key = \"odometer\"",
       "field odometer (0x05): the reply in " + log + " (line 82) holds 4 data bytes, the field needs 5"},
      {"an overlapping field", "  key = \"trip\"\n  name = { en = \"trip\", ru = \"суточный пробег\" }\n  byte = 6",
       "  key = \"trip\"\n  name = { en = \"trip\", ru = \"суточный пробег\" }\n  byte = 2", "key = \"trip\"",
       "field trip (0x05): shares bits with the field odometer (line " +
           std::to_string(LineOf(kDefinition, "key = \"odometer\"") - 1) + ")",
       false},
      {"an enumeration value out of range", "{ value = 1, en = \"on\"", "{ value = 2, en = \"on\"",
       "key = \"service_lamp\"", "field service_lamp (0x10): its value 2 does not fit in its 1 bits"},
      {"a flag beyond the field", "{ bit = 0, en = \"ABS\" }]", "{ bit = 9, en = \"ABS\" }]", "key = \"lamps\"",
       "field lamps (0x10): its flag of bit 9 lies beyond its 8 bits"},
      {"a unit nobody writes", "unit = \"rpm\"", "unit = \"rmp\"", "key = \"engine_speed\"",
       "field engine_speed (0x01): the unit \"rmp\" is none the programs know (a slip of the pen?)"},
  };
  const std::string trip_short = ":" + std::to_string(LineOf(kDefinition, "key = \"trip\"") - 1) +
                                 ": field trip (0x05): the reply in " + log + " (line 82) holds 4 data bytes, the field needs 8";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = Edited({{c.from, c.to}}, kDefinition);
    const std::string file = Write("faulty.toml", text);
    const CliRun run = Cli({"--check-meter", file, log});
    EXPECT_EQ(run.status, kExitFindings);
    EXPECT_EQ(run.out.find(file + trip_short + "\n") != std::string::npos, c.trip_short) << run.out;
    const std::string line = file + ":" + std::to_string(LineOf(text, c.key) - 1) + ": " + c.finding + "\n";
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    EXPECT_NE(run.out.find(std::string("findings: ") + (c.trip_short ? "2" : "1") +
                           "; fields: 8, identifiers with fields: 5; logs checked: 1, their replies: "),
              std::string::npos)
        << run.out;
  }
  // Without logs, only the file's own faults; none here.
  const CliRun alone = Cli({"--check-meter", definition_});
  EXPECT_EQ(alone.status, kExitNoFindings);
  EXPECT_EQ(alone.out, "no findings; fields: 8, identifiers with fields: 5\n");
  // A file the programs refuse is named at its line: that is its finding.
  const std::string broken = Write("broken.toml", Edited({{"  unit = \"rpm\"", "  units = \"rpm\""}}, kDefinition));
  const CliRun refused = Cli({"--check-meter", broken, log});
  EXPECT_EQ(refused.status, kExitFindings);
  EXPECT_EQ(refused.out, broken + ":" + std::to_string(LineOf(kDefinition, "unit = \"rpm\"")) +
                             ": unknown key identifier.field.units\n");
  // Trouble: no such file, a log that is none.
  EXPECT_EQ(Cli({"--check-meter", (dir_ / "none.toml").string()}).status, kExitTrouble);
  const CliRun bad_log = Cli({"--check-meter", definition_, Write("notes.log", "shopping list\r\n")});
  EXPECT_EQ(bad_log.status, kExitTrouble);
  EXPECT_NE(bad_log.err.find("notes.log:1: "), std::string::npos);
  SetReportLanguage(UiLanguage::Russian);
  const CliRun russian = Cli({"--check-meter", definition_, log});
  EXPECT_NE(russian.out.find(": поле trip (0x05): ответ в " + log +
                             " (строка 82) несёт байтов данных: 4, а полю нужно 8\n"),
            std::string::npos)
      << russian.out;
  EXPECT_NE(russian.out.find("замечаний: 1; полей: 8, идентификаторов с полями: 5; проверено логов: 1"),
            std::string::npos)
      << russian.out;
}

TEST_F(Values, ArgumentsThatDoNotGoTogether) {
  const std::string log = Write("141226_102241.log", kScan);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err_holds;
  };
  const Case cases[] = {
      {{"--csv", "--json", log}, kExitUsage, "--csv is for the reports of logs"},
      {{"--csv", "--history"}, kExitUsage, "--csv is for the reports of logs"},
      {{"--field", "odometer", log}, kExitUsage, "--field goes with --history"},
      {{"--check-meter", definition_, "--html", "x.html"}, kExitUsage, "--check-meter takes a definition and logs"},
      {{"--check-meter", definition_, "--diff", log, log}, kExitUsage, "go alone"},
      {{"--meter", "nosuch", log}, kExitUsage, "--meter: no meter definition named nosuch"},
      {{"--meter", (dir_ / "none.toml").string(), "--diff", log, log}, kExitTrouble, "none.toml: the file cannot be read"},
      {{"--meter"}, kExitUsage, "--meter"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_NE(run.err.find(c.err_holds), std::string::npos) << run.err;
  }
}

// The window's up to three shown fields, from the saved log, in its language.
TEST_F(Values, TheWindowsShownFields) {
  const std::string named = Naming("test-meter (test meter) FILE=" + definition_);
  const std::string log = Write("141226_102241.log", named);
  const std::vector<ShownField> english = ShownFieldsOf(log, UiLanguage::English);
  ASSERT_EQ(english.size(), 2u);
  EXPECT_EQ(english[0].label, "odometer");
  EXPECT_EQ(english[0].value, "123 456 km");
  EXPECT_EQ(english[1].label, "supply voltage");
  EXPECT_EQ(english[1].value, "13.8 V");
  // The window's language, whatever the report's.
  const std::vector<ShownField> russian = ShownFieldsOf(log, UiLanguage::Russian);
  ASSERT_EQ(russian.size(), 2u);
  EXPECT_EQ(russian[0].label, "пробег");
  EXPECT_EQ(russian[0].value, "123 456 км");
  EXPECT_EQ(russian[1].value, "13,8 В");
  // Four marked: the first three in the file's order; what the read-out lacks said so.
  const std::string more = Edited({{"  key = \"trip\"", "  show = true\n  key = \"trip\""},
                                   {"  key = \"service_km\"", "  show = true\n  key = \"service_km\""}},
                                  kDefinition);
  const LogReport silent = ReportLog("141226_102241.log", Edited({{"RxD[KWP]: 00 00 07 63 61 05 00 01 E2 40 ",
                                                                     "RxD[KWP]: No Data"}}));
  const std::vector<ShownField> three = ShownFieldsOf(silent, *Definition(more), UiLanguage::English);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].label, "odometer");
  EXPECT_EQ(three[0].value, "(no value)");
  EXPECT_EQ(three[1].label, "trip");
  EXPECT_EQ(three[1].value, "(no value)");
  EXPECT_EQ(three[2].label, "supply voltage");
  // None for a log of the default meter, or of a definition that marks none.
  EXPECT_TRUE(ShownFieldsOf(Write("141226_102242.log", kScan), UiLanguage::English).empty());
  EXPECT_TRUE(ShownFieldsOf(Write("141226_102243.log", Naming("uds-cluster (UDS cluster)")), UiLanguage::English)
                  .empty());
  EXPECT_TRUE(ShownFieldsOf((dir_ / "none.log").string(), UiLanguage::English).empty());
}

TEST_F(Values, UnitsInEitherLanguage) {
  EXPECT_EQ(UnitIn("km", UiLanguage::Russian), "км");
  EXPECT_EQ(UnitIn("км", UiLanguage::English), "km");
  EXPECT_EQ(UnitIn("km", UiLanguage::English), "km");
  EXPECT_EQ(UnitIn("V", UiLanguage::Russian), "В");
  EXPECT_EQ(UnitIn("°C", UiLanguage::Russian), "°C");
  EXPECT_EQ(UnitIn("furlong", UiLanguage::Russian), "furlong");
}

}  // namespace
}  // namespace quelbrix::report
