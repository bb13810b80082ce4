// A meter definition: one small TOML file a technician can copy and edit,
// naming a meter, its bus, its identifiers and its read-out
// (meters/README.md describes the format). Reading one gives either the
// definition or one fault with its file and line; a definition is
// read-only by construction (scan/read_services.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meter/field.h"
#include "scan/read_out.h"

namespace quelbrix {

// The definitions' format version this program reads.
constexpr int64_t kMeterFormat = 1;
// A definition file larger than this is refused before it is parsed.
constexpr size_t kMaxDefinitionBytes = 256 * 1024;

struct MeterBus {
  uint32_t bit_rate = 500000;
  bool extended_ids = false;  // 29-bit identifiers
  uint8_t block_size = 0;     // the flow control the host asks of a segmented reply: BS
  uint8_t separation_time = 0;  // and STmin

  bool operator==(const MeterBus&) const = default;
};

// What the definition says an identifier holds: its name, and the fields
// its data holds (meter/field.h).
struct IdentifierInfo {
  uint16_t id = 0;
  bool data_identifier = false;  // a 16-bit data identifier, else a local identifier
  std::string name_en;
  std::string name_ru;
  int line = 0;
  std::vector<FieldDef> fields;

  bool operator==(const IdentifierInfo&) const = default;
};

struct MeterDefinition {
  std::string key;     // how --meter names it: the file's name without ".toml"
  std::string origin;  // the file it was read from, or the shipped name
  std::string name_en;
  std::string name_ru;
  MeterBus bus;
  ReadOut read_out;
  std::vector<IdentifierInfo> identifiers;
};

// What is wrong with a definition; the programs' text tables word each.
enum class DefinitionFault : uint8_t {
  None,
  Unreadable,         // the file cannot be read (detail: the system's reason)
  TooLarge,           // larger than kMaxDefinitionBytes
  Syntax,             // not TOML (detail: the parser's description)
  UnknownKey,         // detail: the key
  MissingKey,         // detail: the key
  WrongType,          // detail: the key
  OutOfRange,         // detail: the key
  DuplicateValue,     // the same identifier twice (detail: the key)
  UnsupportedFormat,  // a format version this program does not read
  UnknownProtocol,    // detail: what it says
  StepKind,           // a step names no kind or more than one (detail: the kinds)
  BadHex,             // detail: the text
  NotRead,            // a service that does not only read (detail: "0x2E WriteDataByIdentifier")
  OtherProtocol,      // a service of the other protocol (detail: the service)
  ProgrammingSession, // detail: the session byte
  SuppressedReply,    // UDS's suppress-positive-response bit (detail: the request)
  BadLength,          // a request too short or long for its service (detail: the request)
  ProbesNotHere,      // service_probes outside our meter family's KWP2000 at 0x743/0x763
  RequiredNotHere,    // `required` on a step that is no session or tester present
  SameIds,            // request and reply identifier are the same
  NoSteps,
  TooManyRequests,    // more requests than a request table holds
  FieldKind,          // a field that is more than one of a number, an enumeration, flags and a text
  UnknownMeter,       // --meter names no shipped definition and no file (detail: the name)
};

struct DefinitionError {
  std::string origin;
  int line = 0;  // 0: the file as a whole
  DefinitionFault fault = DefinitionFault::None;
  std::string detail;
};

struct DefinitionLoad {
  std::optional<MeterDefinition> definition;
  DefinitionError error;
};

// Reads a definition from its text; `origin` names it in errors, `key` is
// what --meter calls it.
DefinitionLoad ParseMeterDefinition(std::string_view text, std::string_view origin, std::string_view key);

// Reads the file at `path` (UTF-8); its key is its name without ".toml".
DefinitionLoad LoadMeterDefinition(const std::string& path);

// The definition of our meter family as it has always been read, without
// a file: the read-out is DefaultReadOut().
const MeterDefinition& DefaultMeterDefinition();
// The key of the default meter ("default").
inline constexpr std::string_view kDefaultMeterKey = "default";

// Whether `definition` reads exactly as the built-in default does: its
// log then names no definition.
bool ReadsAsDefault(const MeterDefinition& definition);

}  // namespace quelbrix
