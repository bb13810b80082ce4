// The user's language on Windows: the UI language of the user's session (the
// display language chosen in Settings), not the regional format, which many
// technicians set to Russian on an English Windows or the other way round.
#include <windows.h>

#include "platform/ui_language.h"

namespace quelbrix {

UiLanguage SystemUiLanguage() { return UiLanguageFromLangId(GetUserDefaultUILanguage()); }

}  // namespace quelbrix
