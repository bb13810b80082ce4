// The definition's reader: toml++ parses, this file checks every key and
// value against the format and builds the read-out. The only translation
// unit that sees toml++ (header-only, without exceptions).
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <type_traits>

#include "base/utf8_path.h"
#include "meter/meter_definition.h"
#include "scan/read_services.h"
#include "scan/request_slot.h"

namespace quelbrix {
namespace {

// The requests one table of the scan holds.
constexpr size_t kMaxTableRequests = kRequestSlots;

// toml++ 3.3.0 (Debian 12's) reaches __builtin_unreachable() when it asks
// whether a code point from U+00A1 to U+0499 (Cyrillic among them), or a
// few other ranges, is whitespace: it does so outside strings and after a
// line-ending backslash in a multi-line string. So it never sees those:
// every code point from U+0080 to U+FFFF is moved to U+F0080-U+FFFFF
// (Supplementary Private Use Area-A, where its whitespace test answers no
// at once) before the parse, and back in every text taken from the result.
// TOML itself has no whitespace or newline beyond ASCII's, so nothing else
// changes. A text that is not UTF-8, or holds private-use code points of
// its own from U+F0000 on, is refused.
constexpr char32_t kMovedBase = 0xF0000;

// Decodes one code point at `at`; 0 bytes when the sequence is not UTF-8.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return length;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text with U+0080-U+FFFF moved; false with the line of the first
// byte that is not UTF-8 or a private-use code point of the text's own.
bool MoveNonAscii(std::string_view text, std::string& out, int& bad_line) {
  out.clear();
  out.reserve(text.size() + text.size() / 2);
  int line = 1;
  for (size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const size_t length = DecodeUtf8(text, at, cp);
    if (length == 0 || cp >= kMovedBase) {
      bad_line = line;
      return false;
    }
    if (cp == '\n') ++line;
    AppendUtf8(out, cp >= 0x80 ? cp + kMovedBase : cp);
    at += length;
  }
  return true;
}

// A text taken from the parse, with its moved code points back in place.
std::string MovedBack(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    char32_t cp = 0;
    const size_t length = DecodeUtf8(text, at, cp);
    if (length == 0) {  // the parser's own text is UTF-8; kept as it is otherwise
      out += text[at++];
      continue;
    }
    AppendUtf8(out, cp >= kMovedBase + 0x80 && cp <= kMovedBase + 0xFFFF ? cp - kMovedBase : cp);
    at += length;
  }
  return out;
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int LineOf(const toml::key& key) { return static_cast<int>(key.source().begin.line); }

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    if (!text.empty()) text += ' ';
    text += pair;
  }
  return text;
}

// The steps' kinds as the file names them, and the keys a step may carry
// beside its kind.
struct StepKey {
  std::string_view key;
  StepKind kind;
};
constexpr StepKey kStepKeys[] = {
    {"session", StepKind::Session},
    {"tester_present", StepKind::TesterPresent},
    {"read_local", StepKind::ReadLocal},
    {"service_probes", StepKind::ServiceProbes},
    {"supported_reads", StepKind::SupportedReads},
    {"read_identifiers", StepKind::ReadIdentifiers},
    {"ecu_identification", StepKind::EcuIdentification},
    {"request", StepKind::Request},
    {"fault_memory", StepKind::FaultMemory},
};

class Reader {
 public:
  Reader(std::string_view origin, std::string_view key) {
    definition_.origin = std::string(origin);
    definition_.key = std::string(key);
    error_.origin = std::string(origin);
  }

  DefinitionLoad Read(std::string_view text) {
    DefinitionLoad load;
    std::string moved;
    int bad_line = 0;
    if (text.size() > kMaxDefinitionBytes) {
      Fail(0, DefinitionFault::TooLarge, std::to_string(text.size()));
    } else if (!MoveNonAscii(text, moved, bad_line)) {
      Fail(bad_line, DefinitionFault::Syntax, "not UTF-8, or a private-use character");
    } else {
      toml::parse_result parsed = toml::parse(moved, definition_.origin);
      if (!parsed) {
        const toml::parse_error& e = parsed.error();
        Fail(static_cast<int>(e.source().begin.line), DefinitionFault::Syntax, std::string(e.description()));
      } else {
        Document(parsed.table());
      }
    }
    if (error_.fault == DefinitionFault::None) {
      load.definition = std::move(definition_);
    } else {
      load.error = std::move(error_);
    }
    return load;
  }

 private:
  bool Fail(int line, DefinitionFault fault, std::string detail) {
    if (error_.fault == DefinitionFault::None) {
      error_.line = line;
      error_.fault = fault;
      error_.detail = MovedBack(detail);
    }
    return false;
  }

  // Every key of `table` must be one of `known`; `where` prefixes the key
  // in the message ("bus." for bus's keys).
  bool OnlyKeys(const toml::table& table, std::initializer_list<std::string_view> known, std::string_view where) {
    for (auto&& [key, value] : table) {
      bool found = false;
      for (std::string_view k : known) found = found || key.str() == k;
      if (!found) return Fail(LineOf(key), DefinitionFault::UnknownKey, std::string(where) + std::string(key.str()));
    }
    return true;
  }

  // An integer in [low, high]; `name` is the key as the message shows it.
  bool Integer(const toml::node& node, std::string_view name, int64_t low, int64_t high, int64_t& out) {
    const toml::value<int64_t>* value = node.as_integer();
    if (value == nullptr) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    if (value->get() < low || value->get() > high) {
      return Fail(LineOf(node), DefinitionFault::OutOfRange, std::string(name));
    }
    out = value->get();
    return true;
  }

  template <typename T>
  bool OptionalInteger(const toml::table& table, std::string_view key, std::string_view name, int64_t low,
                       int64_t high, T& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    int64_t value = 0;
    if (!Integer(*node, name, low, high, value)) return false;
    out = static_cast<T>(value);
    return true;
  }

  bool Text(const toml::node& node, std::string_view name, std::string& out) {
    const toml::value<std::string>* value = node.as_string();
    if (value == nullptr) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    out = MovedBack(value->get());
    return true;
  }

  const toml::table* Table(const toml::node& node, std::string_view name) {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    return table;
  }

  // `name = { en = "...", ru = "..." }`: at least one of the two; the
  // other falls back to it.
  bool Names(const toml::node& node, std::string_view name, std::string& en, std::string& ru) {
    const toml::table* table = Table(node, name);
    if (table == nullptr || !OnlyKeys(*table, {"en", "ru"}, std::string(name) + ".")) return false;
    if (const toml::node* n = table->get("en"); n != nullptr && !Text(*n, std::string(name) + ".en", en)) return false;
    if (const toml::node* n = table->get("ru"); n != nullptr && !Text(*n, std::string(name) + ".ru", ru)) return false;
    if (en.empty() && ru.empty()) return Fail(LineOf(node), DefinitionFault::MissingKey, std::string(name) + ".en");
    if (en.empty()) en = ru;
    if (ru.empty()) ru = en;
    return true;
  }

  bool HexRequest(const toml::node& node, std::string_view name, std::vector<uint8_t>& out) {
    std::string text;
    if (!Text(node, name, text)) return false;
    out.clear();
    int digits = 0;
    uint8_t value = 0;
    for (char c : text) {
      int nibble = -1;
      if (c >= '0' && c <= '9') nibble = c - '0';
      if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
      if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
      if (c == ' ' && digits == 0) continue;
      if (nibble < 0) return Fail(LineOf(node), DefinitionFault::BadHex, text);
      value = static_cast<uint8_t>(value << 4 | nibble);
      if (++digits == 2) {
        out.push_back(value);
        digits = 0;
        value = 0;
      }
    }
    if (digits != 0 || out.empty() || out.size() > 4095) return Fail(LineOf(node), DefinitionFault::BadHex, text);
    return true;
  }

  void Document(const toml::table& root) {
    if (!OnlyKeys(root, {"format", "protocol", "name", "bus", "flow_control", "timing", "identification", "step",
                         "identifier"},
                  "")) {
      return;
    }
    const toml::node* format = root.get("format");
    if (format == nullptr) {
      Fail(1, DefinitionFault::MissingKey, "format");
      return;
    }
    int64_t version = 0;
    if (!Integer(*format, "format", 0, INT32_MAX, version)) return;
    if (version != kMeterFormat) {
      Fail(LineOf(*format), DefinitionFault::UnsupportedFormat, std::to_string(version));
      return;
    }
    ReadOut& r = definition_.read_out;
    r = ReadOut{};
    const toml::node* protocol = root.get("protocol");
    if (protocol == nullptr) {
      Fail(1, DefinitionFault::MissingKey, "protocol");
      return;
    }
    std::string name;
    if (!Text(*protocol, "protocol", name)) return;
    if (name == "KWP2000") {
      r.protocol = DiagProtocol::Kwp2000;
    } else if (name == "UDS") {
      r.protocol = DiagProtocol::Uds;
    } else {
      Fail(LineOf(*protocol), DefinitionFault::UnknownProtocol, name);
      return;
    }
    const toml::node* names = root.get("name");
    if (names == nullptr) {
      Fail(1, DefinitionFault::MissingKey, "name");
      return;
    }
    if (!Names(*names, "name", definition_.name_en, definition_.name_ru)) return;
    const toml::node* bus = root.get("bus");
    if (bus == nullptr) {
      Fail(1, DefinitionFault::MissingKey, "bus");
      return;
    }
    if (!Bus(*bus)) return;
    if (const toml::node* fc = root.get("flow_control"); fc != nullptr && !FlowControl(*fc)) return;
    if (const toml::node* timing = root.get("timing"); timing != nullptr && !Timing(*timing)) return;
    if (const toml::node* id = root.get("identification"); id != nullptr && !Identification(*id)) return;
    const toml::node* steps = root.get("step");
    if (steps == nullptr) {
      Fail(1, DefinitionFault::NoSteps, "");
      return;
    }
    if (!Steps(*steps)) return;
    if (const toml::node* ids = root.get("identifier"); ids != nullptr && !Identifiers(*ids)) return;
  }

  bool Bus(const toml::node& node) {
    const toml::table* bus = Table(node, "bus");
    if (bus == nullptr || !OnlyKeys(*bus, {"bit_rate", "request_id", "reply_id", "id_bits"}, "bus.")) return false;
    MeterBus& b = definition_.bus;
    if (!OptionalInteger(*bus, "bit_rate", "bus.bit_rate", 10000, 1000000, b.bit_rate)) return false;
    int bits = 11;
    if (const toml::node* n = bus->get("id_bits"); n != nullptr) {
      int64_t value = 0;
      if (!Integer(*n, "bus.id_bits", 11, 29, value)) return false;
      if (value != 11 && value != 29) return Fail(LineOf(*n), DefinitionFault::OutOfRange, "bus.id_bits");
      bits = static_cast<int>(value);
    }
    b.extended_ids = bits == 29;
    const int64_t highest = b.extended_ids ? 0x1FFFFFFF : 0x7FF;
    ReadOut& r = definition_.read_out;
    for (auto [key, out] : {std::pair{"request_id", &r.request_id}, std::pair{"reply_id", &r.reply_id}}) {
      const toml::node* n = bus->get(key);
      if (n == nullptr) return Fail(LineOf(node), DefinitionFault::MissingKey, std::string("bus.") + key);
      int64_t value = 0;
      if (!Integer(*n, std::string("bus.") + key, 0, highest, value)) return false;
      *out = static_cast<uint32_t>(value);
    }
    if (r.request_id == r.reply_id) return Fail(LineOf(*bus->get("reply_id")), DefinitionFault::SameIds, "");
    return true;
  }

  bool FlowControl(const toml::node& node) {
    const toml::table* fc = Table(node, "flow_control");
    if (fc == nullptr || !OnlyKeys(*fc, {"block_size", "separation_time"}, "flow_control.")) return false;
    MeterBus& b = definition_.bus;
    if (!OptionalInteger(*fc, "block_size", "flow_control.block_size", 0, 255, b.block_size)) return false;
    // STmin: 0-127 ms, or 0xF1-0xF9 for 100-900 us.
    if (!OptionalInteger(*fc, "separation_time", "flow_control.separation_time", 0, 0xF9, b.separation_time)) {
      return false;
    }
    if (b.separation_time > 0x7F && b.separation_time < 0xF1) {
      return Fail(LineOf(*fc->get("separation_time")), DefinitionFault::OutOfRange, "flow_control.separation_time");
    }
    return true;
  }

  bool Timing(const toml::node& node) {
    const toml::table* t = Table(node, "timing");
    if (t == nullptr ||
        !OnlyKeys(*t, {"reply_ms", "pending_ms", "pending_max", "busy_repeat_ms", "busy_max"}, "timing.")) {
      return false;
    }
    ReadTiming& timing = definition_.read_out.timing;
    return OptionalInteger(*t, "reply_ms", "timing.reply_ms", 10, 10000, timing.reply_timeout_ms) &&
           OptionalInteger(*t, "pending_ms", "timing.pending_ms", 100, 60000, timing.pending_timeout_ms) &&
           OptionalInteger(*t, "pending_max", "timing.pending_max", 0, 100, timing.max_pending) &&
           OptionalInteger(*t, "busy_repeat_ms", "timing.busy_repeat_ms", 0, 5000, timing.repeat_delay_ms) &&
           OptionalInteger(*t, "busy_max", "timing.busy_max", 0, 10, timing.max_repeats);
  }

  bool Identification(const toml::node& node) {
    const toml::array* list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
      return Fail(LineOf(node), DefinitionFault::WrongType, "identification");
    }
    for (const toml::node& entry : *list) {
      const toml::table& t = *entry.as_table();
      if (!OnlyKeys(t, {"local_identifier", "data_identifier", "prefix", "length"}, "identification.")) return false;
      MeterIdentification id;
      const toml::node* local = t.get("local_identifier");
      const toml::node* data = t.get("data_identifier");
      if ((local == nullptr) == (data == nullptr)) {
        return Fail(LineOf(entry), DefinitionFault::MissingKey, "identification.local_identifier");
      }
      int64_t value = 0;
      if (local != nullptr && !Integer(*local, "identification.local_identifier", 0, 0xFF, value)) return false;
      if (data != nullptr && !Integer(*data, "identification.data_identifier", 0, 0xFFFF, value)) return false;
      if (local != nullptr && definition_.read_out.protocol == DiagProtocol::Uds) {
        return Fail(LineOf(*local), DefinitionFault::OtherProtocol, "identification.local_identifier");
      }
      id.identifier = static_cast<uint16_t>(value);
      id.data_identifier = data != nullptr;
      if (const toml::node* p = t.get("prefix"); p != nullptr && !Text(*p, "identification.prefix", id.prefix)) {
        return false;
      }
      if (!OptionalInteger(t, "length", "identification.length", 0, 255, id.length)) return false;
      definition_.read_out.identification.push_back(std::move(id));
    }
    return true;
  }

  bool Steps(const toml::node& node) {
    const toml::array* list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables()) return Fail(LineOf(node), DefinitionFault::WrongType, "step");
    if (list->empty()) return Fail(LineOf(node), DefinitionFault::NoSteps, "");
    // The requests of one table: the steps between two supported_reads.
    size_t table_requests = 0;
    for (const toml::node& entry : *list) {
      ReadStep step;
      if (!Step(*entry.as_table(), LineOf(entry), step)) return false;
      if (step.kind == StepKind::SupportedReads) {
        table_requests = 256;  // the most the support maps can flag
      } else {
        table_requests += step.kind == StepKind::ServiceProbes ? 24 : std::max<size_t>(step.values.size(), 1);
        if (table_requests > kMaxTableRequests) return Fail(LineOf(entry), DefinitionFault::TooManyRequests, "");
      }
      definition_.read_out.steps.push_back(std::move(step));
    }
    return true;
  }

  // A request this step sends, checked as the scan checks it.
  bool Check(const std::vector<uint8_t>& request, int line) {
    const DiagProtocol protocol = definition_.read_out.protocol;
    const uint8_t service = request.empty() ? 0 : request[0];
    const std::string named = Hex(service, 2) + " " + ServiceName(protocol, service);
    switch (CheckReadRequest(protocol, request.data(), request.size())) {
      case RequestCheck::Ok:
        return true;
      case RequestCheck::Empty:
        return Fail(line, DefinitionFault::BadHex, "");
      case RequestCheck::NotRead:
        return Fail(line, DefinitionFault::NotRead, named);
      case RequestCheck::OtherProtocol:
        return Fail(line, DefinitionFault::OtherProtocol, Hex(service, 2) + " " +
                                                             ServiceName(protocol == DiagProtocol::Uds
                                                                             ? DiagProtocol::Kwp2000
                                                                             : DiagProtocol::Uds,
                                                                         service));
      case RequestCheck::ProgrammingSession:
        return Fail(line, DefinitionFault::ProgrammingSession, Hex(request[1], 2));
      case RequestCheck::SuppressedReply:
        return Fail(line, DefinitionFault::SuppressedReply, HexBytes(request));
      case RequestCheck::BadLength:
        return Fail(line, DefinitionFault::BadLength, HexBytes(request));
    }
    return false;
  }

  // A list of identifiers: an array of integers, or { first, last }.
  bool Values(const toml::node& node, std::string_view name, int64_t highest, std::vector<uint16_t>& out) {
    std::set<int64_t> seen;
    auto add = [&](const toml::node& n) {
      int64_t value = 0;
      if (!Integer(n, name, 0, highest, value)) return false;
      if (!seen.insert(value).second) return Fail(LineOf(n), DefinitionFault::DuplicateValue, std::string(name));
      out.push_back(static_cast<uint16_t>(value));
      return true;
    };
    if (const toml::array* list = node.as_array()) {
      if (list->empty()) return Fail(LineOf(node), DefinitionFault::OutOfRange, std::string(name));
      for (const toml::node& n : *list) {
        if (!add(n)) return false;
      }
      return true;
    }
    const toml::table* range = node.as_table();
    if (range == nullptr) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    if (!OnlyKeys(*range, {"first", "last"}, std::string(name) + ".")) return false;
    const toml::node* first = range->get("first");
    const toml::node* last = range->get("last");
    if (first == nullptr || last == nullptr) {
      return Fail(LineOf(node), DefinitionFault::MissingKey, std::string(name) + (first ? ".last" : ".first"));
    }
    int64_t low = 0;
    int64_t high = 0;
    if (!Integer(*first, std::string(name) + ".first", 0, highest, low) ||
        !Integer(*last, std::string(name) + ".last", low, highest, high)) {
      return false;
    }
    if (high - low >= static_cast<int64_t>(kMaxTableRequests)) {
      return Fail(LineOf(*last), DefinitionFault::TooManyRequests, "");
    }
    for (int64_t v = low; v <= high; ++v) out.push_back(static_cast<uint16_t>(v));
    return true;
  }

  bool Flag(const toml::node& node, std::string_view name) {
    const toml::value<bool>* value = node.as_boolean();
    if (value == nullptr || !value->get()) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    return true;
  }

  bool Step(const toml::table& t, int line, ReadStep& step) {
    // Exactly one kind; `required` and `fallback` beside the kinds that take them.
    // The table's keys come in the order of their names: a second kind is
    // told at the later of the two lines.
    const StepKey* kind = nullptr;
    int kind_line = 0;
    for (auto&& [key, value] : t) {
      const StepKey* found = nullptr;
      for (const StepKey& k : kStepKeys) {
        if (key.str() == k.key) found = &k;
      }
      if (found == nullptr) {
        if (key.str() == "required" || key.str() == "fallback") continue;
        return Fail(LineOf(key), DefinitionFault::UnknownKey, "step." + std::string(key.str()));
      }
      if (kind != nullptr) {
        const bool later = LineOf(key) >= kind_line;
        const StepKey* first = later ? kind : found;
        const StepKey* second = later ? found : kind;
        return Fail(std::max(LineOf(key), kind_line), DefinitionFault::StepKind,
                    std::string(first->key) + ", " + std::string(second->key));
      }
      kind = found;
      kind_line = LineOf(key);
    }
    if (kind == nullptr) return Fail(line, DefinitionFault::StepKind, "");
    step.kind = kind->kind;
    const toml::node& value = *t.get(kind->key);
    const std::string name = "step." + std::string(kind->key);
    const DiagProtocol protocol = definition_.read_out.protocol;
    const bool kwp = protocol == DiagProtocol::Kwp2000;
    auto only_kwp = [&]() { return kwp || Fail(LineOf(value), DefinitionFault::OtherProtocol, name); };

    if (const toml::node* required = t.get("required")) {
      if (step.kind != StepKind::Session && step.kind != StepKind::TesterPresent) {
        return Fail(LineOf(*required), DefinitionFault::RequiredNotHere, "");
      }
      const toml::value<bool>* flag = required->as_boolean();
      if (flag == nullptr) return Fail(LineOf(*required), DefinitionFault::WrongType, "step.required");
      step.required = flag->get();
    }
    if (const toml::node* fallback = t.get("fallback")) {
      if (step.kind != StepKind::FaultMemory) {
        return Fail(LineOf(*fallback), DefinitionFault::UnknownKey, "step.fallback");
      }
      if (!HexRequest(*fallback, "step.fallback", step.fallback) || !FaultMemoryRequest(step.fallback, *fallback)) {
        return false;
      }
    }

    switch (step.kind) {
      case StepKind::Session: {
        int64_t session = 0;
        if (!Integer(value, name, 0, 0xFF, session)) return false;
        step.values = {static_cast<uint16_t>(session)};
        return Check({0x10, static_cast<uint8_t>(session)}, LineOf(value));
      }
      case StepKind::TesterPresent:
        return Flag(value, name);
      case StepKind::ReadLocal:
        return only_kwp() && Values(value, name, 0xFF, step.values);
      case StepKind::ServiceProbes: {
        if (!Flag(value, name)) return false;
        const ReadOut& r = definition_.read_out;
        // Our meter family answers these serviceNotSupported; another meter
        // might take a write or a routine without data.
        if (!kwp || r.request_id != 0x743 || r.reply_id != 0x763 || definition_.bus.extended_ids) {
          return Fail(LineOf(value), DefinitionFault::ProbesNotHere, "");
        }
        return true;
      }
      case StepKind::SupportedReads:
        return only_kwp() && Flag(value, name);
      case StepKind::ReadIdentifiers:
        return Values(value, name, 0xFFFF, step.values);
      case StepKind::EcuIdentification:
        return only_kwp() && Values(value, name, 0xFF, step.values);
      case StepKind::Request:
        return HexRequest(value, name, step.request) && Check(step.request, LineOf(value));
      case StepKind::FaultMemory:
        return HexRequest(value, name, step.request) && FaultMemoryRequest(step.request, value);
    }
    return false;
  }

  // A fault-memory read: a read-DTC service of the protocol.
  bool FaultMemoryRequest(const std::vector<uint8_t>& request, const toml::node& node) {
    if (!Check(request, LineOf(node))) return false;
    const uint8_t service = request[0];
    const bool dtc = definition_.read_out.protocol == DiagProtocol::Uds
                         ? service == 0x19
                         : service == 0x13 || service == 0x17 || service == 0x18;
    if (!dtc) {
      return Fail(LineOf(node), DefinitionFault::NotRead,
                  Hex(service, 2) + " " + ServiceName(definition_.read_out.protocol, service));
    }
    return true;
  }

  bool Boolean(const toml::node& node, std::string_view name, bool& out) {
    const toml::value<bool>* value = node.as_boolean();
    if (value == nullptr) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    out = value->get();
    return true;
  }

  // An integer or a floating-point number, finite.
  bool Number(const toml::node& node, std::string_view name, double& out) {
    if (const toml::value<int64_t>* i = node.as_integer()) {
      out = static_cast<double>(i->get());
      return true;
    }
    const toml::value<double>* f = node.as_floating_point();
    if (f == nullptr) return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    if (!std::isfinite(f->get())) return Fail(LineOf(node), DefinitionFault::OutOfRange, std::string(name));
    out = f->get();
    return true;
  }

  // `values = [{ value = 0, en = "off", ru = "выкл" }, ...]` and
  // `flags = [{ bit = 0, en = "...", ru = "..." }, ...]`: a number or a bit
  // and its label in both languages (one falls back to the other).
  template <typename Entry>
  bool Labels(const toml::node& node, std::string_view name, std::string_view number, int64_t low, int64_t high,
              std::vector<Entry>& out) {
    const toml::array* list = node.as_array();
    if (list == nullptr || list->empty() || !list->is_array_of_tables()) {
      return Fail(LineOf(node), DefinitionFault::WrongType, std::string(name));
    }
    for (const toml::node& item : *list) {
      const toml::table& t = *item.as_table();
      const std::string where = std::string(name) + ".";
      if (!OnlyKeys(t, {number, "en", "ru"}, where)) return false;
      const toml::node* n = t.get(number);
      if (n == nullptr) return Fail(LineOf(item), DefinitionFault::MissingKey, where + std::string(number));
      int64_t value = 0;
      if (!Integer(*n, where + std::string(number), low, high, value)) return false;
      Entry entry;
      if constexpr (std::is_same_v<Entry, FieldFlag>) {
        entry.bit = static_cast<uint8_t>(value);
      } else {
        entry.value = value;
      }
      if (const toml::node* en = t.get("en"); en != nullptr && !Text(*en, where + "en", entry.label.en)) return false;
      if (const toml::node* ru = t.get("ru"); ru != nullptr && !Text(*ru, where + "ru", entry.label.ru)) return false;
      if (entry.label.en.empty() && entry.label.ru.empty()) {
        return Fail(LineOf(item), DefinitionFault::MissingKey, where + "en");
      }
      out.push_back(std::move(entry));
    }
    return true;
  }

  // One [[identifier.field]] table.
  bool Field(const toml::node& node, FieldDef& def) {
    const toml::table& t = *node.as_table();
    def.line = LineOf(node);
    if (!OnlyKeys(t, {"key", "name", "byte", "bit", "bits", "order", "signed", "scale", "offset", "decimals", "unit",
                      "text", "length", "values", "flags", "min", "max", "changes", "show"},
                  "identifier.field.")) {
      return false;
    }
    const toml::node* names = t.get("name");
    if (names == nullptr) return Fail(def.line, DefinitionFault::MissingKey, "identifier.field.name");
    if (!Names(*names, "identifier.field.name", def.name.en, def.name.ru)) return false;
    if (const toml::node* key = t.get("key")) {
      if (!Text(*key, "identifier.field.key", def.key)) return false;
      const bool good = !def.key.empty() && def.key.size() <= 32 &&
                        std::all_of(def.key.begin(), def.key.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '_' || c == '-';
                        });
      if (!good) return Fail(LineOf(*key), DefinitionFault::OutOfRange, "identifier.field.key");
    } else {
      // The English name, lower case, a '_' for each run of anything else.
      for (char c : def.name.en) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') {
          def.key += static_cast<char>(c - 'A' + 'a');
        } else if (word) {
          def.key += c;
        } else if (!def.key.empty() && def.key.back() != '_') {
          def.key += '_';
        }
      }
      while (!def.key.empty() && def.key.back() == '_') def.key.pop_back();
      if (def.key.size() > 32) def.key.resize(32);
      if (def.key.empty()) return Fail(def.line, DefinitionFault::MissingKey, "identifier.field.key");
    }
    const toml::node* byte = t.get("byte");
    if (byte == nullptr) return Fail(def.line, DefinitionFault::MissingKey, "identifier.field.byte");
    int64_t value = 0;
    if (!Integer(*byte, "identifier.field.byte", 0, 4094, value)) return false;
    def.byte = static_cast<uint16_t>(value);

    // What kind of field: a text, an enumeration, flags, or a number.
    const bool text = t.get("text") != nullptr;
    const bool values = t.get("values") != nullptr;
    const bool flags = t.get("flags") != nullptr;
    const bool numeric = t.get("scale") || t.get("offset") || t.get("decimals") || t.get("unit") || t.get("min") ||
                         t.get("max");
    const int kinds = int{text} + int{values} + int{flags} + int{numeric};
    const bool bit_keys = t.get("bit") || t.get("bits") || t.get("order") || t.get("signed");
    if (kinds > 1 || (text && bit_keys) || (t.get("length") != nullptr && !text)) {
      return Fail(def.line, DefinitionFault::FieldKind,
                  std::string(text ? "text " : "") + (values ? "values " : "") + (flags ? "flags " : "") +
                      (numeric ? "scale/offset/unit/min/max " : "") + (text && bit_keys ? "bit/bits/order/signed " : "") +
                      (t.get("length") != nullptr && !text ? "length" : ""));
    }
    if (text) {
      std::string kind;
      if (!Text(*t.get("text"), "identifier.field.text", kind)) return false;
      if (kind == "ascii") {
        def.text = FieldText::Ascii;
      } else if (kind == "cp1251") {
        def.text = FieldText::Cp1251;
      } else {
        return Fail(LineOf(*t.get("text")), DefinitionFault::OutOfRange, "identifier.field.text");
      }
      const toml::node* length = t.get("length");
      if (length == nullptr) return Fail(def.line, DefinitionFault::MissingKey, "identifier.field.length");
      if (!Integer(*length, "identifier.field.length", 1, 4095 - def.byte, value)) return false;
      def.length = static_cast<uint16_t>(value);
    } else {
      if (!OptionalInteger(t, "bit", "identifier.field.bit", 0, 7, def.bit)) return false;
      if (!OptionalInteger(t, "bits", "identifier.field.bits", 1, 64, def.bits)) return false;
      if (def.bit + def.bits > 64) return Fail(def.line, DefinitionFault::OutOfRange, "identifier.field.bits");
      if (const toml::node* order = t.get("order")) {
        std::string name;
        if (!Text(*order, "identifier.field.order", name)) return false;
        if (name != "big" && name != "little") {
          return Fail(LineOf(*order), DefinitionFault::OutOfRange, "identifier.field.order");
        }
        def.order = name == "big" ? FieldOrder::Big : FieldOrder::Little;
      }
      if (const toml::node* s = t.get("signed"); s != nullptr && !Boolean(*s, "identifier.field.signed", def.is_signed)) {
        return false;
      }
      if (def.byte + def.Bytes() > 4095) return Fail(def.line, DefinitionFault::OutOfRange, "identifier.field.byte");
    }
    if (const toml::node* n = t.get("scale"); n != nullptr && !Number(*n, "identifier.field.scale", def.scale)) {
      return false;
    }
    if (def.scale == 0) return Fail(LineOf(*t.get("scale")), DefinitionFault::OutOfRange, "identifier.field.scale");
    if (const toml::node* n = t.get("offset"); n != nullptr && !Number(*n, "identifier.field.offset", def.offset)) {
      return false;
    }
    if (!OptionalInteger(t, "decimals", "identifier.field.decimals", 0, 9, def.decimals)) return false;
    if (const toml::node* n = t.get("unit")) {
      if (!Text(*n, "identifier.field.unit", def.unit)) return false;
      if (def.unit.size() > 16 || def.unit.find_first_of("\r\n\t") != std::string::npos) {
        return Fail(LineOf(*n), DefinitionFault::OutOfRange, "identifier.field.unit");
      }
    }
    double limit = 0;
    if (const toml::node* n = t.get("min")) {
      if (!Number(*n, "identifier.field.min", limit)) return false;
      def.min = limit;
    }
    if (const toml::node* n = t.get("max")) {
      if (!Number(*n, "identifier.field.max", limit)) return false;
      def.max = limit;
      if (def.min && *def.min > limit) return Fail(LineOf(*n), DefinitionFault::OutOfRange, "identifier.field.max");
    }
    if (values && !Labels(*t.get("values"), "identifier.field.values", "value", INT64_MIN, INT64_MAX, def.values)) {
      return false;
    }
    if (flags && !Labels(*t.get("flags"), "identifier.field.flags", "bit", 0, 63, def.flags)) return false;
    if (const toml::node* n = t.get("changes"); n != nullptr && !Boolean(*n, "identifier.field.changes", def.changes)) {
      return false;
    }
    if (const toml::node* n = t.get("show"); n != nullptr && !Boolean(*n, "identifier.field.show", def.show)) {
      return false;
    }
    return true;
  }

  bool Identifiers(const toml::node& node) {
    const toml::array* list = node.as_array();
    if (list == nullptr || !list->is_array_of_tables()) {
      return Fail(LineOf(node), DefinitionFault::WrongType, "identifier");
    }
    std::set<std::pair<bool, uint16_t>> seen;
    for (const toml::node& entry : *list) {
      const toml::table& t = *entry.as_table();
      if (!OnlyKeys(t, {"local", "data", "name", "field"}, "identifier.")) return false;
      IdentifierInfo info;
      info.line = LineOf(entry);
      const toml::node* local = t.get("local");
      const toml::node* data = t.get("data");
      if ((local == nullptr) == (data == nullptr)) return Fail(info.line, DefinitionFault::MissingKey, "identifier.local");
      int64_t value = 0;
      if (local != nullptr && !Integer(*local, "identifier.local", 0, 0xFF, value)) return false;
      if (data != nullptr && !Integer(*data, "identifier.data", 0, 0xFFFF, value)) return false;
      if (local != nullptr && definition_.read_out.protocol == DiagProtocol::Uds) {
        return Fail(LineOf(*local), DefinitionFault::OtherProtocol, "identifier.local");
      }
      info.id = static_cast<uint16_t>(value);
      info.data_identifier = data != nullptr;
      if (!seen.insert({info.data_identifier, info.id}).second) {
        return Fail(info.line, DefinitionFault::DuplicateValue, info.data_identifier ? "identifier.data" : "identifier.local");
      }
      const toml::node* names = t.get("name");
      if (names == nullptr) return Fail(info.line, DefinitionFault::MissingKey, "identifier.name");
      if (!Names(*names, "identifier.name", info.name_en, info.name_ru)) return false;
      if (const toml::node* fields = t.get("field")) {
        const toml::array* f = fields->as_array();
        if (f == nullptr || !f->is_array_of_tables()) {
          return Fail(LineOf(*fields), DefinitionFault::WrongType, "identifier.field");
        }
        for (const toml::node& field : *f) {
          FieldDef def;
          if (!Field(field, def)) return false;
          for (const IdentifierInfo& other : definition_.identifiers) {
            for (const FieldDef& known : other.fields) {
              if (known.key == def.key) return Fail(def.line, DefinitionFault::DuplicateValue, "identifier.field.key");
            }
          }
          for (const FieldDef& known : info.fields) {
            if (known.key == def.key) return Fail(def.line, DefinitionFault::DuplicateValue, "identifier.field.key");
          }
          info.fields.push_back(std::move(def));
        }
      }
      definition_.identifiers.push_back(std::move(info));
    }
    return true;
  }

  MeterDefinition definition_;
  DefinitionError error_;
};

}  // namespace

DefinitionLoad ParseMeterDefinition(std::string_view text, std::string_view origin, std::string_view key) {
  return Reader(origin, key).Read(text);
}

DefinitionLoad LoadMeterDefinition(const std::string& path) {
  const std::string key = Utf8FromPath(PathFromUtf8(path).stem());
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  if (!in) {
    DefinitionLoad load;
    load.error = DefinitionError{path, 0, DefinitionFault::Unreadable, ""};
    return load;
  }
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxDefinitionBytes) break;
  }
  if (in.bad()) {
    DefinitionLoad load;
    load.error = DefinitionError{path, 0, DefinitionFault::Unreadable, ""};
    return load;
  }
  return ParseMeterDefinition(text, path, key);
}

}  // namespace quelbrix
