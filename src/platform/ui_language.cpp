/*
 * Maps locale strings, a Windows language number or an option's text to a language; system values
 * fall back to English, a wrong option gives nullopt.
 */
#include "platform/ui_language.h"

namespace quelbrix {

namespace {

// "ru" followed by the end, a territory, an encoding or a modifier; or
// glibc's alias "russian".
bool IsRussianLocale(std::string_view locale) {
  if (locale == "russian") return true;
  if (locale.substr(0, 2) != "ru") return false;
  // The size test guards locale[2]; "rus" reaches the last tests and fails them.
  return locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@';
}

}  // namespace

UiLanguage UiLanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang) {
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value == nullptr || *value == '\0') continue;
    // LC_ALL=C with LANG=ru_RU.UTF-8 gives English: the first non-empty value ends the search.
    return IsRussianLocale(value) ? UiLanguage::Russian : UiLanguage::English;
  }
  return UiLanguage::English;
}

UiLanguage UiLanguageFromLangId(uint16_t lang_id) {
  constexpr uint16_t kPrimaryLanguageMask = 0x3FF;
  constexpr uint16_t kLangRussian = 0x19;
  // The mask keeps the low ten bits, so 0x0819 becomes 0x19.
  return (lang_id & kPrimaryLanguageMask) == kLangRussian ? UiLanguage::Russian : UiLanguage::English;
}

std::optional<UiLanguage> ParseLanguageOption(std::string_view value) {
  if (value == "ru") return UiLanguage::Russian;
  if (value == "en") return UiLanguage::English;
  return std::nullopt;
}

std::optional<UiLanguage> ParseLanguageOption(std::string_view value, std::string& error) {
  const std::optional<UiLanguage> language = ParseLanguageOption(value);
  // On success error is left untouched.
  if (!language) error = "--lang takes ru or en, not " + std::string(value);
  return language;
}

}  // namespace quelbrix
