#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quelbrix {
namespace {

constexpr UiLanguage kRu = UiLanguage::Russian;
constexpr UiLanguage kEn = UiLanguage::English;

TEST(UiLanguage, LocaleVariablesDecideInTheirOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    UiLanguage expected;
  };
  const Case cases[] = {
      // The locale names a Russian system has.
      {nullptr, nullptr, "ru_RU.UTF-8", kRu},
      {nullptr, nullptr, "ru", kRu},
      {nullptr, nullptr, "ru_UA.UTF-8", kRu},
      {nullptr, nullptr, "ru_RU.KOI8-R", kRu},
      {nullptr, nullptr, "ru_RU@euro", kRu},
      {nullptr, nullptr, "ru.UTF-8", kRu},
      {nullptr, nullptr, "russian", kRu},
      // Everything else, and nothing at all, is English.
      {nullptr, nullptr, nullptr, kEn},
      {"", "", "", kEn},
      {nullptr, nullptr, "C", kEn},
      {nullptr, nullptr, "C.UTF-8", kEn},
      {nullptr, nullptr, "POSIX", kEn},
      {nullptr, nullptr, "en_US.UTF-8", kEn},
      {nullptr, nullptr, "de_DE.UTF-8", kEn},
      {nullptr, nullptr, "uk_UA.UTF-8", kEn},
      {nullptr, nullptr, "be_BY.UTF-8", kEn},
      {nullptr, nullptr, "rus", kEn},
      {nullptr, nullptr, "rw_RW", kEn},
      {nullptr, nullptr, "RU_RU.UTF-8", kEn},
      // LC_ALL before LC_MESSAGES before LANG, whichever way they point.
      {"ru_RU.UTF-8", "en_US.UTF-8", "en_US.UTF-8", kRu},
      {"en_US.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", kEn},
      {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", kEn},
      {nullptr, "ru_RU.UTF-8", "en_US.UTF-8", kRu},
      {nullptr, "en_GB.UTF-8", "ru_RU.UTF-8", kEn},
      // An empty variable counts as unset: the next one decides.
      {"", "ru_RU.UTF-8", "en_US.UTF-8", kRu},
      {"", "", "ru_RU.UTF-8", kRu},
      {"", nullptr, "en_US.UTF-8", kEn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lc_all ? c.lc_all : "(unset)") +
                 " LC_MESSAGES=" + (c.lc_messages ? c.lc_messages : "(unset)") +
                 " LANG=" + (c.lang ? c.lang : "(unset)"));
    EXPECT_EQ(UiLanguageFromLocale(c.lc_all, c.lc_messages, c.lang), c.expected);
  }
}

TEST(UiLanguage, WindowsLangIdByItsPrimaryLanguage) {
  struct Case {
    uint16_t lang_id;
    UiLanguage expected;
  };
  const Case cases[] = {
      {0x0419, kRu},  // ru-RU
      {0x0819, kRu},  // ru-MD
      {0x0019, kRu},  // Russian, no territory
      {0x0409, kEn},  // en-US
      {0x0809, kEn},  // en-GB
      {0x0407, kEn},  // de-DE
      {0x0422, kEn},  // uk-UA
      {0x0423, kEn},  // be-BY
      {0x0000, kEn},  // neutral
      {0x0400, kEn},  // user default: no language of its own
      {0x0C19, kRu},  // another territory of Russian: only the low 10 bits decide
      {0x0219, kEn},  // 0x219 is a primary language of its own, not Russian
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang_id);
    EXPECT_EQ(UiLanguageFromLangId(c.lang_id), c.expected);
  }
}

TEST(UiLanguage, LangOptionTakesRuAndEnOnly) {
  EXPECT_EQ(ParseLanguageOption("ru"), std::optional<UiLanguage>(kRu));
  EXPECT_EQ(ParseLanguageOption("en"), std::optional<UiLanguage>(kEn));
  for (const char* wrong : {"", "RU", "En", "russian", "english", "ru_RU", "de", " en", "en "}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(ParseLanguageOption(wrong), std::nullopt);
  }
}

#ifndef _WIN32
// The POSIX back-end reads the three variables of the environment it runs in.
class SystemUiLanguageEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) Set(name, value ? value->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SystemUiLanguageEnv, FollowsTheEnvironment) {
  Set("LC_ALL", nullptr);
  Set("LC_MESSAGES", nullptr);
  Set("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(SystemUiLanguage(), kRu);
  Set("LC_MESSAGES", "en_US.UTF-8");
  EXPECT_EQ(SystemUiLanguage(), kEn);
  Set("LC_ALL", "ru_UA.UTF-8");
  EXPECT_EQ(SystemUiLanguage(), kRu);
  Set("LC_ALL", "");
  Set("LC_MESSAGES", "");
  Set("LANG", nullptr);
  EXPECT_EQ(SystemUiLanguage(), kEn);
}
#endif

}  // namespace
}  // namespace quelbrix
