// Every text the window and quelbrix-scan show a person, in Russian (the
// texts the tool has always shown, byte for byte) and in English. The
// language is chosen once at start, before the form exists; the log's lines
// are not texts of this table: they stay Russian (CP1251) in either.
#pragma once

#include <cstdint>
#include <string>

#include "meter/meter_definition.h"
#include "platform/d2xx.h"
#include "platform/ui_language.h"

namespace quelbrix {

enum class TextId {
  None,  // an empty label
  DeviceCaption,
  MeterCaption,
  Start,
  Stop,
  Report,
  StatusCaption,
  ErrorsCaption,
  NoErrors,
  Idle,
  Opening,  // followed by the port's name
  Exchange,
  AdapterInit,
  ChangesCaption,
  FirstReadOut,
  ChangedSince,  // between the count and the previous read-out's time
  MonthAbbreviations,  // the twelve, each after one blank, for that time
  StoppedAt,  // followed by the requests sent, StoppedOf and those planned
  StoppedOf,
  ReportNotWritten,  // followed by the report's file
  ReportNotOpened,
  LogNotSaved,  // followed by the log's file
  LogLinesLost,
  LogLinesOnStderr,
  LogLinesKeptIn,  // followed by the file they went to
  DeniedNoAccess,  // "... <device> (group <group>): sudo usermod -aG <group> $USER, ..."
  DeniedGroup,
  DeniedRelogin,
  ScanBusy,  // why Windows should not end the session during a scan
  WindowHelpPress,
  ScanHelpOutput,
  LanguageHelp,
  D2xxNotFound,
  D2xxNot64Bit,
  D2xxNotLoaded,  // followed by the error's number and ")"
  D2xxMissingFunction,  // followed by the function's name
  D2xxUpdateDriver,
  PortNotOpened,  // followed by the port's path, ": " and the system's reason
  MetersHeader,  // followed by the user's folder
  MeterShipped,
  MeterHidden,
  kCount
};

struct TextPair {
  const char* russian;
  const char* english;
};

// The process's language: set once by main before the form is made (the
// worker never reads it). Russian until then.
void SetUiLanguage(UiLanguage language);
UiLanguage CurrentUiLanguage();

const char* TextIn(TextId id, UiLanguage language);
inline const char* Text(TextId id) { return TextIn(id, CurrentUiLanguage()); }

// What the window and quelbrix-scan show for an error kind: the log's own
// Russian text (ErrorKindText) or its English meaning; nullptr for ekNone
// and unknown kinds.
const char* ErrorKindShownIn(int32_t kind, UiLanguage language);
inline const char* ErrorKindShown(int32_t kind) { return ErrorKindShownIn(kind, CurrentUiLanguage()); }

// The message when discovery found no adapter of the model `not_found`
// belongs to: the descriptor's text in the chosen language.
const char* NotFoundIn(const char* russian, const char* english, UiLanguage language);

// The no-adapter message's line on why the driver's library is unusable;
// empty when it is usable.
std::string D2xxProblemIn(const D2xxLoadProblem& problem, UiLanguage language);
inline std::string D2xxProblem(const D2xxLoadProblem& problem) {
  return D2xxProblemIn(problem, CurrentUiLanguage());
}

// What is wrong with a meter definition, in one line: "<file>:<line>:
// <what>" ("<file>: <what>" for the file as a whole).
std::string DefinitionErrorIn(const DefinitionError& error, UiLanguage language);
inline std::string DefinitionErrorText(const DefinitionError& error) {
  return DefinitionErrorIn(error, CurrentUiLanguage());
}

}  // namespace quelbrix
