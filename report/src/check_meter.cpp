// quelbrix-report --check-meter FILE [LOG...]: what is wrong with a meter
// definition's fields, each with the file's line: its own faults (the
// lint), and every field the replies of real logs do not hold.
#include <ostream>

#include "meter/field_lint.h"
#include "kwp_names.h"
#include "meter/meter_catalog.h"
#include "readout_values.h"
#include "report_cli.h"
#include "report_texts.h"
#include "scan_report.h"

namespace quelbrix::report {
namespace {

std::string Number(int64_t n) { return std::to_string(n); }

// "sim.toml:40: field odometer (0x05): what".
std::string FindingLine(const MeterDefinition& definition, const FieldFinding& f, const std::string& what) {
  std::string line = definition.origin + ":" + std::to_string(f.line) + ": ";
  if (!f.key.empty()) line += Format(Rt::CheckField, {ShownDefinitionText(f.key), IdLabel(f.id)});
  return line + what;
}

std::string FindingText(const FieldFinding& f, const MeterDefinition& definition) {
  switch (f.kind) {
    case FieldFinding::Kind::Overlap:
      return Format(Rt::CheckOverlap, {ShownDefinitionText(f.other), Number(f.other_line)});
    case FieldFinding::Kind::PastLongestReply: return Format(Rt::CheckPastLongest, {Number(static_cast<int64_t>(f.bytes))});
    case FieldFinding::Kind::ValueTooWide: {
      const auto [info, def] = FindField(definition, f.key);
      return Format(Rt::CheckValueTooWide, {Number(f.value), Number(def != nullptr ? def->bits : 0)});
    }
    case FieldFinding::Kind::FlagPastField: {
      const auto [info, def] = FindField(definition, f.key);
      return Format(Rt::CheckFlagPastField, {Number(f.value), Number(def != nullptr ? def->bits : 0)});
    }
    case FieldFinding::Kind::UnknownUnit: return Format(Rt::CheckUnknownUnit, {ShownDefinitionText(f.text)});
    case FieldFinding::Kind::TooManyShown:
      return Format(Rt::CheckTooManyShown, {Number(f.value), Number(static_cast<int64_t>(kMaxShownFields))});
    case FieldFinding::Kind::ShortReply: break;
  }
  return "";
}

}  // namespace

int RunCheckMeter(const ReportOptions& options, std::ostream& out, std::ostream& err) {
  DefinitionLoad load = ResolveMeter(options.check_meter, options.meters_dir);
  if (!load.definition) {
    if (load.error.fault == DefinitionFault::Unreadable || load.error.fault == DefinitionFault::UnknownMeter) {
      if (load.error.fault == DefinitionFault::UnknownMeter) load.error.origin = "--check-meter";
      err << "quelbrix-report: " << DefinitionFaultText(load.error) << std::endl;
      return kExitTrouble;
    }
    // The programs refuse the file: that is its first fault, with its line.
    out << DefinitionFaultText(load.error) << "\n";
    out.flush();
    return kExitFindings;
  }
  const MeterDefinition& definition = *load.definition;
  int findings = 0;
  for (const FieldFinding& f : LintFields(definition)) {
    out << FindingLine(definition, f, FindingText(f, definition)) << "\n";
    ++findings;
  }
  bool trouble = false;
  size_t replies = 0, logs = 0;
  for (const std::string& path : options.logs) {
    const LogReport r = ReportFile(path);
    if (r.error) {
      err << "quelbrix-report: " << r.file;
      if (r.error->line > 0) err << ":" << r.error->line;
      err << ": " << r.error->message << std::endl;
      trouble = true;
      continue;
    }
    ++logs;
    // Every positive reply to a read of an identifier the definition names.
    for (const Request& req : r.requests) {
      const ByteView p = req.payload;
      const bool local = p.size() == 2 && p[0] == 0x21 && !(req.phase == 1 && (p[1] & 0x1F) == 0);
      const bool data = p.size() == 3 && p[0] == 0x22;
      if (!local && !data) continue;
      const auto id = static_cast<uint16_t>(local ? p[1] : (p[1] << 8 | p[2]));
      const IdentifierInfo* info = FindIdentifier(definition, id, data);
      if (info == nullptr || info->fields.empty()) continue;
      for (const Slot<Message>* slot : {&req.reply, &req.late_reply}) {
        if (!*slot || (*slot)->payload.empty() || (*slot)->payload[0] == kNegativeResponse) continue;
        ++replies;
        const std::vector<uint8_t> bytes = ReplyData((*slot)->payload);
        for (const FieldFinding& f : FieldsBeyondReply(*info, bytes.size())) {
          out << FindingLine(definition, f,
                             Format(Rt::CheckShortReply, {r.file, std::to_string((*slot)->line),
                                                          std::to_string(f.bytes), std::to_string(f.value)}))
              << "\n";
          ++findings;
        }
      }
    }
  }
  size_t fields = 0, identifiers = 0;
  for (const IdentifierInfo& info : definition.identifiers) {
    fields += info.fields.size();
    identifiers += info.fields.empty() ? 0 : 1;
  }
  std::string summary = findings == 0 ? Format(Rt::CheckSummaryNone, {std::to_string(fields), std::to_string(identifiers)})
                                      : Format(Rt::CheckSummarySome, {std::to_string(findings), std::to_string(fields),
                                                                      std::to_string(identifiers)});
  if (!options.logs.empty()) summary += Format(Rt::CheckAgainstLogs, {std::to_string(logs), std::to_string(replies)});
  out << summary << "\n";
  out.flush();
  if (trouble) return kExitTrouble;
  return findings == 0 ? kExitNoFindings : kExitFindings;
}

}  // namespace quelbrix::report
