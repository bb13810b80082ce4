#include "app/meter_args.h"

#include <cstdio>

#include "app/adapter_choice.h"
#include "app/ui_texts.h"

namespace quelbrix {
namespace {

// "0x7E0" or "7E0": an 11-bit identifier.
std::optional<uint32_t> CanId(const std::string& text) {
  std::string digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    int nibble = -1;
    if (c >= '0' && c <= '9') nibble = c - '0';
    if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    if (nibble < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(nibble);
  }
  if (value > 0x7FF) return std::nullopt;
  return value;
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

bool MeterArgs::Take(ArgCursor& cursor, bool& taken, std::string& error) {
  const std::string arg = cursor.Arg();
  taken = arg == "--meter" || arg == "--request-id" || arg == "--reply-id";
  if (!taken) return true;
  std::string value;
  if (!TakeValue(cursor, value, error)) return false;
  if (arg == "--meter") {
    meter = value;
    return true;
  }
  const std::optional<uint32_t> id = CanId(value);
  if (!id) {
    error = Format(TextId::MeterIdTakes, {arg, value});
    return false;
  }
  (arg == "--request-id" ? request_id : reply_id) = id;
  return true;
}

bool ChooseMeter(const MeterArgs& args, const std::string& user_dir, std::shared_ptr<const MeterDefinition>& meter,
                 std::string& error) {
  meter.reset();
  if (!args.Given()) return true;
  DefinitionLoad load = ResolveMeter(args.meter.empty() ? std::string(kDefaultMeterKey) : args.meter, user_dir);
  if (!load.definition) {
    if (load.error.fault == DefinitionFault::UnknownMeter) load.error.origin = "--meter";
    error = DefinitionErrorText(load.error);
    return false;
  }
  MeterDefinition& d = *load.definition;
  if (args.request_id) d.read_out.request_id = *args.request_id;
  if (args.reply_id) d.read_out.reply_id = *args.reply_id;
  if (d.read_out.request_id == d.read_out.reply_id) {
    error = DefinitionErrorText(DefinitionError{"--reply-id", 0, DefinitionFault::SameIds, ""});
    return false;
  }
  // Only the built-in default unchanged reads as it always has, unnamed.
  if (d.key == kDefaultMeterKey && d.origin == kDefaultMeterKey && ReadsAsDefault(d)) return true;
  meter = std::make_shared<const MeterDefinition>(std::move(d));
  return true;
}

std::string MetersListing(const std::string& user_dir) {
  const bool russian = CurrentUiLanguage() == UiLanguage::Russian;
  std::string out = Text(TextId::MetersHeader) + (user_dir.empty() ? std::string("-") : user_dir) + "):\n";
  for (const MeterChoice& c : ListMeters(user_dir)) {
    std::string line = "  " + Padded(c.key, 22) + " ";
    if (!c.load.definition) {
      line += DefinitionErrorText(c.load.error);
    } else {
      const MeterDefinition& d = *c.load.definition;
      char ids[32];
      std::snprintf(ids, sizeof ids, "%s 0x%03X/0x%03X", d.read_out.protocol == DiagProtocol::Uds ? "UDS" : "KWP2000",
                    static_cast<unsigned>(d.read_out.request_id), static_cast<unsigned>(d.read_out.reply_id));
      line += Padded(ids, 22) + " " + (russian ? d.name_ru : d.name_en);
      line += c.file.empty() ? "  (" + std::string(Text(TextId::MeterShipped)) + ")" : "  " + c.file;
    }
    if (c.hidden) line += "  (" + std::string(Text(TextId::MeterHidden)) + ")";
    out += line + "\n";
  }
  return out;
}

}  // namespace quelbrix
