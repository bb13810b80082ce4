// What one exchange log says about a read-out: the adapter and port, the
// meter's texts, the support map, every request with its outcome, and the
// errors the log records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_view.h"
#include "lid_change.h"
#include "log_reader.h"
#include "requests.h"

namespace quelbrix::report {

struct ReadoutValues;

constexpr uint32_t kRequestCanId = 0x743;
constexpr uint32_t kReplyCanId = 0x763;
constexpr int kProbeCount = 36;  // phase 1 of a scan

enum class Cell { kNotSupported, kSupported, kAnswered, kRefused, kSilent };

struct ErrorEntry {
  size_t line = 0;
  uint64_t ms = 0;
  std::string text;     // UTF-8, as the log has it
  std::string meaning;  // what it tells the technician
  // An adapter model's own line on its state ("ELM327: line moved to 500000
  // baud"), not a failure of the pass; its error kinds' texts are failures.
  bool note = false;
};

// How the log's last pass ended, read from the log's own lines, so that
// logs of every version read alike: a stopped pass writes no line of its
// own. The scan ends by returning the meter to its standard session (10 81);
// a fault that ends it sooner leaves its error line before the port's close.
enum class PassEnd {
  kComplete,  // the pass sent its closing 10 81
  kStopped,   // the port was closed before that, with no error: Stop, the window closed, Ctrl-C
  kFailed,    // an error line in the pass (the last one names it)
  kNoClose,   // the log ends before the port was closed
  kCutShort,  // the log's last line has no line break (still being written?)
};

struct ScanEnd {
  PassEnd kind = PassEnd::kComplete;
  int sent = 0;     // requests the last pass sent
  // Requests planned when it ended: the 36 probes and, once they were all
  // sent, one read per identifier of the support maps and the closing 10 81.
  int planned = 0;
  bool closed_session = false;  // the pass sent its closing 10 81
  std::string failure;          // kFailed: what the pass's last error means
};

// One of the three identification replies that name a meter: our meter
// family's local identifiers 0x81, 0x82, 0x83, or a UDS cluster's data
// identifiers F190 (VIN), F18C (serial) and F187 (part number).
struct IdText {
  uint16_t lid = 0;
  std::optional<std::vector<uint8_t>> data;  // the last positive reply's data
};

// "0x81", "0xF187".
std::string IdLabel(uint16_t id);

// A code of the fault memory as a reply reported it.
struct FaultCode {
  uint32_t code = 0;  // two bytes (KWP2000) or three (UDS, the failure type last)
  int bytes = 2;
  uint8_t status = 0;
};

// What changed since the meter's previous read-out in the history.
struct SinceSection {
  std::string file;      // the earlier read-out
  std::string saved_at;  // its time, "YYYY-MM-DD hh:mm:ss"
  std::string summary;   // the diff's summary line
  int differing = 0;     // identifiers that differ
  std::vector<LidDiff> changed;      // each of them, for its line with the changed bytes marked
  std::vector<std::string> changes;  // one line per differing identifier, unmarked
  // One line per field of the meter definition whose value differs.
  std::vector<std::string> value_changes;
};

struct LogReport {
  std::string file;
  std::optional<ReadError> error;  // set: the file could not be read, nothing else is filled

  std::string adapter;  // adapter label of the "Open " line
  std::string port;
  std::optional<uint32_t> serial_baud, can_bitrate, st_max;

  // Local time the log was saved (from its name DDMMYY_hhmmss.log) and the
  // start derived from it; empty when the name is not of that form.
  std::string saved_at, started_at;  // "YYYY-MM-DD hh:mm:ss"
  uint64_t duration_ms = 0;

  // A log of a meter definition: its first line names it (empty: the
  // default meter); its exchange may be UDS (TxD[UDS]/RxD[UDS] lines),
  // whose identification is F190, F18C and F187 instead.
  std::string definition;
  // ... and by its key and, for a file of the user's, its file ("Meter
  // definition: KEY (NAME) FILE=PATH"); both empty when it names none.
  std::string definition_key, definition_file;
  bool uds = false;
  uint32_t reply_id = kReplyCanId;  // the meter's replies' identifier

  std::array<IdText, 3> id_texts{{{0x81, {}}, {0x82, {}}, {0x83, {}}}};
  // The fault memory, when the log read it: the codes of its last positive
  // answer (58 for KWP2000, 59 02 for UDS) and UDS's status availability.
  bool fault_memory_read = false;
  std::optional<uint8_t> status_availability;
  std::vector<FaultCode> fault_codes;
  std::array<uint8_t, 32> support_maps{};
  std::array<bool, 8> maps_received{};
  std::array<Cell, 256> grid{};

  RequestList requests;
  std::vector<ErrorEntry> errors;
  std::vector<std::string> notes;  // about the log itself (cut short, frames)
  bool complete = false;           // the log reaches the closing of the port
  size_t last_pass_line = 1;       // where the last pass appended to the file begins
  ScanEnd end;                     // how the last pass ended
  // Set when the history holds an earlier read-out of the same meter.
  std::optional<SinceSection> since_previous;
  // What a meter definition's fields decode from the replies (readout_values.h).
  std::shared_ptr<const ReadoutValues> values;
};

// "stopped after 40 of 293 requests", "stopped before the exchange began".
std::string StoppedText(const ScanEnd& end);

// A refusal every read-out has: a probe asking whether a service (3B, 31,
// 30) works at a block identifier, or whether a support map beyond the
// first (21 20 ... 21 E0) exists, answered no. A refused session start,
// identification read, first map or read of a supported identifier is not.
bool ExpectedRefusal(const Request& req);

// Builds the report of a read log; `file` names it (its base name gives the time).
LogReport BuildReport(const std::string& file, const LogFile& log);

// Reads and reports one log's bytes; `file` names it.
LogReport ReportLog(const std::string& file, std::string_view bytes);

// Reads and reports one file.
LogReport ReportFile(const std::string& path);

// The bytes of a reply's data: after the service byte, and after the echoed
// identifier, mode or sub-function (0x61, 0x50, 0x5A, 0x59; 0x62 its two).
std::vector<uint8_t> ReplyData(ByteView payload);

// Latin and CP1251 letters, digits, punctuation and the blank.
bool IsPrintableByte(uint8_t b);
// Printable text: CP1251 letters, digits, punctuation; others shown as '.'. UTF-8.
std::string PrintableText(const std::vector<uint8_t>& bytes);
// True when the bytes, without trailing NUL, 0xFF and blanks, are all printable.
bool IsPrintable(const std::vector<uint8_t>& bytes);
// The trimmed text of printable bytes, UTF-8.
std::string TextOf(const std::vector<uint8_t>& bytes);

std::string Hex(ByteView bytes);  // "61 81 57"
inline std::string Hex(const std::vector<uint8_t>& bytes) { return Hex(ByteView(bytes)); }

}  // namespace quelbrix::report
