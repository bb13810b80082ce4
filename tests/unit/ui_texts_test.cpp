#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/adapter_registry.h"
#include "app/form1.h"
#include "app/scan_runner.h"
#include "app/ui_texts.h"
#include "app/window_args.h"
#include "base/error_kind.h"
#include "platform/os.h"
#include "serial/serial_link.h"
#include "unit/in_language.h"

namespace quelbrix {
namespace {

// Cyrillic letters are two-byte UTF-8 sequences led by 0xD0..0xD3.
bool HasCyrillic(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (lead >= 0xD0 && lead <= 0xD3 && next >= 0x80 && next <= 0xBF) return true;
  }
  return false;
}

bool HasLetters(std::string_view text) {
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// Characters, not bytes: the columns a terminal gives a UTF-8 line.
size_t Columns(std::string_view line) {
  size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return columns;
}

std::u32string CodePoints(std::string_view text) {
  std::u32string wide;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? lead : lead & (0x3F >> (n - 1));
    for (size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    wide += c;
    i += n;
  }
  return wide;
}

// Russian where the English has words: not the English with a word
// swapped, and no Cyrillic in the English.
void ExpectBothLanguages(const std::string& russian, const std::string& english, const std::string& what) {
  EXPECT_FALSE(HasCyrillic(english)) << what << ": " << english;
  if (!HasLetters(english)) return;
  EXPECT_NE(russian, english) << what;
  EXPECT_TRUE(HasCyrillic(russian)) << what << ": " << russian;
}

TEST(UiTexts, EveryTextIsInBothLanguagesAndTheRussianIsRussian) {
  // The line prefixes scripts read are the same in both.
  const TextId kSame[] = {TextId::DeviceCaption, TextId::MeterCaption};
  for (int i = 1; i < static_cast<int>(TextId::kCount); ++i) {
    const auto id = static_cast<TextId>(i);
    const std::string russian = TextIn(id, UiLanguage::Russian);
    const std::string english = TextIn(id, UiLanguage::English);
    EXPECT_FALSE(russian.empty()) << i;
    EXPECT_FALSE(english.empty()) << i;
    if (std::find(std::begin(kSame), std::end(kSame), id) != std::end(kSame)) {
      EXPECT_EQ(russian, english) << i;
      continue;
    }
    ExpectBothLanguages(russian, english, "text " + std::to_string(i));
    // A value's place in one language is one in the other.
    auto places = [](const std::string& text) {
      size_t n = 0;
      for (size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++n;
      return n;
    };
    EXPECT_EQ(places(russian), places(english)) << i;
  }
  // Each model's help and options, and what a refused value is told.
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    ExpectBothLanguages(AdapterHelpIn(*adapter, UiLanguage::Russian), AdapterHelpIn(*adapter, UiLanguage::English),
                        adapter->name);
    EXPECT_EQ(AdapterHelpIn(*adapter, UiLanguage::English), adapter->help);
    ExpectBothLanguages(adapter->not_found, adapter->not_found_english, adapter->name);
    for (const AdapterOption& option : adapter->options) {
      const std::string what = std::string(adapter->name) + " --" + option.name;
      ExpectBothLanguages(AdapterOptionHelpIn(*adapter, option.name, UiLanguage::Russian),
                          AdapterOptionHelpIn(*adapter, option.name, UiLanguage::English), what);
      const std::string russian = AdapterOptionRefusal(*adapter, option.name, "x9", UiLanguage::Russian);
      const std::string english = AdapterOptionRefusal(*adapter, option.name, "x9", UiLanguage::English);
      EXPECT_EQ(english, option.check("x9")) << what;
      ExpectBothLanguages(russian, english, what);
      EXPECT_NE(russian.find("x9"), std::string::npos) << what << ": " << russian;
    }
  }
}

// The help of both programs in each language: every line within 79
// columns, the Russian in Russian, the options as typed.
TEST(UiTexts, TheHelpOfBothProgramsInEachLanguage) {
  for (const UiLanguage language : {UiLanguage::Russian, UiLanguage::English}) {
    InLanguage in(language);
    for (const std::string& help : {WindowHelpText(), ScanHelpText()}) {
      EXPECT_EQ(HasCyrillic(help), language == UiLanguage::Russian) << help;
      size_t from = 0;
      for (size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', from)) {
        const std::string line = help.substr(from, end - from);
        // The usage line with the whole list of adapter options may be longer.
        if (line.find("[--adapter ") == std::string::npos) {
          EXPECT_LE(Columns(line), 79u) << line;
        }
        // An option's description begins in column 17, after its name, or
        // on the next line after a longer name.
        if (line.rfind("  -", 0) == 0 && Columns(line) > 17) {
          const std::u32string wide = CodePoints(line);
          EXPECT_TRUE((wide[16] == U' ' && wide[17] != U' ') || wide.find(U"  ", 2) == std::u32string::npos)
              << line;
        }
        from = end + 1;
      }
      for (const char* option : {"--adapter", "--port", "--baud", "--kind", "--lang ru|en", "-h, --help"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
      }
      EXPECT_NE(help.find(language == UiLanguage::Russian ? "«Пуск»" : "\"Start\""), std::string::npos) << help;
#ifdef _WIN32
      // Windows has neither /dev nor SocketCAN.
      EXPECT_EQ(help.find("/dev"), std::string::npos) << help;
      EXPECT_EQ(help.find("socketcan"), std::string::npos) << help;
      EXPECT_NE(help.find("COM4"), std::string::npos) << help;
#else
      EXPECT_NE(help.find("socketcan"), std::string::npos) << help;
#endif
    }
  }
}

// The window's Russian, byte for byte as it has always been.
TEST(UiTexts, RussianIsTheWindowsTextOfOld) {
  const std::pair<TextId, const char*> kOld[] = {
      {TextId::Start, "Пуск"},
      {TextId::Stop, "Стоп"},
      {TextId::Report, "Отчёт"},
      {TextId::StatusCaption, "Статус:"},
      {TextId::ErrorsCaption, "Ошибки:"},
      {TextId::Idle, "Простой"},
      {TextId::Exchange, "Обмен (- мс)"},
      {TextId::AdapterInit, "Инициализация K+CAN"},
      {TextId::ChangesCaption, "Изменения:"},
      {TextId::FirstReadOut, "первое чтение"},
      {TextId::LogLinesLost, "Строки лога потеряны"},
      {TextId::LogLinesOnStderr, "Строки лога выведены в стандартный поток ошибок"},
      {TextId::ScanBusy, "Идёт чтение щитка приборов: журнал ещё не сохранён"},
  };
  for (const auto& [id, old] : kOld) EXPECT_STREQ(TextIn(id, UiLanguage::Russian), old);
  // The process starts in Russian: what the tests of the form compare.
  EXPECT_EQ(CurrentUiLanguage(), UiLanguage::Russian);
}

TEST(UiTexts, ErrorKindsShowTheLogsTextInRussianAndAMeaningInEnglish) {
  int kinds = 0;
  for (int32_t kind = 0; kind < 256; ++kind) {
    const char* logged = ErrorKindText(kind);
    EXPECT_EQ(ErrorKindShownIn(kind, UiLanguage::Russian), logged) << kind;
    const char* english = ErrorKindShownIn(kind, UiLanguage::English);
    if (logged == nullptr) {
      EXPECT_EQ(english, nullptr) << kind;
      continue;
    }
    ++kinds;
    ASSERT_NE(english, nullptr) << kind;
    EXPECT_FALSE(HasCyrillic(english)) << kind << ": " << english;
  }
  EXPECT_GE(kinds, 20);  // every kind of base/error_kind.h was seen
}

// One model looked for: its own text, as ever (ours: "FTDI чип не найден
// или занят!"). Every model: what was searched and what would not open, the
// driver's library said to be our adapter's.
TEST(UiTexts, TheNoAdapterMessageSaysWhatWasSearched) {
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    FoundAdapter found;
    found.sought = adapter->name;
    found.searched = {adapter->name};
    EXPECT_EQ(NoAdapterText(found), adapter->not_found);
    InLanguage english(UiLanguage::English);
    EXPECT_EQ(NoAdapterText(found), adapter->not_found_english);
  }
  FoundAdapter ours;
  ours.sought = "ftdi";
  ours.searched = {"ftdi"};
  ours.problem = "FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)";
  EXPECT_EQ(NoAdapterText(ours), "FTDI чип не найден или занят!\nFTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)");

  FoundAdapter every;
  every.searched = {"ftdi", "slcan", "elm327", "socketcan"};
  EXPECT_EQ(NoAdapterText(every), "Адаптер не найден! Искали: FTDI, slcan, ELM327 и SocketCAN");
  every.searched = {"ftdi", "slcan", "elm327"};  // Windows: no SocketCAN
  every.refused = {{"ttyUSB0", 16}, {"ttyACM0", 13}};
  DeniedDevice denied;
  denied.port = "ttyACM0";
  denied.path = "/dev/ttyACM0";
  denied.group = "dialout";
  every.denied = denied;
  every.problem = D2xxProblemIn({D2xxLoadProblem::Kind::kNotFound, 126, "", ""}, UiLanguage::Russian);
  EXPECT_EQ(NoAdapterText(every),
            "Адаптер не найден! Искали: FTDI, slcan и ELM327\n"
            "ttyUSB0 не открылся: " + ErrorTextIn(16, UiLanguage::Russian) + "\n"
            "Нет доступа к /dev/ttyACM0 (группа dialout): sudo usermod -aG dialout $USER, затем войти в систему заново\n"
            "Для нашего адаптера FTDI: FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)");
  InLanguage english(UiLanguage::English);
  every.problem = D2xxProblemIn({D2xxLoadProblem::Kind::kNotFound, 126, "", ""}, UiLanguage::English);
  EXPECT_EQ(NoAdapterText(every),
            "No adapter found! Looked for: FTDI, slcan and ELM327\n"
            "ttyUSB0 would not open: " + ErrorTextIn(16, UiLanguage::English) + "\n"
            "No access to /dev/ttyACM0 (group dialout): sudo usermod -aG dialout $USER, then log in again\n"
            "For our FTDI adapter: FTD2XX.DLL not found: install the FTDI driver (D2XX)");
}

// The form's texts in English: the same shape, other words.
TEST(UiTexts, TheFormsTextsInEnglish) {
  InLanguage english(UiLanguage::English);
  ReadOutChanges changes;
  changes.read_out = true;
  EXPECT_EQ(ChangesCaption(changes), "Changes:");
  EXPECT_EQ(ChangesText(changes), "first read-out");
  changes.first = false;
  changes.changed = 3;
  changes.previous_saved_at = "2026-12-14 10:22:41";
  EXPECT_EQ(ChangesText(changes), "3 vs 14 Dec 10:22:41");  // no order to mistake
  changes.previous_saved_at = "2027-01-02 18:25:14";
  EXPECT_EQ(ChangesText(changes), "3 vs 2 Jan 18:25:14");
  DeniedDevice device;
  device.path = "/dev/ttyUSB0";
  device.group = "uucp";
  EXPECT_EQ(DeniedLine(device),
            "No access to /dev/ttyUSB0 (group uucp): sudo usermod -aG uucp $USER, then log in again");
  auto block = std::make_unique<TScanBlock>();  // too large for the stack
  block->State.store(stAdapterInit);
  EXPECT_EQ(StatusText(*block), "K+CAN initialisation");
  block->State.store(stIdle);
  EXPECT_EQ(StatusText(*block), "Idle");
  block->ErrorKind.store(ekNoEcu);
  EXPECT_EQ(ErrorLine(*block), "ECU not answering/-");
  EXPECT_EQ(ReportNotWrittenText("r.html", "disk full"), "Report not written: r.html\ndisk full");
}

TEST(UiTexts, LangOptionOfBothPrograms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<UiLanguage> lang;  // what the parser and LanguageAskedFor take
    std::string english, russian;    // the error; empty: accepted
  };
  const Case kCases[] = {
      {{}, std::nullopt, "", ""},
      {{"--lang", "en"}, UiLanguage::English, "", ""},
      {{"--lang", "ru"}, UiLanguage::Russian, "", ""},
      {{"--lang", "ru", "--lang", "en"}, UiLanguage::English, "", ""},
      {{"--lang", "xx"}, std::nullopt, "--lang takes ru or en, not xx", "--lang принимает ru или en, а не xx"},
      {{"--lang", "EN"}, std::nullopt, "--lang takes ru or en, not EN", "--lang принимает ru или en, а не EN"},
      {{"--lang"}, std::nullopt, "--lang needs a value", "после --lang нужно значение"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(LanguageAskedFor(c.args), c.lang) << c.english;
    for (const UiLanguage language : {UiLanguage::Russian, UiLanguage::English}) {
      InLanguage in(language);
      const std::string& expected = language == UiLanguage::Russian ? c.russian : c.english;
      std::string window_error;
      std::string scan_error;
      const auto window = ParseWindowArgs(c.args, window_error);
      const auto scan = ParseScanArgs(c.args, scan_error);
      if (expected.empty()) {
        ASSERT_TRUE(window && scan) << window_error << scan_error;
        EXPECT_EQ(window->lang, c.lang);
        EXPECT_EQ(scan->lang, c.lang);
      } else {
        EXPECT_FALSE(window);
        EXPECT_FALSE(scan);
        EXPECT_EQ(window_error, expected);
        EXPECT_EQ(scan_error, expected);
      }
    }
  }
  // A usage error is that one line and where the help is.
  InLanguage english(UiLanguage::English);
  EXPECT_EQ(UsageErrorText("quelbrix-scan", "unknown argument: -x"),
            "quelbrix-scan: unknown argument: -x\nquelbrix-scan: see quelbrix-scan --help\n");
}

// Every argument error of the adapter options in both languages.
TEST(UiTexts, ArgumentErrorsInBothLanguages) {
  struct Case {
    std::vector<std::string> args;
    const char* english;
    const char* russian;
  };
  const Case kCases[] = {
      {{"--bogus"}, "unknown argument: --bogus", "неизвестный аргумент: --bogus"},
      {{"--port"}, "--port needs a value", "после --port нужно значение"},
      {{"--adapter", "can232"},
#ifdef _WIN32
       "--adapter takes ftdi, slcan or elm327, not can232", "--adapter принимает ftdi, slcan или elm327, а не can232"},
      {{"--adapter", "socketcan", "--port", "can0"}, "--adapter socketcan: SocketCAN exists on Linux only",
       "--adapter socketcan: SocketCAN есть только в Linux"},
#else
       "--adapter takes ftdi, slcan, elm327 or socketcan, not can232",
       "--adapter принимает ftdi, slcan, elm327 или socketcan, а не can232"},
#endif
      {{"--port", "COM4", "--kind", "2"}, "--kind takes 0 or 1", "--kind принимает 0 или 1, а не 2"},
      {{"--adapter", "slcan", "--port", "COM4", "--baud", "9"}, "--baud takes a line rate from 300 to 4000000, not 9",
       "--baud принимает скорость линии от 300 до 4000000, а не 9"},
      {{"--baud", "9600"}, "--baud goes with --port (discovery takes what the adapter it finds answered at)",
       "--baud только вместе с --port (поиск берёт то, на чём ответил найденный адаптер)"},
      {{"--port", "COM4", "--baud", "9600"}, "--baud goes with --adapter slcan or elm327",
       "--baud только вместе с --adapter slcan или elm327"},
  };
  for (const Case& c : kCases) {
    for (const UiLanguage language : {UiLanguage::Russian, UiLanguage::English}) {
      InLanguage in(language);
      std::string window_error;
      std::string scan_error;
      EXPECT_FALSE(ParseWindowArgs(c.args, window_error));
      EXPECT_FALSE(ParseScanArgs(c.args, scan_error));
      const char* expected = language == UiLanguage::Russian ? c.russian : c.english;
      EXPECT_EQ(window_error, expected);
      EXPECT_EQ(scan_error, expected);
    }
  }
  // The Russian refusal's numbers are the serial line's limits.
  const std::string russian =
      AdapterOptionRefusal(*FindAdapterDescriptor("slcan"), "baud", "1", UiLanguage::Russian);
  EXPECT_NE(russian.find(" " + std::to_string(kMinLineBaud) + " "), std::string::npos) << russian;
  EXPECT_NE(russian.find(" " + std::to_string(kMaxLineBaud) + ","), std::string::npos) << russian;
}

// Why FTDI's library is unusable, in the user's language; the Russian as
// the no-adapter message has always said it.
TEST(UiTexts, TheDriverLibrarysProblemInBothLanguages) {
  using Kind = D2xxLoadProblem::Kind;
  const struct {
    D2xxLoadProblem problem;
    const char* russian;
    const char* english;
  } kCases[] = {
      {{}, "", ""},
      {{Kind::kNotFound, 126, "", ""},
       "FTD2XX.DLL не найдена: установите драйвер FTDI (D2XX)",
       "FTD2XX.DLL not found: install the FTDI driver (D2XX)"},
      {{Kind::kNot64Bit, 193, "", ""},
       "FTD2XX.DLL не для 64-битных программ (ошибка 193): удалите её копию рядом с программой, "
       "установите драйвер FTDI",
       "FTD2XX.DLL is not for 64-bit programs (error 193): delete its copy beside the program, "
       "install the FTDI driver"},
      {{Kind::kNotLoaded, 5, "Access denied.", ""},
       "FTD2XX.DLL не загружается (ошибка 5): Access denied.",
       "FTD2XX.DLL will not load (error 5): Access denied."},
      {{Kind::kNotLoaded, 1114, "", ""},
       "FTD2XX.DLL не загружается (ошибка 1114)",
       "FTD2XX.DLL will not load (error 1114)"},
      {{Kind::kMissingFunction, 0, "", "FT_GetComPortNumber"},
       "В FTD2XX.DLL нет функции FT_GetComPortNumber: обновите драйвер FTDI",
       "FTD2XX.DLL lacks the function FT_GetComPortNumber: update the FTDI driver"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(D2xxProblemIn(c.problem, UiLanguage::Russian), c.russian);
    EXPECT_EQ(D2xxProblemIn(c.problem, UiLanguage::English), c.english);
  }
}

// A broken meter definition is said with its file, its line and what is
// wrong, in both languages.
TEST(UiTexts, EveryDefinitionFaultIsWordedInBothLanguagesWithFileAndLine) {
  for (int i = 1; i <= static_cast<int>(DefinitionFault::UnknownMeter); ++i) {
    const DefinitionError error{"meters/x.toml", 12, static_cast<DefinitionFault>(i), "0x2E WriteDataByIdentifier"};
    const std::string russian = DefinitionErrorIn(error, UiLanguage::Russian);
    const std::string english = DefinitionErrorIn(error, UiLanguage::English);
    EXPECT_TRUE(russian.starts_with("meters/x.toml:12: ")) << russian;
    EXPECT_TRUE(english.starts_with("meters/x.toml:12: ")) << english;
    EXPECT_TRUE(HasCyrillic(russian)) << i;
    EXPECT_FALSE(HasCyrillic(english)) << i;
    EXPECT_GT(english.size(), std::string("meters/x.toml:12: ").size() + 10) << i;
  }
  const DefinitionError not_read{"a.toml", 7, DefinitionFault::NotRead, "0x14 ClearDiagnosticInformation"};
  EXPECT_EQ(DefinitionErrorIn(not_read, UiLanguage::English),
            "a.toml:7: the service 0x14 ClearDiagnosticInformation does more than read, and a meter definition "
            "may only read");
  const DefinitionError whole{"b.toml", 0, DefinitionFault::Unreadable, ""};
  EXPECT_EQ(DefinitionErrorIn(whole, UiLanguage::English), "b.toml: the file cannot be read");
  const DefinitionError no_kind{"c.toml", 3, DefinitionFault::StepKind, ""};
  EXPECT_EQ(DefinitionErrorIn(no_kind, UiLanguage::English),
            "c.toml:3: a step names exactly one kind (session, read_local, read_identifiers, fault_memory ...)");
}

#ifdef QUELBRIX_PROGRAM_SOURCES
// No text reaches a person from the programs or the platform layer but
// through the table: no Cyrillic anywhere in their sources but ui_texts.cpp.
TEST(UiTexts, NoCyrillicInTheAppAndPlatformSourcesOutsideTheTable) {
  namespace fs = std::filesystem;
  for (const char* folder : {"app", "platform"}) {
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(QUELBRIX_PROGRAM_SOURCES) / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      ++files;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_EQ(HasCyrillic(text), entry.path().filename() == "ui_texts.cpp") << entry.path();
    }
    EXPECT_GT(files, 10) << folder;  // the folder was found and read
  }
}
#endif

}  // namespace
}  // namespace quelbrix
