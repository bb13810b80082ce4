#include "profile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quelbrix::sim {
namespace {

using nlohmann::json;

constexpr size_t kMaxMessage = 4095;  // 12-bit ISO 15765-2 length

// Thrown inside this file only; ParseProfile turns it into a message.
struct ProfileError : std::runtime_error {
  ProfileError(const std::string& where, const std::string& what)
      : std::runtime_error(where.empty() ? what : where + ": " + what) {}
};

std::string Shown(const json& value) {
  std::string text = value.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

std::string Member(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// A key as JSON writes it: quoted, with line breaks and other control
// characters escaped, so that a message stays on one line.
std::string Quoted(const std::string& key) { return json(key).dump(); }

std::string Keyed(const std::string& path, const std::string& key) {
  return path + "[" + Quoted(key) + "]";
}

std::string Indexed(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

void RequireObject(const json& value, const std::string& path) {
  if (!value.is_object()) throw ProfileError(path, "expected an object, got " + Shown(value));
}

void CheckKeys(const json& object, const std::string& path,
               std::initializer_list<std::string_view> allowed) {
  RequireObject(object, path);
  for (const auto& [key, value] : object.items()) {
    bool known = false;
    for (std::string_view name : allowed) known = known || key == name;
    if (!known) throw ProfileError(path, "unknown key " + Quoted(key));
  }
}

// "0x1F", "1F" or "f": one or two hex digits with an optional 0x prefix.
std::optional<unsigned> HexNumber(std::string_view text, size_t max_digits) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                    ? c - '0'
                                                    : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  return value;
}

unsigned Integer(const json& value, const std::string& path, unsigned min, unsigned max) {
  if (!value.is_number_integer() || value.get<int64_t>() < min || value.get<int64_t>() > max) {
    throw ProfileError(path, "expected an integer " + std::to_string(min) + "-" +
                                 std::to_string(max) + ", got " + Shown(value));
  }
  return value.get<unsigned>();
}

bool Boolean(const json& value, const std::string& path) {
  if (!value.is_boolean()) throw ProfileError(path, "expected true or false, got " + Shown(value));
  return value.get<bool>();
}

// A byte written as a number (0-255) or as a hex string ("0xC0").
uint8_t Byte(const json& value, const std::string& path) {
  if (value.is_number_integer()) return static_cast<uint8_t>(Integer(value, path, 0, 255));
  if (value.is_string()) {
    if (auto number = HexNumber(value.get<std::string>(), 2)) return static_cast<uint8_t>(*number);
    throw ProfileError(path, Shown(value) + " is not a hex byte");
  }
  throw ProfileError(path, "expected a byte (0-255 or \"0xNN\"), got " + Shown(value));
}

// Bytes written as a string of hex bytes ("02 10 C0") or an array of bytes.
Bytes HexData(const json& value, const std::string& path, size_t max_size) {
  Bytes bytes;
  if (value.is_string()) {
    std::istringstream words(value.get<std::string>());
    std::string word;
    while (words >> word) {
      auto number = HexNumber(word, 2);
      if (!number) throw ProfileError(path, "\"" + word + "\" is not a hex byte");
      bytes.push_back(static_cast<uint8_t>(*number));
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) bytes.push_back(Byte(value[i], Indexed(path, i)));
  } else {
    throw ProfileError(path, "expected hex bytes (\"01 A2 ...\") or an array, got " + Shown(value));
  }
  if (bytes.size() > max_size) {
    throw ProfileError(path, std::to_string(bytes.size()) + " bytes, at most " +
                                 std::to_string(max_size) + " fit");
  }
  return bytes;
}

Bytes NonEmptyHexData(const json& value, const std::string& path, size_t max_size) {
  Bytes bytes = HexData(value, path, max_size);
  if (bytes.empty()) throw ProfileError(path, "needs at least one byte");
  return bytes;
}

const json& Array(const json& value, const std::string& path) {
  if (!value.is_array()) throw ProfileError(path, "expected an array, got " + Shown(value));
  return value;
}

// An identifier's data: {"data": "hex"} or {"text": "ASCII"}, plus an
// optional "name" that only documents it.
Bytes IdentifierData(const json& entry, const std::string& path) {
  CheckKeys(entry, path, {"name", "data", "text"});
  if (entry.contains("name") && !entry["name"].is_string()) {
    throw ProfileError(Member(path, "name"), "expected a string, got " + Shown(entry["name"]));
  }
  // The reply carries 61 and the identifier in front of the data.
  constexpr size_t kMaxData = kMaxMessage - 2;
  if (entry.contains("data") == entry.contains("text")) {
    throw ProfileError(path, "needs exactly one of \"data\" and \"text\"");
  }
  if (entry.contains("data")) return HexData(entry["data"], Member(path, "data"), kMaxData);
  const json& text = entry["text"];
  if (!text.is_string()) throw ProfileError(Member(path, "text"), "expected a string, got " + Shown(text));
  std::string chars = text.get<std::string>();
  if (chars.size() > kMaxData) {
    throw ProfileError(Member(path, "text"), std::to_string(chars.size()) + " bytes, at most " +
                                                 std::to_string(kMaxData) + " fit");
  }
  return Bytes(chars.begin(), chars.end());
}

void ReadIdentifiers(const json& object, Profile& profile) {
  const std::string path = "identifiers";
  RequireObject(object, path);
  for (const auto& [key, entry] : object.items()) {
    auto id = HexNumber(key, 2);
    if (!id) throw ProfileError(Keyed(path, key), "not a local identifier (0x00-0xFF)");
    if (!profile.identifiers.emplace(static_cast<uint8_t>(*id), IdentifierData(entry, Keyed(path, key))).second) {
      throw ProfileError(Keyed(path, key), "identifier given twice");
    }
  }
}

// Refuses an entry that lacks one of `keys`: needs "a", "b" and "c".
void RequireKeys(const json& entry, const std::string& path, std::initializer_list<std::string_view> keys) {
  std::string list;
  size_t i = 0;
  for (std::string_view key : keys) {
    // Appended piece by piece: GCC 12 at -O3 misreads `"\"" + std::string(key)`.
    if (i > 0) list.append(i + 1 == keys.size() ? " and " : ", ");
    list.append(1, '"').append(key).append(1, '"');
    ++i;
  }
  for (std::string_view key : keys) {
    if (!entry.contains(key)) throw ProfileError(path, "needs " + list);
  }
}

// A fault entry that names a request: {"request": "21 83", ...}.
Bytes FaultRequest(const json& entry, const std::string& path, std::initializer_list<std::string_view> allowed,
                   std::initializer_list<std::string_view> required) {
  CheckKeys(entry, path, allowed);
  RequireKeys(entry, path, required);
  return NonEmptyHexData(entry["request"], Member(path, "request"), kMaxMessage);
}

void ReadDataIdentifiers(const json& object, Profile& profile) {
  const std::string path = "data_identifiers";
  RequireObject(object, path);
  for (const auto& [key, entry] : object.items()) {
    auto id = HexNumber(key, 4);
    if (!id) throw ProfileError(Keyed(path, key), "not a data identifier (0x0000-0xFFFF)");
    Bytes data = IdentifierData(entry, Keyed(path, key));
    if (data.size() > kMaxMessage - 3) throw ProfileError(Keyed(path, key), "too long for one reply");
    if (!profile.data_identifiers.emplace(static_cast<uint16_t>(*id), std::move(data)).second) {
      throw ProfileError(Keyed(path, key), "identifier given twice");
    }
  }
}

// {"status_availability": "0xFF", "codes": [{"code": "0x012345", "status": "0x2F"}, ...]}
void ReadFaultMemory(const json& object, Profile& profile) {
  const std::string path = "fault_memory";
  CheckKeys(object, path, {"status_availability", "codes"});
  profile.fault_memory = true;
  if (object.contains("status_availability")) {
    profile.status_availability = Byte(object["status_availability"], Member(path, "status_availability"));
  }
  if (!object.contains("codes")) return;
  const std::string where = Member(path, "codes");
  const json& codes = Array(object["codes"], where);
  const size_t width = profile.uds ? 6 : 4;  // hex digits: three bytes in UDS, two in KWP2000
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string at = Indexed(where, i);
    CheckKeys(codes[i], at, {"code", "status", "name"});
    RequireKeys(codes[i], at, {"code", "status"});
    const json& code = codes[i]["code"];
    std::optional<unsigned> number;
    if (code.is_string()) number = HexNumber(code.get<std::string>(), width);
    if (!number) {
      throw ProfileError(Member(at, "code"), Shown(code) + " is not a " + (profile.uds ? "three" : "two") +
                                                 "-byte code (\"0x" + std::string(width, 'N') + "\")");
    }
    profile.fault_codes.push_back({*number, Byte(codes[i]["status"], Member(at, "status"))});
  }
  // A reply holds 2 (KWP2000) or 3 (UDS) bytes ahead of the codes.
  if (profile.fault_codes.size() * (width / 2 + 1) + 3 > kMaxMessage) throw ProfileError(where, "too many for one reply");
}

// An 11-bit identifier written as "0x7E0".
uint16_t CanId(const json& value, const std::string& path) {
  std::optional<unsigned> number;
  if (value.is_string()) number = HexNumber(value.get<std::string>(), 3);
  if (!number || *number > 0x7FF) {
    throw ProfileError(path, Shown(value) + " is not an 11-bit identifier (\"0x000\"-\"0x7FF\")");
  }
  return static_cast<uint16_t>(*number);
}

Micros Milliseconds(const json& value, const std::string& path) {
  return std::chrono::milliseconds(Integer(value, path, 1, 60'000));
}

// The interface's version text: printable ASCII, as the chip prints it.
std::string BannerText(const json& value, const std::string& path) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!text.empty() && text.size() <= 40 && printable) return text;
  }
  throw ProfileError(path, "expected 1-40 printable ASCII characters, got " + Shown(value));
}

// An AT command's start as the interface reads it: upper case, no spaces.
std::string AtPrefix(const json& value, const std::string& path) {
  if (value.is_string()) {
    std::string text;
    for (char c : value.get<std::string>()) {
      if (c != ' ') text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const bool word = std::all_of(text.begin(), text.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '@';
    });
    if (text.starts_with("AT") && text.size() > 2 && text.size() <= 16 && word) return text;
  }
  throw ProfileError(path, "expected an AT command such as \"ATCRA\", got " + Shown(value));
}

PendingFault ReadPending(const json& entry, const std::string& path) {
  PendingFault fault;
  fault.request = FaultRequest(entry, path, {"request", "count", "interval_ms"},
                               {"request", "count", "interval_ms"});
  const json& count = entry["count"];
  if (!(count.is_string() && count.get<std::string>() == "forever")) {
    if (!count.is_number_integer() || count.get<int64_t>() < 1 || count.get<int64_t>() > 1000) {
      throw ProfileError(Member(path, "count"), "expected an integer 1-1000 or \"forever\", got " + Shown(count));
    }
    fault.count = count.get<unsigned>();
  }
  fault.interval = Milliseconds(entry["interval_ms"], Member(path, "interval_ms"));
  return fault;
}

BusyFault ReadBusy(const json& entry, const std::string& path) {
  BusyFault fault;
  fault.request = FaultRequest(entry, path, {"request", "count"}, {"request"});
  if (entry.contains("count")) fault.count = Integer(entry["count"], Member(path, "count"), 1, 1000);
  return fault;
}

LateReplyFault ReadLateReply(const json& entry, const std::string& path) {
  LateReplyFault fault;
  fault.request = FaultRequest(entry, path, {"request", "delay_ms"}, {"request", "delay_ms"});
  fault.delay = Milliseconds(entry["delay_ms"], Member(path, "delay_ms"));
  return fault;
}

FirstFrameFloodFault ReadFirstFrameFlood(const json& entry, const std::string& path) {
  FirstFrameFloodFault fault;
  fault.request = FaultRequest(entry, path, {"request", "length", "interval_ms"}, {"request", "interval_ms"});
  if (entry.contains("length")) {
    fault.length = static_cast<uint16_t>(Integer(entry["length"], Member(path, "length"), 8, 4095));
  }
  fault.interval = Milliseconds(entry["interval_ms"], Member(path, "interval_ms"));
  return fault;
}

ElmCutLinesFault ReadCutLines(const json& entry, const std::string& path) {
  CheckKeys(entry, path, {"every", "head", "tail"});
  ElmCutLinesFault fault;
  if (entry.contains("every")) fault.every = Integer(entry["every"], Member(path, "every"), 1, 1000);
  if (entry.contains("head")) fault.head = Integer(entry["head"], Member(path, "head"), 0, 40);
  if (entry.contains("tail")) fault.tail = Integer(entry["tail"], Member(path, "tail"), 0, 40);
  if (fault.head == 0 && fault.tail == 0) throw ProfileError(path, "needs \"head\" or \"tail\"");
  return fault;
}

ElmMonitorNoiseFault ReadMonitorNoise(const json& entry, const std::string& path) {
  CheckKeys(entry, path, {"lines", "period_ms"});
  RequireKeys(entry, path, {"lines"});
  ElmMonitorNoiseFault fault;
  const json& lines = Array(entry["lines"], Member(path, "lines"));
  if (lines.empty()) throw ProfileError(Member(path, "lines"), "needs at least one line");
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string where = Indexed(Member(path, "lines"), i);
    if (!lines[i].is_string()) throw ProfileError(where, "expected a string, got " + Shown(lines[i]));
    const std::string text = lines[i].get<std::string>();
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!printable || text.size() > 40 || text.find('>') != std::string::npos) {
      throw ProfileError(where, "expected up to 40 printable ASCII characters without '>', got " + Shown(lines[i]));
    }
    fault.lines.push_back(text);
  }
  if (entry.contains("period_ms")) fault.period = Milliseconds(entry["period_ms"], Member(path, "period_ms"));
  return fault;
}

// AT MA's answer when it does not monitor: "OK", or the prompt alone ("").
std::string MonitorAnswer(const json& value, const std::string& path) {
  if (value.is_string() && (value.get<std::string>().empty() || value.get<std::string>() == "OK")) {
    return value.get<std::string>();
  }
  throw ProfileError(path, "expected \"OK\" or \"\" (the prompt alone), got " + Shown(value));
}

GapFault ReadGap(const json& entry, const std::string& path) {
  GapFault fault;
  fault.request = FaultRequest(entry, path, {"request", "frame", "after_bytes", "duration_ms"},
                               {"request"});
  if (entry.contains("frame")) fault.frame = Integer(entry["frame"], Member(path, "frame"), 1, 1000);
  // A received frame is 14 bytes on the line; the gap falls inside it.
  if (entry.contains("after_bytes")) {
    fault.after_bytes = Integer(entry["after_bytes"], Member(path, "after_bytes"), 1, 13);
  }
  if (entry.contains("duration_ms")) fault.duration = Milliseconds(entry["duration_ms"], Member(path, "duration_ms"));
  return fault;
}

template <typename Entry, typename Read>
std::vector<Entry> Entries(const json& value, const std::string& path, Read read) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < Array(value, path).size(); ++i) entries.push_back(read(value[i], Indexed(path, i)));
  return entries;
}

void ReadFaults(const json& object, Faults& faults) {
  const std::string path = "faults";
  CheckKeys(object, path,
            {"adapter_silent", "no_echo", "meter_silent", "no_reply", "wrong_sequence",
             "flow_control_wait", "flow_control_overflow", "garbage", "drop_line_after", "response_pending",
             "busy", "late_reply", "echo_after_reply", "gap", "slcan_left_open", "slcan_timestamps",
             "slcan_refuse_transmit", "elm_no_cra", "elm_can_error", "elm_buffer_full", "elm_double_atz",
             "elm_buffer_full_below_st_ms", "elm_banner", "elm_refuses", "elm_no_count_digit",
             "elm_count_digit_ignored", "elm_reset_ms", "elm_extra_prompt", "elm_no_banner",
             "elm_headers_ignored", "elm_prompt_after_pending", "elm_brd_refused", "elm_prompt_twice_ms",
             "elm_monitor_unfiltered", "elm_monitor_noise", "elm_cut_lines", "elm_interrupt_ignored",
             "elm_ma_answer", "first_frame_flood"});
  for (const auto& [key, value] : object.items()) {
    const std::string where = Member(path, key);
    if (key == "adapter_silent") {
      faults.adapter_silent = Boolean(value, where);
    } else if (key == "no_echo") {
      for (size_t i = 0; i < Array(value, where).size(); ++i) {
        faults.no_echo.insert(Byte(value[i], Indexed(where, i)));
      }
    } else if (key == "meter_silent") {
      faults.meter_silent = Boolean(value, where);
    } else if (key == "no_reply") {
      for (size_t i = 0; i < Array(value, where).size(); ++i) {
        faults.no_reply.push_back(NonEmptyHexData(value[i], Indexed(where, i), kMaxMessage));
      }
    } else if (key == "wrong_sequence") {
      faults.wrong_sequence = Boolean(value, where);
    } else if (key == "flow_control_wait") {
      faults.flow_control_wait = Integer(value, where, 0, 100);
    } else if (key == "flow_control_overflow") {
      faults.flow_control_overflow = Boolean(value, where);
    } else if (key == "garbage") {
      CheckKeys(value, where, {"bytes", "every"});
      if (!value.contains("bytes")) throw ProfileError(where, "needs \"bytes\"");
      GarbageFault garbage;
      garbage.bytes = NonEmptyHexData(value["bytes"], Member(where, "bytes"), 255);
      if (value.contains("every")) garbage.every = Integer(value["every"], Member(where, "every"), 1, 1'000'000);
      faults.garbage = garbage;
    } else if (key == "drop_line_after") {
      faults.drop_line_after = Integer(value, where, 1, 1'000'000);
    } else if (key == "response_pending") {
      faults.response_pending = Entries<PendingFault>(value, where, ReadPending);
    } else if (key == "busy") {
      faults.busy = Entries<BusyFault>(value, where, ReadBusy);
    } else if (key == "late_reply") {
      faults.late_reply = Entries<LateReplyFault>(value, where, ReadLateReply);
    } else if (key == "echo_after_reply") {
      faults.echo_after_reply = Boolean(value, where);
    } else if (key == "gap") {
      faults.gap = ReadGap(value, where);
    } else if (key == "slcan_left_open") {
      faults.slcan_left_open = Boolean(value, where);
    } else if (key == "slcan_timestamps") {
      faults.slcan_timestamps = Boolean(value, where);
    } else if (key == "slcan_refuse_transmit") {
      faults.slcan_refuse_transmit = Integer(value, where, 1, 1'000'000);
    } else if (key == "elm_no_cra") {
      faults.elm_no_cra = Boolean(value, where);
    } else if (key == "elm_can_error") {
      faults.elm_can_error = Boolean(value, where);
    } else if (key == "elm_buffer_full") {
      for (size_t i = 0; i < Array(value, where).size(); ++i) {
        faults.elm_buffer_full.push_back(NonEmptyHexData(value[i], Indexed(where, i), kMaxMessage));
      }
    } else if (key == "elm_double_atz") {
      faults.elm_double_atz = Boolean(value, where);
    } else if (key == "elm_buffer_full_below_st_ms") {
      faults.elm_buffer_full_below_st_ms = Integer(value, where, 1, 128);
    } else if (key == "elm_banner") {
      faults.elm_banner = BannerText(value, where);
    } else if (key == "elm_refuses") {
      for (size_t i = 0; i < Array(value, where).size(); ++i) {
        faults.elm_refuses.push_back(AtPrefix(value[i], Indexed(where, i)));
      }
    } else if (key == "elm_no_count_digit") {
      faults.elm_no_count_digit = Boolean(value, where);
    } else if (key == "elm_count_digit_ignored") {
      faults.elm_count_digit_ignored = Boolean(value, where);
    } else if (key == "elm_reset_ms") {
      faults.elm_reset = Milliseconds(value, where);
    } else if (key == "elm_extra_prompt") {
      faults.elm_extra_prompt = Boolean(value, where);
    } else if (key == "elm_no_banner") {
      faults.elm_no_banner = Boolean(value, where);
    } else if (key == "elm_headers_ignored") {
      faults.elm_headers_ignored = Boolean(value, where);
    } else if (key == "elm_prompt_after_pending") {
      faults.elm_prompt_after_pending = Boolean(value, where);
    } else if (key == "elm_brd_refused") {
      faults.elm_brd_refused = Boolean(value, where);
    } else if (key == "elm_prompt_twice_ms") {
      faults.elm_prompt_twice = Milliseconds(value, where);
    } else if (key == "elm_monitor_unfiltered") {
      faults.elm_monitor_unfiltered = Boolean(value, where);
    } else if (key == "elm_monitor_noise") {
      faults.elm_monitor_noise = ReadMonitorNoise(value, where);
    } else if (key == "elm_cut_lines") {
      faults.elm_cut_lines = ReadCutLines(value, where);
    } else if (key == "elm_interrupt_ignored") {
      faults.elm_interrupt_ignored = Boolean(value, where);
    } else if (key == "elm_ma_answer") {
      faults.elm_ma_answer = MonitorAnswer(value, where);
    } else if (key == "first_frame_flood") {
      faults.first_frame_flood = Entries<FirstFrameFloodFault>(value, where, ReadFirstFrameFlood);
    }
  }
  if (faults.elm_buffer_full_below_st_ms && faults.elm_buffer_full.empty()) {
    throw ProfileError(path, "elm_buffer_full_below_st_ms needs elm_buffer_full");
  }
  if (faults.elm_no_count_digit && faults.elm_count_digit_ignored) {
    throw ProfileError(path, "elm_no_count_digit and elm_count_digit_ignored exclude each other");
  }
  if (faults.flow_control_overflow && faults.flow_control_wait > 0) {
    throw ProfileError(path, "flow_control_wait and flow_control_overflow exclude each other");
  }
}

Profile ReadProfile(const json& root) {
  CheckKeys(root, "",
            {"name", "protocol", "request_id", "reply_id", "reply_delay_ms", "block_size", "st_min", "sessions",
             "answer_empty_maps", "identification", "identifiers", "data_identifiers", "fault_memory", "overrides",
             "bus_traffic", "slcan", "faults"});
  Profile profile;
  if (root.contains("protocol")) {
    const json& protocol = root["protocol"];
    const std::string text = protocol.is_string() ? protocol.get<std::string>() : "";
    if (text != "KWP2000" && text != "UDS") {
      throw ProfileError("protocol", "expected \"KWP2000\" or \"UDS\", got " + Shown(protocol));
    }
    profile.uds = text == "UDS";
  }
  if (root.contains("request_id")) profile.request_id = CanId(root["request_id"], "request_id");
  if (root.contains("reply_id")) profile.reply_id = CanId(root["reply_id"], "reply_id");
  if (profile.request_id == profile.reply_id) throw ProfileError("reply_id", "the same as request_id");
  if (root.contains("name")) {
    if (!root["name"].is_string()) throw ProfileError("name", "expected a string, got " + Shown(root["name"]));
    profile.name = root["name"].get<std::string>();
  }
  if (root.contains("reply_delay_ms")) {
    profile.reply_delay = std::chrono::milliseconds(Integer(root["reply_delay_ms"], "reply_delay_ms", 0, 60'000));
  }
  if (root.contains("block_size")) profile.block_size = Byte(root["block_size"], "block_size");
  if (root.contains("st_min")) profile.st_min = Byte(root["st_min"], "st_min");
  if (root.contains("sessions")) {
    profile.sessions.clear();
    const json& sessions = Array(root["sessions"], "sessions");
    for (size_t i = 0; i < sessions.size(); ++i) profile.sessions.insert(Byte(sessions[i], Indexed("sessions", i)));
  }
  if (root.contains("answer_empty_maps")) {
    profile.answer_empty_maps = Boolean(root["answer_empty_maps"], "answer_empty_maps");
  }
  if (root.contains("identifiers")) ReadIdentifiers(root["identifiers"], profile);
  if (root.contains("data_identifiers")) ReadDataIdentifiers(root["data_identifiers"], profile);
  if (root.contains("fault_memory")) ReadFaultMemory(root["fault_memory"], profile);
  if (root.contains("identification")) {
    if (profile.identifiers.contains(0x83)) {
      throw ProfileError("identification", "identifier 0x83 is also listed in identifiers");
    }
    profile.identifiers[0x83] = IdentifierData(root["identification"], "identification");
  }
  if (root.contains("overrides")) {
    const json& overrides = Array(root["overrides"], "overrides");
    for (size_t i = 0; i < overrides.size(); ++i) {
      const std::string where = Indexed("overrides", i);
      CheckKeys(overrides[i], where, {"request", "reply"});
      if (!overrides[i].contains("request") || !overrides[i].contains("reply")) {
        throw ProfileError(where, "needs \"request\" and \"reply\"");
      }
      profile.overrides.push_back({NonEmptyHexData(overrides[i]["request"], Member(where, "request"), kMaxMessage),
                                   NonEmptyHexData(overrides[i]["reply"], Member(where, "reply"), kMaxMessage)});
    }
  }
  if (root.contains("bus_traffic")) {
    const json& traffic = Array(root["bus_traffic"], "bus_traffic");
    for (size_t i = 0; i < traffic.size(); ++i) {
      const std::string where = Indexed("bus_traffic", i);
      CheckKeys(traffic[i], where, {"id", "data", "period_ms"});
      if (!traffic[i].contains("id") || !traffic[i].contains("period_ms")) {
        throw ProfileError(where, "needs \"id\" and \"period_ms\"");
      }
      BusTraffic entry;
      const json& id = traffic[i]["id"];
      std::optional<unsigned> number;
      if (id.is_string()) number = HexNumber(id.get<std::string>(), 3);
      if (!number || *number > 0x7FF) {
        throw ProfileError(Member(where, "id"), Shown(id) + " is not an 11-bit identifier (\"0x000\"-\"0x7FF\")");
      }
      entry.id = static_cast<uint16_t>(*number);
      if (traffic[i].contains("data")) {
        Bytes data = HexData(traffic[i]["data"], Member(where, "data"), 8);
        std::copy(data.begin(), data.end(), entry.data.begin());
      }
      entry.period = std::chrono::milliseconds(Integer(traffic[i]["period_ms"], Member(where, "period_ms"), 1, 3'600'000));
      profile.bus_traffic.push_back(entry);
    }
  }
  if (root.contains("slcan")) {
    CheckKeys(root["slcan"], "slcan", {"transmit_ack"});
    if (root["slcan"].contains("transmit_ack")) {
      const json& ack = root["slcan"]["transmit_ack"];
      const std::string text = ack.is_string() ? ack.get<std::string>() : "";
      if (text == "z") {
        profile.slcan_transmit_ack = SlcanAck::kZ;
      } else if (text == "cr") {
        profile.slcan_transmit_ack = SlcanAck::kCr;
      } else if (text == "none") {
        profile.slcan_transmit_ack = SlcanAck::kNone;
      } else {
        throw ProfileError("slcan.transmit_ack", "expected \"z\", \"cr\" or \"none\", got " + Shown(ack));
      }
    }
  }
  if (root.contains("faults")) ReadFaults(root["faults"], profile.faults);
  return profile;
}

}  // namespace

ProfileLoad ParseProfile(std::string_view json_text, std::string_view origin) {
  const std::string prefix = std::string(origin) + ": ";
  json root;
  try {
    root = json::parse(json_text);
  } catch (const json::exception& error) {
    // A syntax error, or a number too large for a double (out_of_range.406).
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 3, ...".
    std::string what = error.what();
    if (auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    return {std::nullopt, prefix + "not valid JSON: " + what};
  }
  try {
    return {ReadProfile(root), {}};
  } catch (const ProfileError& error) {
    return {std::nullopt, prefix + error.what()};
  } catch (const json::exception& error) {
    return {std::nullopt, prefix + error.what()};
  }
}

ProfileLoad LoadProfile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, path + ": cannot be read"};
  std::ostringstream text;
  text << file.rdbuf();
  return ParseProfile(text.str(), path);
}

}  // namespace quelbrix::sim
