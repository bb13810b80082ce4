// The one record the window and the worker share: settings, the control
// word, the worker's status and the request table of the current phase.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "adapters/ftdi/ftdi_kind.h"
#include "base/error_kind.h"
#include "meter/meter_definition.h"
#include "scan/request_slot.h"

namespace quelbrix {

// Control word bits and values.
constexpr uint16_t ctlStart = 0x0001;  // a scan cycle is requested
constexpr uint16_t ctlAlive = 0x8000;  // the worker is to keep running
constexpr uint16_t ctlEnded = 0x2000;  // whole value: no worker runs
constexpr uint16_t ctlExit = 0x0000;   // whole value: the window asks the worker to end

// Values of State, in the order a cycle passes through them.
constexpr int32_t stIdle = 0;
constexpr int32_t stOpening = 1;
constexpr int32_t stExchange = 4;
constexpr int32_t stAdapterInit = 6;

// LogFlags bits.
constexpr uint16_t lfMessages = 0x0001;
constexpr uint16_t lfAdapterTraffic = 0x0002;
constexpr uint16_t lfKwpTraffic = 0x0004;


// A length byte and up to 255 single-byte (CP1251) characters.
struct ShortString {
  uint8_t Length = 0;
  char Chars[255] = {};

  void Assign(std::string_view text);  // longer texts are cut to 255
  std::string Str() const { return std::string(Chars, Length); }
  bool Empty() const { return Length == 0; }
};

// A string of any length the window reads while the worker writes it
// (paths may exceed 255 characters).
class SharedString {
 public:
  void Assign(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.assign(text);
  }
  std::string Str() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// A short string the window reads while the worker writes it.
class SharedShortString {
 public:
  void Assign(std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.Assign(text);
  }
  std::string Str() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_.Str();
  }

 private:
  mutable std::mutex mutex_;
  ShortString value_;
};

// The meter definition the window chose, read by the worker at each pass.
class SharedMeter {
 public:
  void Set(std::shared_ptr<const MeterDefinition> meter) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(meter);
  }
  std::shared_ptr<const MeterDefinition> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const MeterDefinition> value_;
};

// The control word: an atomic whose every write wakes whoever waits on it,
// so the idle worker can sleep until the window asks for something. The
// wake-up goes through a mutex and a condition variable: the standard
// atomic wait of MinGW's library loses wake-ups.
class ControlWord {
 public:
  uint16_t load() const { return value_.load(); }
  void store(uint16_t value) {
    value_.store(value);
    Wake();
  }
  // A store that wakes nobody: the worker's last act, after which the
  // block may be gone as soon as the window sees the value.
  void store_last(uint16_t value) { value_.store(value); }
  uint16_t fetch_and(uint16_t bits) {
    const uint16_t before = value_.fetch_and(bits);
    Wake();
    return before;
  }
  bool compare_exchange_weak(uint16_t& expected, uint16_t desired) {
    if (!value_.compare_exchange_weak(expected, desired)) return false;
    Wake();
    return true;
  }
  bool compare_exchange_strong(uint16_t& expected, uint16_t desired) {
    if (!value_.compare_exchange_strong(expected, desired)) return false;
    Wake();
    return true;
  }
  // Returns once the word no longer holds `seen` (at once if it does not).
  void wait(uint16_t seen) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return value_.load() != seen; });
  }

 private:
  void Wake() {
    // Taking the lock orders this write after the check of a waiter that is
    // about to sleep, so the notification cannot fall between the two.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
  }

  std::atomic<uint16_t> value_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

struct TScanBlock {
  ShortString ExeDir;
  ShortString PortName;
  uint8_t FcBlockSize = 0;
  uint8_t FcSeparationTime = 0;
  uint32_t StMax = 0;
  uint32_t ResponseId = 0;
  uint32_t ResponseMask = 0;
  uint32_t CanBitRate = 0;
  // Window stores whole values; the worker stores whole values only at its
  // start and end and otherwise clears bits with an atomic and, so neither
  // side can undo the other's update.
  ControlWord Control;
  std::atomic<int32_t> State{0};
  std::atomic<uint32_t> OsError{0};
  std::atomic<int32_t> ErrorKind{0};
  uint16_t LogFlags = 0;
  SharedShortString MeterId;
  // The adapter model as --adapter names it (empty: the first of the
  // adapter list, our FTDI adapter), fixed for the worker's life, and its
  // own settings ("kind=1", "baud=115200"), which only its module reads.
  ShortString Adapter;
  ShortString AdapterOptions;
  // The meter definition of the next pass; none: the built-in default
  // meter, read by the block's own settings above. A definition brings its
  // bus, identifiers, flow control and read-out, and names itself at the
  // top of the log unless it is the default.
  SharedMeter Meter;
  // Set by quelbrix-scan --find-ecus: the pass sends tester present to each
  // identifier from EcuSweepFirst to EcuSweepLast instead of the read-out,
  // with every identifier let through, and leaves what answered in
  // FoundEcus, one "<request id> <reply id> <reply bytes>" line each (hex).
  std::atomic<bool> EcuSweepWanted{false};
  uint16_t EcuSweepFirst = 0;
  uint16_t EcuSweepLast = 0;
  SharedString FoundEcus;
  // No initialiser: the program's block starts as zeros in static storage,
  // and one that is written out here would be filled again by the
  // constructor the control word's condition variable makes dynamic, 16 MB
  // of pages touched for nothing. Blocks made with make_unique<TScanBlock>()
  // are zeroed by value-initialisation.
  TRequestSlot Requests[kRequestSlots];
  uint16_t RequestCount = 0;

  // Set by quelbrix-scan without --retry: a port that fails to open ends the
  // cycle after that one attempt. The window leaves it clear and retries
  // every 300 ms until Stop.
  std::atomic<bool> OpenOnce{false};
  // What a pass did, for whoever reads the block after the cycle: each is
  // stored by the cycle as it happens, cleared with ErrorKind at the pass's
  // start. A sampled State would miss a short exchange.
  std::atomic<bool> ExchangeBegan{false};
  // How far the scan is: requests done of those planned so far (the
  // probes, then the reads the support maps call for too).
  std::atomic<uint32_t> RequestsDone{0};
  std::atomic<uint32_t> RequestsPlanned{0};
  std::atomic<uint64_t> ErrorsSeen{0};  // bit (1 << kind) for every kind reported
  // The log file of the last save: the file written, or the one the save
  // tried when LogSaveError is not 0; empty when the save wrote none.
  SharedString LogFile;
  std::atomic<uint32_t> LogSaveError{0};
  // Failed saves since the program began: the window notices a new one.
  std::atomic<uint32_t> LogSaveFailures{0};
  // Where the lines of the last log that could not be saved went (UTF-8, a
  // sentence for the window); empty when they are lost.
  SharedString UnsavedLogKept;

  // Worker-side bit clear; a concurrent store by the window is never lost.
  void ClearControl(uint16_t bits) { Control.fetch_and(static_cast<uint16_t>(~bits)); }
  bool StartRequested() const { return (Control.load() & ctlStart) != 0; }
  // Within one pass the first error kind reported is the one shown and
  // logged: it names the cause, later ones are its consequences. The cycle
  // clears ErrorKind at the start of each pass.
  void ReportError(int32_t kind) {
    int32_t none = ekNone;
    ErrorKind.compare_exchange_strong(none, kind);
    if (kind > ekNone && kind < 64) ErrorsSeen.fetch_or(uint64_t{1} << kind);
  }
  bool ErrorSeen(int32_t kind) const {
    return kind > ekNone && kind < 64 && (ErrorsSeen.load() & (uint64_t{1} << kind)) != 0;
  }
  // A pass begins: nothing has failed or been exchanged yet.
  void BeginPass() {
    OsError.store(0);
    ErrorKind.store(ekNone);
    ErrorsSeen.store(0);
    ExchangeBegan.store(false);
    RequestsDone.store(0);
    RequestsPlanned.store(0);
  }
  // The scan proper begins.
  void EnterExchange() {
    State.store(stExchange);
    ExchangeBegan.store(true);
  }
  // The pass's log was saved to `file` (error 0) or could not be.
  void RecordSave(const std::string& file, uint32_t error) {
    LogFile.Assign(file);
    LogSaveError.store(error);
    if (error != 0) LogSaveFailures.fetch_add(1);
  }
};

// The program's one scan block (static storage, all zeros at start).
extern TScanBlock ScanBlock;

}  // namespace quelbrix
