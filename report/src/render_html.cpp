/*
 * Turns log reports into one HTML page with its style sheet inlined. Each report becomes a section
 * built by appending to a string: verdict, details, changes since the previous read-out, decoded
 * values, fault memory, support grid, requests, errors and notes. Most of the wording comes from
 * helpers shared with the plain-text output; the code here adds tags, CSS classes and escaping.
 * Text taken from a log must be escaped exactly once, while fragments that already contain markup
 * are appended as they are. Nothing is kept between calls.
 */
#include "render.h"
#include "render_readouts.h"
#include "report_texts.h"

namespace quelbrix::report {
namespace {

// Works in a single pass, so the ampersand of an entity just written is not escaped again: a<b
// becomes a&lt;b. The result fits element text and attribute values in double quotes, but not
// single-quoted ones, since the apostrophe is left alone. Bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string Esc(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The letters must match the class selectors in kStyle. With no default label a compiler can warn
// when a new Cell value is not handled; such a value would come out as "n".
const char* CellClass(Cell cell) {
  switch (cell) {
    case Cell::kSupported: return "s";
    case Cell::kAnswered: return "a";
    case Cell::kRefused: return "r";
    case Cell::kSilent: return "q";
    case Cell::kNotSupported: break;
  }
  return "n";
}

const char* OutcomeClass(const Request& req) {
  switch (req.outcome) {
    case Outcome::kPositive: return "a";
    // A refusal that ExpectedRefusal accepts gets the grey "x" instead of the red "r". The style
    // sheet defines "x" only for td.o cells, so it has no effect in the grid or the legend.
    case Outcome::kNegative: return ExpectedRefusal(req) ? "x" : "r";
    case Outcome::kNoReply: return "q";
    case Outcome::kUnknown: break;
  }
  return "n";
}

// The verdict's colour: ran to its end, did not, or failed.
const char* VerdictClass(const LogReport& r) {
  switch (r.end.kind) {
    case PassEnd::kComplete: return "ok";
    case PassEnd::kFailed: return "bad";
    // A pass that ended early without failing shares the amber "part" with any kind not named
    // here.
    case PassEnd::kStopped:
    case PassEnd::kNoClose:
    case PassEnd::kCutShort: break;
  }
  return "part";
}

// The single-letter classes are used twice: strong colours in the grid and legend, pale ones in
// the request table. The td.o.a form is more specific than .a and so wins there whatever the rule
// order. The last rule asks browsers to keep backgrounds when printing, as the grid's colours
// would otherwise often be dropped.
constexpr const char* kStyle = R"(
body { font: 14px/1.4 "DejaVu Sans", Arial, sans-serif; margin: 24px; color: #222; }
h1 { font-size: 20px; margin: 0 0 12px; }
h2 { font-size: 16px; margin: 20px 0 8px; }
section { margin-bottom: 40px; }
table { border-collapse: collapse; }
th, td { padding: 2px 8px; text-align: left; vertical-align: top; }
table.info th { font-weight: normal; color: #666; }
table.grid td, table.grid th { width: 26px; height: 22px; padding: 0; text-align: center; vertical-align: middle;
  font: 11px "DejaVu Sans Mono", monospace; }
table.grid td { border: 1px solid #fff; }
table.req td { border-bottom: 1px solid #ddd; font-family: "DejaVu Sans Mono", monospace; font-size: 12px; }
table.req td.t { text-align: right; white-space: nowrap; }
.a { background: #4caf50; color: #fff; }
.r { background: #e53935; color: #fff; }
.q { background: #ffb300; color: #222; }
.s { background: #1e88e5; color: #fff; }
.n { background: #eceff1; color: #90a4ae; }
td.o.a { background: #e8f5e9; color: #1b5e20; }
td.o.r { background: #ffebee; color: #b71c1c; }
td.o.q { background: #fff8e1; color: #8d6e00; }
td.o.n { background: #fff; color: #555; }
td.o.x { background: #f5f5f5; color: #616161; }
.legend span { display: inline-block; padding: 1px 8px; margin-right: 6px; }
.ev { color: #555; font-size: 11px; }
.err { color: #b71c1c; }
p.sum { font-weight: bold; }
p.verdict { font-size: 15px; padding: 6px 10px; margin: 0 0 12px; border-left: 6px solid; }
p.verdict.ok { background: #e8f5e9; border-color: #43a047; color: #1b5e20; }
p.verdict.part { background: #fff8e1; border-color: #ffb300; color: #6d4c00; }
p.verdict.bad { background: #ffebee; border-color: #e53935; color: #b71c1c; }
p.chg, td.b { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; margin: 2px 0; }
mark { background: #ffe082; }
td.c { white-space: nowrap; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
)";

std::string Section(const LogReport& r) {
  std::string out = "<section>\n<h1>" + Esc(r.file) + "</h1>\n";
  // An unreadable log has nothing further to show, so this returns early and closes the section
  // itself to keep the page well formed.
  if (r.error) {
    return out + "<p class=\"err\">" + Format(Rt::NotReadableAtLine, {std::to_string(r.error->line)}) +
           Esc(r.error->message) + "</p>\n</section>\n";
  }
  out += std::string("<p class=\"verdict ") + VerdictClass(r) + "\"><b>" + Tr(Rt::HtmlResult) + ":</b> " +
         Esc(VerdictText(r)) + "</p>\n";
  out += "<table class=\"info\">\n";
  out += std::string("<tr><th>") + Tr(Rt::HtmlAdapter) + "</th><td>" + Esc(AdapterLine(r)) + "</td></tr>\n";
  out += std::string("<tr><th>") + Tr(Rt::HtmlScan) + "</th><td>" + Esc(ScanLine(r)) + "</td></tr>\n";
  // The third identification text stands for the meter and comes first in bold; the other two
  // follow under their own labels.
  out += std::string("<tr><th>") + Tr(Rt::HtmlMeter) + "</th><td><b>" + Esc(IdTextValue(r.id_texts[2])) +
         "</b></td></tr>\n";
  out += "<tr><th>" + IdLabel(r.id_texts[0].lid) + "</th><td>" + Esc(IdTextValue(r.id_texts[0])) + "</td></tr>\n";
  out += "<tr><th>" + IdLabel(r.id_texts[1].lid) + "</th><td>" + Esc(IdTextValue(r.id_texts[1])) + "</td></tr>\n";
  if (!r.definition.empty()) {
    out += std::string("<tr><th>") + Tr(Rt::HtmlDefinition) + "</th><td>" + Esc(r.definition) + "</td></tr>\n";
  }
  out += "</table>\n";

  // What changed comes before the details, as in the text.
  if (const auto& since = r.since_previous) {
    out += std::string("<h2>") + Tr(Rt::SincePrevious) + "</h2>\n<p>" + Esc(since->saved_at) + ", " +
           Esc(since->file) + "</p>\n<p class=\"sum\">" + Esc(since->summary) + "</p>\n";
    for (const LidDiff& d : since->changed) {
      // ChangeLine escapes the pieces through HtmlText and puts the mark tags around them itself.
      // Passing its result through Esc would show the tags as text.
      out += "<p class=\"chg\">" + ChangeLine(d, "<mark>", "</mark>", HtmlText) + "</p>\n";
    }
    for (const std::string& line : since->value_changes) out += "<p class=\"chg\">" + Esc(line) + "</p>\n";
  }
  out += ValuesHtml(r);
  if (r.fault_memory_read) {
    out += "<h2>" + Esc(FaultMemoryHeading(r)) + "</h2>\n";
    for (const std::string& line : FaultCodeLines(r)) out += "<p class=\"chg\">" + Esc(line) + "</p>\n";
  }
  // The legend and grid are left out for a UDS log, which has no support maps.
  if (!r.uds) {
  out += std::string("<h2>") + Tr(Rt::HtmlSupportMap) + "</h2>\n<p class=\"legend\">";
  for (Cell c : {Cell::kAnswered, Cell::kRefused, Cell::kSilent, Cell::kSupported, Cell::kNotSupported}) {
    out += "<span class=\"" + std::string(CellClass(c)) + "\">" + CellShown(c) + "</span>";
  }
  out += "</p>\n<table class=\"grid\">\n<tr><th></th>";
  static const char kHex[] = "0123456789ABCDEF";
  for (int col = 0; col < 16; ++col) out += std::string("<th>") + kHex[col] + "</th>";
  out += "</tr>\n";
  for (int row = 0; row < 16; ++row) {
    out += std::string("<tr><th>") + kHex[row] + "0</th>";
    for (int col = 0; col < 16; ++col) {
      // Row and column are the high and low hex digits of the identifier: row 1, column 10 gives
      // 26, shown as 1A with the title starting 0x1A. The grid therefore needs 256 entries.
      const int lid = row * 16 + col;
      const Cell c = r.grid[static_cast<size_t>(lid)];
      out += std::string("<td class=\"") + CellClass(c) + "\" title=\"0x" + kHex[row] + kHex[col] + " " +
             CellShown(c) + "\">" + kHex[row] + kHex[col] + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</table>\n";
  }

  out += std::string("<h2>") + Format(Rt::RequestsCount, {std::to_string(r.requests.size())}) + "</h2>\n<table class=\"req\">\n";
  out += std::string("<tr><th>#</th><th>") + Tr(Rt::ColumnRequest) + "</th><th>" + Tr(Rt::ColumnTime) + "</th><th>" +
         Tr(Rt::ColumnOutcome) + "</th></tr>\n";
  for (const Request& q : r.requests) {
    // The outcome cell stays open here so that the request's events can go inside it, each in its
    // own div; the cell and row are closed after that loop.
    out += "<tr><td>" + std::to_string(q.number) + "</td><td>" + Hex(q.payload) + "</td><td class=\"t\">" +
           Esc(DurationText(q)) + "</td><td class=\"o " + OutcomeClass(q) + "\">" + Esc(OutcomeText(q, r.reply_id));
    for (const Event& e : q.events) out += "<div class=\"ev\">" + Esc(EventText(e, r.reply_id)) + "</div>";
    out += "</td></tr>\n";
  }
  out += std::string("</table>\n<h2>") + Tr(Rt::Errors) + "</h2>\n";
  // The errors heading is always written, with a "none" line when the list is empty, whereas the
  // notes section disappears when there are none.
  if (r.errors.empty()) out += std::string("<p>") + Tr(Rt::None) + "</p>\n";
  for (const ErrorEntry& e : r.errors) {
    out += std::string("<p class=\"err\">") + Format(Rt::AtLine, {std::to_string(e.line)}) + Esc(e.text) + Esc(MeaningBeside(e)) +
           "</p>\n";
  }
  if (!r.notes.empty()) {
    out += std::string("<h2>") + Tr(Rt::Notes) + "</h2>\n";
    for (const std::string& note : r.notes) out += "<p>" + Esc(note) + "</p>\n";
  }
  return out + "</section>\n";
}

}  // namespace

// Gives other sources access to the file-local Esc, and has the signature ChangeLine expects for
// its escape function.
std::string HtmlText(const std::string& utf8) { return Esc(utf8); }
const char* HtmlStyle() { return kStyle; }

// An empty list still gives a complete page, with an empty body. The style sheet is inserted
// unescaped, because entities are not decoded inside a style element.
std::string RenderHtml(const std::vector<LogReport>& reports) {
  std::string out =
      std::string("<!DOCTYPE html>\n<html lang=\"") + Tr(Rt::HtmlLang) +
      "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Tr(Rt::HtmlTitle) + "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";
  for (const LogReport& r : reports) out += Section(r);
  return out + "</body>\n</html>\n";
}

}  // namespace quelbrix::report
