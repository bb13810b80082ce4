// The language a person reads: Russian for those whose system speaks it,
// English for everyone else. The rules are portable text and number tests,
// so that each back-end's reading of its system is checked everywhere; the
// back-end supplies the values (SystemUiLanguage).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelbrix {

enum class UiLanguage { Russian, English };

// The POSIX rule: the first of LC_ALL, LC_MESSAGES, LANG that is set and
// non-empty decides (nullptr or "" for one that is not); a locale whose
// language is "ru" ("ru", "ru_RU.UTF-8", "ru_UA", "ru@...", glibc's alias
// "russian") is Russian, any other ("C", "POSIX", "en_US.UTF-8", "rus")
// English, as is none at all.
UiLanguage UiLanguageFromLocale(const char* lc_all, const char* lc_messages, const char* lang);

// The Windows rule: a LANGID (GetUserDefaultUILanguage) whose primary
// language is LANG_RUSSIAN (0x19: ru-RU 0x0419, ru-MD 0x0819) is Russian.
UiLanguage UiLanguageFromLangId(uint16_t lang_id);

// The language of this user's system, by the rule of the back-end: the
// environment on POSIX, the user's UI language on Windows.
UiLanguage SystemUiLanguage();

// The value of --lang: "ru" or "en" (lower case, as typed); nullopt for
// anything else.
std::optional<UiLanguage> ParseLanguageOption(std::string_view value);
// The same, with `error` naming a mistake as every program says it
// (argument errors are English in either language).
std::optional<UiLanguage> ParseLanguageOption(std::string_view value, std::string& error);

}  // namespace quelbrix
