// Every text the window and quelbrix-scan show a person, in Russian (the
// window's texts of old, byte for byte) and in English: labels, messages,
// argument errors, --help. The language is chosen once at start, before
// the form exists and before the arguments are read; the log's lines are
// not texts of this table: they stay Russian (CP1251) in either, and so do
// the line prefixes scripts read (DEVICE:, METER:, CHANGED:, LOG:).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/definition_texts.h"
#include "meter/meter_definition.h"
#include "platform/d2xx.h"
#include "platform/ui_language.h"

namespace quelbrix {

struct AdapterDescriptor;

// "{}" in a text stands for a value (Format), in the order given, so that
// each language puts its names where it reads well.
enum class TextId {
  None,  // an empty label
  // The window's labels and buttons.
  DeviceCaption,  // the same in both: what scripts read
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
  Progress,  // requests done, requests planned so far
  ChangesCaption,
  FirstReadOut,
  ChangedSince,  // between the count and the previous read-out's time
  MonthAbbreviations,  // the twelve, each after one blank, for that time
  StoppedAt,  // followed by the requests sent, StoppedOf and those planned
  StoppedOf,
  LogCaption,
  LogFolder,  // the button that opens the log's folder
  LogNotSavedShort,  // the log row when the last pass's log was not saved
  MeterChoiceCaption,  // before the drop-down of meter definitions
  MeterBroken,  // a definition that cannot be used, as the list shows it: its file, line and fault
  MeterAtIds,  // a definition's name, the identifiers the command line gave it
  MeterRefused,  // the message when one that cannot be used is chosen: its file, line and fault
  // Messages.
  ReportNotWritten,  // followed by the report's file
  ReportNotOpened,
  FolderNotOpened,  // followed by the folder
  LogNotSaved,  // followed by the log's file
  LogLinesLost,
  LogLinesOnStderr,
  LogLinesKeptIn,  // followed by the file they went to
  DeniedNoAccess,  // "... <device> (group <group>): sudo usermod -aG <group> $USER, ..."
  DeniedGroup,
  DeniedRelogin,
  ScanBusy,  // why Windows should not end the session during a scan
  NoAdapterOfAnyModel,  // the models searched
  RefusedPort,  // a port, why it would not open
  ForOurAdapter,  // before the driver's library's problem when every model was searched
  Or,  // between the last two of a list
  And,
  LogFolderUnwritable,  // the folder, the reason
  ProgramFolderUnwritable,  // the program's folder passed over, the reason
  D2xxNotFound,
  D2xxNot64Bit,
  D2xxNotLoaded,  // followed by the error's number and ")"
  D2xxMissingFunction,  // followed by the function's name
  D2xxUpdateDriver,
  PortNotOpened,  // followed by the port's path, ": " and the system's reason
  MetersHeader,  // followed by the user's folder
  MeterShipped,
  MeterHidden,
  // What the programs say on the console.
  UsagePointer,  // the program
  UnknownArgument,
  NeedsValue,
  LangTakes,
  AdapterTakes,  // the models, the value
  LinuxOnly,  // --adapter's value, the model
  FindPortGoesWith,  // the models that answer a probe
  OptionNeedsPort,
  OptionGoesWith,  // the option, the models that take it
  CannotWriteLogs,  // the folder, the reason
  NoSuchFolder,
  NotAFolder,
  FolderPathTooLong,
  WorkerNotStarted,
  FrameLogNotOpened,
  FrameLogCutShort,  // the file
  UnsavedLogHeader,  // the file, the reason
  UnsavedLogLinesFollow,
  DeniedFound,  // the device
  DeniedFoundAt,  // the device's name, its node
  DeniedBelongsTo,  // the node, the group
  DeniedNoGroup,  // the node
  DeniedJoin,  // the group
  ProgressLine,  // the runner's on a terminal: done, planned
  MeterIdTakes,  // the option, the value
  EcuRangeTakes,  // the value
  FindEcusNoMeter,
  FindEcusNeeds,
  // --help.
  Usage,
  ScanUsageTail,
  WindowUsageTail,
  ScanHelpAbout,
  WindowHelpAbout,
  HelpAdapter,
  HelpPort,
  HelpWithPort,
  HelpLogDir,  // the fall-back folder
  HelpRetry,
  HelpLang,
  HelpCandump,
  HelpFind,
  HelpMeter,
  HelpMeters,
  HelpFindEcus,
  HelpHelp,
  ScanHelpInterrupts,
  ScanHelpExitStatus,
  WindowHelpExitStatus,
  HelpLookup,
  ValueName,  // NAME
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
// The text with each "{}" replaced by the next value; a "{}" without its
// value stays as it is.
std::string FormatIn(TextId id, UiLanguage language, std::initializer_list<std::string_view> values);
inline std::string Format(TextId id, std::initializer_list<std::string_view> values) {
  return FormatIn(id, CurrentUiLanguage(), values);
}

// The system's text for an OS error code in the chosen language, where the
// system has it in that language (platform/os.h: ErrorTextIn); UTF-8.
std::string ErrorTextShown(uint32_t code);

// The language --lang asks for among the arguments (the last one given
// with ru or en), so that everything said about them, their errors
// included, is in that language; nothing when none is given.
std::optional<UiLanguage> LanguageAskedFor(const std::vector<std::string>& args);

// What the window and quelbrix-scan show for an error kind: the log's own
// Russian text (ErrorKindText) or its English meaning; nullptr for ekNone
// and unknown kinds.
const char* ErrorKindShownIn(int32_t kind, UiLanguage language);
inline const char* ErrorKindShown(int32_t kind) { return ErrorKindShownIn(kind, CurrentUiLanguage()); }

// The message when discovery found no adapter of the model `not_found`
// belongs to: the descriptor's text in the chosen language.
const char* NotFoundIn(const char* russian, const char* english, UiLanguage language);

// An adapter model's texts for --help in the chosen language: what it is,
// and what its option `option` sets (with --port) and takes. The English
// are the descriptor's; the Russian are this table's, by the model's name.
std::string AdapterHelpIn(const AdapterDescriptor& adapter, UiLanguage language);
std::string AdapterOptionHelpIn(const AdapterDescriptor& adapter, std::string_view option, UiLanguage language);
// Why `value` is refused for --<option>; empty when the model takes it.
std::string AdapterOptionRefusal(const AdapterDescriptor& adapter, std::string_view option,
                                 std::string_view value, UiLanguage language);

// The no-adapter message's line on why the driver's library is unusable;
// empty when it is usable.
std::string D2xxProblemIn(const D2xxLoadProblem& problem, UiLanguage language);
inline std::string D2xxProblem(const D2xxLoadProblem& problem) {
  return D2xxProblemIn(problem, CurrentUiLanguage());
}

// What is wrong with a meter definition, in one line: "<file>:<line>:
// <what>" ("<file>: <what>" for the file as a whole).
inline std::string DefinitionErrorText(const DefinitionError& error) {
  return DefinitionErrorIn(error, CurrentUiLanguage());
}

}  // namespace quelbrix
