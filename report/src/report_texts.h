// Every text quelbrix-report shows a person, in English (the report's texts
// of old, byte for byte) and in Russian, and the English meaning of each
// Russian text the programs write into a log. JSON keys and values that
// programs compare (kinds, outcomes, cell names, KWP names) are not texts of
// this table: they stay English in either language. The KWP2000 service and
// response code names are the ISO names in both.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "meter/definition_texts.h"
#include "meter/meter_definition.h"
#include "platform/ui_language.h"

namespace quelbrix {
struct AdapterDescriptor;
}

namespace quelbrix::report {

// "{}" in a text stands for a value (Format), so that each language puts
// its numbers and names where it reads well.
enum class Rt {
  // A reply and a request's outcome.
  ReplyFrom,
  Negative,
  Positive,
  NoReply,
  UnknownOutcome,
  AfterPending,
  SentTimes,
  LateAnswer,
  AtLine,
  EventPending,
  EventBusy,
  EventAnswerTo,
  EventUnexpected,
  Ms,
  NotRead,
  Empty,
  NotPrintable,
  NoData,
  // Adapter and scan lines.
  NoPortNamed,
  PortNotOpened,
  AdapterOn,
  SerialBaud,
  CanBitRate,
  TimeUnknownTook,
  StartedTook,
  // The verdict at the top of a report.
  LabelResult,
  HtmlResult,
  VerdictError,
  VerdictErrorAfter,
  VerdictNoMeter,
  // The text report.
  LabelAdapter,
  LabelScan,
  LabelMeter,
  SincePrevious,
  SupportMapLegend,
  RequestsCount,
  ColumnRequest,
  ColumnTime,
  ColumnOutcome,
  Errors,
  None,
  Notes,
  // The HTML report.
  HtmlLang,
  HtmlTitle,
  NotReadableAtLine,
  HtmlAdapter,
  HtmlScan,
  HtmlMeter,
  HtmlSupportMap,
  CellSupported,
  CellAnswered,
  CellRefused,
  CellSilent,
  CellNotSupported,
  // Notes on a log and reasons a file is not read.
  NoteCutShort,
  NoteCutInStamp,
  NoteNoClose,
  NoteUtf8,
  NoteReplyFirst,
  NoteFramesUsed,
  NoteFramesNotUsed,
  NotHexDump,
  BytesOutgrewStore,
  CannotOpenFile,
  CannotReadFile,
  IsAFolder,
  EmptyFile,
  NotLogLine,
  NotCandumpLine,
  NoFrames,
  NotFrameLogOf,
  FrameCountDiffers,
  FrameRequestDiffers,
  CannotWriteHtml,
  CannotWriteHtmlFile,
  ReportFailed,
  CannotReadFolder,
  NoEarlierReadout,
  NotReadout,
  // What an error line of the log means, when no table names it.
  MeaningReinit,
  MeaningException,
  MeaningSystem,
  // The diff.
  ChangeUnchanged,
  ChangeChanged,
  ChangeOnlyOld,
  ChangeOnlyNew,
  ChangeNowNegative,
  ChangePositiveAgain,
  ChangeNotCompared,
  ReadingNotSupported,
  ReadingNotRead,
  ReadingNegative,
  CountChanged,
  CountNowNegative,
  CountPositiveAgain,
  CountOnlyNew,
  CountOnlyOld,
  CountNotCompared,
  CountUnchanged,
  CountIgnored,
  AnotherMeter,
  OldStopped,
  NewStopped,
  TheSame,
  NothingDiffers,
  NothingToCompare,
  Saved,
  Identification,
  IdentifiersMarked,
  Summary,
  DiffTitle,
  DiffHeading,
  DiffOld,
  DiffNew,
  DiffIdentifier,
  DiffChange,
  // The history.
  ReadoutsIn,
  ReadoutCount,
  MeterCount,
  OtherLogCount,
  HistoryMeter,
  ReadAnswered,
  ReadRefused,
  ReadSilent,
  ReadNotRead,
  TimeUnknown,
  NotReadouts,
  OutcomeCutShort,
  OutcomeNoClose,
  OutcomeComplete,
  StoppedAfter,
  StoppedBeforeExchange,
  NoIdentification,
  NotExchangeLog,
  EmptyStillWritten,
  LargerThanAnyLog,
  // Argument errors.
  ArgDiffNeedsTwo,
  ArgUnknownOption,
  ArgModesAlone,
  ArgHistoryFormats,
  ArgDiffTakesTwo,
  ArgPreviousTakesOne,
  ArgNoLog,
  ArgMoreFrames,
  ArgIgnoreNotLid,
  UsagePointer,
  // --help.
  Help,
  // Meter definitions: their logs, UDS and the fault memory.
  LabelDefinition,
  HtmlDefinition,
  FaultMemory,
  StatusAvailability,
  CodeStatus,
  CodeNew,
  CodeGone,
  CodeStatusChanged,
  CountCodesNew,
  CountCodesGone,
  CountCodesChanged,
  DiffFaultMemory,
  // What the bytes mean: values decoded by a meter definition's fields.
  ValuesHeading,
  FieldTooShort,
  FieldUnlabelled,
  FieldNoFlags,
  FieldAboveMax,
  FieldBelowMin,
  FieldByte,
  FieldBytes,
  FieldBit,
  FieldBits,
  FieldNoValue,
  NoteValuesNotDecoded,
  ColumnField,
  ColumnValue,
  ColumnPlace,
  ColumnRaw,
  ValuesLeftOut,
  CsvHeader,
  CsvNoValues,
  HistoryNoDefinition,
  HistoryNoField,
  ArgFieldWithHistory,
  ArgNoSuchField,
  ArgCsvOrJson,
  ArgCheckMeterAlone,
  CheckField,
  CheckOverlap,
  CheckPastLongest,
  CheckValueTooWide,
  CheckFlagPastField,
  CheckUnknownUnit,
  CheckTooManyShown,
  CheckShortReply,
  CheckSummaryNone,
  CheckSummarySome,
  CheckAgainstLogs,
  kCount
};

// The process's language: set once by main before anything is read (the
// texts a report keeps are made as the log is read). English until then.
void SetReportLanguage(UiLanguage language);
UiLanguage ReportLanguage();

const char* TrIn(Rt id, UiLanguage language);
inline const char* Tr(Rt id) { return TrIn(id, ReportLanguage()); }
// The text with each "{}" replaced by the next value.
std::string FormatIn(Rt id, UiLanguage language, std::initializer_list<std::string_view> values);
inline std::string Format(Rt id, std::initializer_list<std::string_view> values) {
  return FormatIn(id, ReportLanguage(), values);
}

// A definition's unit as the language writes it: "km" is Russian's "km" in
// Cyrillic and back (the table's pairs); a unit the table does not know as
// written.
std::string_view UnitIn(std::string_view unit, UiLanguage language);

// What is wrong with a meter definition, as quelbrix-scan words it: "FILE:LINE: what".
inline std::string DefinitionFaultText(const DefinitionError& error) {
  return DefinitionErrorIn(error, ReportLanguage());
}

// What an error line of the log that is one of the programs' own Russian
// texts (base/error_kind.h) means: in English its meaning, in Russian the
// text itself; nullopt for any other line.
std::optional<std::string> OwnLogTextMeaning(std::string_view utf8);
// The English meaning of error kind `kind`'s log text; nullptr when the
// table has none.
const char* ErrorKindMeaning(int32_t kind);
// What an adapter model's own log lines are, in the report's language.
const char* AdapterLinesMeaning(const AdapterDescriptor& adapter);
// An adapter model whose lines have no Russian meaning in the table
// (nullptr when every one has).
const char* AdapterWithoutRussianMeaning();

}  // namespace quelbrix::report
