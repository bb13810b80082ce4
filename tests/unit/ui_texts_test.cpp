#include <gtest/gtest.h>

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

// The process's language for one test, Russian again after it.
class InLanguage {
 public:
  explicit InLanguage(UiLanguage language) { SetUiLanguage(language); }
  ~InLanguage() { SetUiLanguage(UiLanguage::Russian); }
};

TEST(UiTexts, EveryTextHasBothLanguagesAndTheEnglishHasNoCyrillic) {
  for (int i = 1; i < static_cast<int>(TextId::kCount); ++i) {
    const auto id = static_cast<TextId>(i);
    const std::string russian = TextIn(id, UiLanguage::Russian);
    const std::string english = TextIn(id, UiLanguage::English);
    EXPECT_FALSE(russian.empty()) << i;
    EXPECT_FALSE(english.empty()) << i;
    EXPECT_FALSE(HasCyrillic(english)) << i << ": " << english;
  }
  // The texts a person reads as Russian are Russian in the table.
  for (TextId id : {TextId::Start, TextId::Stop, TextId::Report, TextId::Idle, TextId::LogLinesLost,
                    TextId::DeniedRelogin, TextId::ScanBusy, TextId::WindowHelpPress}) {
    EXPECT_TRUE(HasCyrillic(TextIn(id, UiLanguage::Russian))) << static_cast<int>(id);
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

TEST(UiTexts, EachAdapterSaysNotFoundInBothLanguages) {
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    ASSERT_NE(adapter->not_found_english, nullptr) << adapter->name;
    EXPECT_FALSE(HasCyrillic(adapter->not_found_english)) << adapter->name;
    EXPECT_TRUE(HasCyrillic(adapter->not_found)) << adapter->name;
    InLanguage english(UiLanguage::English);
    EXPECT_EQ(NoAdapterText(adapter->name), adapter->not_found_english);
  }
  EXPECT_EQ(NoAdapterText(""), "FTDI чип не найден или занят!");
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
  for (const std::string& help : {WindowHelpText(), ScanHelpText()}) {
    EXPECT_FALSE(HasCyrillic(help)) << help;
    EXPECT_NE(help.find("\"Start\""), std::string::npos) << help;
    EXPECT_NE(help.find("--lang ru|en"), std::string::npos) << help;
  }
}

TEST(UiTexts, LangOptionOfBothPrograms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<UiLanguage> lang;
    std::string error;  // empty: accepted
  };
  const Case kCases[] = {
      {{}, std::nullopt, ""},
      {{"--lang", "en"}, UiLanguage::English, ""},
      {{"--lang", "ru"}, UiLanguage::Russian, ""},
      {{"--lang", "xx"}, std::nullopt, "--lang takes ru or en, not xx"},
      {{"--lang", "EN"}, std::nullopt, "--lang takes ru or en, not EN"},
      {{"--lang"}, std::nullopt, "--lang"},
  };
  for (const Case& c : kCases) {
    std::string window_error;
    std::string scan_error;
    const auto window = ParseWindowArgs(c.args, window_error);
    const auto scan = ParseScanArgs(c.args, scan_error);
    if (c.error.empty()) {
      ASSERT_TRUE(window && scan) << window_error << scan_error;
      EXPECT_EQ(window->lang, c.lang);
      EXPECT_EQ(scan->lang, c.lang);
    } else {
      EXPECT_FALSE(window);
      EXPECT_FALSE(scan);
      EXPECT_NE(window_error.find(c.error), std::string::npos) << window_error;
      EXPECT_NE(scan_error.find(c.error), std::string::npos) << scan_error;
    }
  }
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
