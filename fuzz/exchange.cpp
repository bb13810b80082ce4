// Fuzz target: one whole pass of the worker (open, adapter initialisation,
// the two-phase scan, close, log) on the scripted serial port and the
// virtual clock, every byte the adapter sends taken from the input (format
// in exchange_input.h). Driven through the worker's public API only: Start,
// then the exit request, given while the worker waits idle.
//
// What must hold, whatever the adapter sent:
// - no wait of the transport for a reply, counted from the request or the
//   last complete message, asks for more than kWaitBoundMs (below);
// - no read asks for more than the host's longest wait;
// - the port is closed again, the worker is idle, ErrorKind is a known value;
// - the request table stays inside its slots, no request slot claims more
//   bytes than it holds, no logged dump is longer than its buffer (or, for
//   the bytes skipped to realign the stream, than the 4096 the skip reads);
// - the log is written (or, in a folder that cannot be written, LogSaveError
//   tells so), and every line is ten digits, ": ", text, in time order,
//   the last one "Close <port>".
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/ftdi/ftdi_module.h"
#include "app/form1.h"
#include "can/can_channel.h"
#include "exchange_input.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/forwarding_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "transport/isotp.h"
#include "worker/scan_block.h"
#include "worker/tc1.h"

namespace quelbrix::fuzzing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "exchange invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The host's time limits, in ms.
constexpr uint64_t kLongestWaitMs = 5000;  // a first frame after "response pending"
// From a request going out, or from a complete message (which may be a
// pending reply that starts a longer wait), the transport may ask the
// channel to wait at most this long: the longest first-frame limit, then
// the whole message's limit. A fixed figure: no stream of frames earns more.
constexpr uint64_t kWaitBoundMs = kLongestWaitMs + IsoTp::kMessageTimeoutMaxMs;

// The worker's port: the scripted port, checked for read limits beyond the
// host's longest wait.
class WatchedPort final : public ForwardingSerialPort {
 public:
  using ForwardingSerialPort::ForwardingSerialPort;

  bool Read(uint8_t* b, uint32_t s, uint32_t& g, uint32_t timeout_ms) override {
    if (timeout_ms > kLongestWaitMs) Fail("a read limit of " + std::to_string(timeout_ms) + " ms");
    const bool ok = ForwardingSerialPort::Read(b, s, g, timeout_ms);
    if (g > s) Fail("a read reported more bytes than it asked for");
    return ok;
  }
};

// The CAN seam under the transport: the time the transport asks the channel
// to wait (each receive's time up to its own limit; the adapter's frame
// reading beyond it is the adapter's) is summed from the last request sent
// or message completed, and checked against kWaitBoundMs on every receive,
// so a wait that frames renew is caught where it loops.
class WatchedChannel final : public CanChannel {
 public:
  WatchedChannel(CanChannel& inner, VirtualClock& clock) : inner_(inner), clock_(clock) {}

  bool Transmit(const uint8_t* image) override {
    const uint8_t d0 = image[4];
    if (d0 <= 0x07 || (d0 & 0xF0) == 0x10) Restart();  // a request: single or first frame
    return inner_.Transmit(image);
  }
  bool Receive(uint8_t* image, uint32_t timeout_ms) override {
    const uint32_t start = clock_.TickMs();
    const bool got = inner_.Receive(image, timeout_ms);
    waited_ += std::min<uint64_t>(clock_.TickMs() - start, timeout_ms);
    if (waited_ > kWaitBoundMs) {
      Fail("the transport waited " + std::to_string(waited_) + " ms for one reply; the bound is " +
           std::to_string(kWaitBoundMs) + " ms");
    }
    if (got) Track(image + 4);
    return got;
  }
  bool Reinitialise() override { return inner_.Reinitialise(); }
  const uint8_t* LastTxHeader() const override { return inner_.LastTxHeader(); }

 private:
  void Restart() {
    waited_ = 0;
    segment_left_ = 0;
  }
  // Follows the messages the way the receive takes them: a single frame
  // completes one, a first frame announces how many bytes its consecutive
  // frames bring.
  void Track(const uint8_t* d) {
    if (d[0] <= 0x07) {
      Restart();
    } else if ((d[0] & 0xF0) == 0x10) {
      const uint16_t announced = static_cast<uint16_t>(((d[0] & 0x0F) << 8) | d[1]);
      if (announced >= 8) segment_left_ = announced - 6u;
    } else if ((d[0] & 0xF0) == 0x20 && segment_left_ > 0) {
      segment_left_ -= std::min<uint32_t>(segment_left_, 7);
      if (segment_left_ == 0) Restart();
    }
  }

  CanChannel& inner_;
  VirtualClock& clock_;
  uint64_t waited_ = 0;
  uint32_t segment_left_ = 0;
};

fs::path g_dir;  // this process's log folder

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Bytes a "HH HH ... " dump shows; "No Data" shows none (a received frame
// is dumped as its header, then its payload, which may be "No Data").
size_t DumpBytes(std::string_view dump) {
  constexpr std::string_view kNoData = "No Data";
  if (dump.size() >= kNoData.size() && dump.substr(dump.size() - kNoData.size()) == kNoData) {
    dump.remove_suffix(kNoData.size());
  }
  if (dump.size() % 3 != 0) Fail("a dump that is not \"HH \" pairs: " + std::string(dump));
  return dump.size() / 3;
}

void CheckDump(std::string_view text, std::string_view prefix, size_t limit) {
  if (text.substr(0, prefix.size()) != prefix) return;
  const size_t n = DumpBytes(text.substr(prefix.size()));
  if (n > limit) Fail(std::string(prefix) + "dump of " + std::to_string(n) + " bytes: " + std::string(text));
}

void CheckLog(const std::string& all) {
  if (all.empty()) Fail("an empty log file");
  size_t pos = 0;
  uint64_t last_stamp = 0;
  std::string last_text;
  while (pos < all.size()) {
    const size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) Fail("a log that does not end with CR LF");
    const std::string_view line(all.data() + pos, end - pos);
    if (line.size() < 12 || !IsDigits(line.substr(0, 10)) || line.substr(10, 2) != ": ") {
      Fail("a log line without its time stamp: " + std::string(line.substr(0, 80)));
    }
    const std::string_view text = line.substr(12);
    if (text.find('\r') != std::string_view::npos || text.find('\n') != std::string_view::npos) {
      Fail("a line break inside a log line");
    }
    const uint64_t stamp = std::stoull(std::string(line.substr(0, 10)));
    if (stamp < last_stamp) Fail("log time stamps out of order");
    last_stamp = stamp;
    CheckDump(text, "TxD: ", 2 + 255);
    // A frame read shows at most 2 + 255 bytes; bytes skipped to realign
    // after a frame cut short, at most 4096 on one line.
    CheckDump(text, "RxD: ", 4096);
    CheckDump(text, "TxD[KWP]: ", kSlotSize);
    CheckDump(text, "RxD[KWP]: ", kMaxMessageImage);
    last_text = std::string(text);
    pos = end + 2;
  }
  if (last_text != "Close COM5") Fail("the log does not end with the close: " + last_text);
}

void RunPass(const uint8_t* data, size_t size) {
  ExchangeInput input(data, size);
  const ExchangeOptions& opt = input.options();

  // The block is 16 MB: one for the process, its pass state reset here.
  static TScanBlock* const block = new TScanBlock();
  TScanBlock& b = *block;
  const bool unwritable = (opt.flags & kOptUnwritableLog) != 0;
  // A folder that does not exist cannot be written, even by root.
  b.ExeDir.Assign((unwritable ? (g_dir / "missing") : g_dir).string() + "/");
  b.PortName.Assign("COM5");
  b.AdapterOptions.Assign((opt.flags & kOptAdapterKind0) ? "kind=0" : "kind=1");
  WriteScanSettings(b);
  if (opt.flags & kOptAdapterTraffic) b.LogFlags |= lfAdapterTraffic;
  if (opt.flags & kOptNoKwpTraffic) b.LogFlags &= static_cast<uint16_t>(~lfKwpTraffic);
  if (opt.flags & kOptHostFlowControl) {
    b.FcBlockSize = opt.fc_block_size;
    b.FcSeparationTime = opt.fc_separation_time;
  }
  b.Control.store(ctlEnded);
  b.State.store(stIdle);
  b.OsError.store(0);
  b.ErrorKind.store(ekNone);
  b.MeterId.Assign("");
  b.RequestCount = 0;

  VirtualClock clock;
  FakeSerialPort port(clock);
  size_t writes = 0;
  port.on_write = [&](const std::vector<uint8_t>&) {
    ++writes;
    if ((opt.flags & kOptStopAtWrite) && writes == opt.stop_at_write) b.Control.store(ctlAlive);
    if ((opt.flags & kOptLineDrop) && writes == opt.drop_after_write) {
      port.FailStep(PortStep::Read, 5);   // EIO, as a hung-up tty reports
      port.FailStep(PortStep::Write, 5);
    }
    uint32_t delay = 0;
    for (Segment& s : input.NextReply()) {
      delay += s.delay_ms;
      port.Arrive(std::move(s.bytes), delay);
    }
  };

  TC1 worker(clock, [&port](const AdapterEnvironment& env) {
    return std::make_unique<FtdiModule>(env, std::make_unique<WatchedPort>(port));
  });
  worker.Block = &b;
  worker.WrapCanChannel = [&clock](CanChannel& adapter) -> std::unique_ptr<CanChannel> {
    return std::make_unique<WatchedChannel>(adapter, clock);
  };

  // The idle worker waits for the window in virtual time: the first wait
  // gets the Start button, the next (the pass is over) the window's close.
  bool started = false;
  bool ended = false;
  worker.IdleWait = [&](uint16_t) {
    clock.SleepMs(20);
    if (!started) {
      b.Control.store(ctlAlive | ctlStart);
      started = true;
    } else {
      ended = true;
      b.Control.store(ctlExit);
    }
  };
  worker.Execute();

  if (!ended) Fail("the worker ended before the pass did");
  if (b.Control.load() != ctlExit) Fail("the exit request was overwritten");
  if (port.is_open()) Fail("the port is still open after the pass");
  if (b.State.load() != stIdle) Fail("the worker is not idle after the pass");
  const int32_t kind = b.ErrorKind.load();
  if (kind < ekNone || kind > ekAdapterReset) Fail("ErrorKind " + std::to_string(kind));
  if (b.RequestCount > kRequestSlots) Fail("RequestCount " + std::to_string(b.RequestCount));
  for (uint16_t k = 0; k < b.RequestCount; ++k) {
    if (b.Requests[k].Length > kSlotSize) Fail("request slot length " + std::to_string(b.Requests[k].Length));
  }

  const fs::path log = g_dir / "070324_090502.log";
  std::error_code ec;
  if (unwritable) {
    if (b.LogSaveError.load() == 0) Fail("a log that could not be written left LogSaveError 0");
    if (fs::exists(log, ec)) Fail("a log file in the folder that was not to be written");
    return;
  }
  if (!fs::exists(log, ec)) Fail("no log file after the pass");
  std::ifstream in(log, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  in.close();
  fs::remove(log, ec);
  CheckLog(all.str());
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "quelbrix-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  quelbrix::fuzzing::g_dir = pattern;
  // The folder goes when the process ends normally; a crash leaves it for
  // inspection.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(quelbrix::fuzzing::g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelbrix::fuzzing::RunPass(data, size);
  return 0;
}
