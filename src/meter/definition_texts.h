// A meter definition's fault as every program says it, in both languages:
// quelbrix-scan and the window when a definition is refused, quelbrix-report
// when it checks one or cannot decode with it.
#pragma once

#include <string>

#include "meter/meter_definition.h"
#include "platform/ui_language.h"

namespace quelbrix {

// "FILE:LINE: what is wrong" (no ":LINE" for the file as a whole), the
// fault's detail in its place.
std::string DefinitionErrorIn(const DefinitionError& error, UiLanguage language);

}  // namespace quelbrix
