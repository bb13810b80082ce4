// The fields a meter definition marks `show`, as the window shows them
// after a read-out (at most three, on its changes row or beside it): their
// names and values in the window's language.
#pragma once

#include <string>
#include <vector>

#include "meter/meter_definition.h"
#include "platform/ui_language.h"

namespace quelbrix::report {

struct LogReport;

struct ShownField {
  std::string label;  // the field's name in the language: "odometer"
  std::string value;  // "123 456 km", its unit in the language; "(no value)" where the read-out holds none
};

// The read-out saved in `log_path`, by the definition its log names (the
// file of the user's it names, or the shipped one). None when the log
// cannot be read, names no definition (the default meter) or its
// definition marks no field to show.
std::vector<ShownField> ShownFieldsOf(const std::string& log_path, UiLanguage language);

// The same of a read log, by `definition`: the marked fields in the
// definition's order, at most kMaxShownFields.
std::vector<ShownField> ShownFieldsOf(const LogReport& report, const MeterDefinition& definition, UiLanguage language);

}  // namespace quelbrix::report
