// The user's language on POSIX: the locale variables of the environment, as
// gettext reads them for LC_MESSAGES.
#include <cstdlib>

#include "platform/ui_language.h"

namespace quelbrix {

UiLanguage SystemUiLanguage() {
  return UiLanguageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

}  // namespace quelbrix
