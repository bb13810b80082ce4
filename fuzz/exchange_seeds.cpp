// Writes seeds for the exchange target: one whole pass of the worker
// against the simulator core (adapter and meter of a profile) in virtual
// time, with every reply the simulated adapter gave after each host write
// recorded in the target's input format.
//
// The host's side of the same pass makes a seed for the simulator target:
// each write with the time to the next.
//
// Usage: exchange_seeds CORPUS_DIR [--options HEX] PROFILE.json...
// Writes CORPUS_DIR/exchange/<profile name without .json>[-<options>] and
// CORPUS_DIR/sim_core/<profile name> (without options).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/ftdi_module.h"
#include "app/form1.h"
#include "exchange_input.h"
#include "platform/fake/virtual_clock.h"
#include "profile.h"
#include "simulation.h"
#include "worker/scan_block.h"
#include "worker/tc1.h"

namespace quelbrix::fuzzing {
namespace {

namespace fs = std::filesystem;
using sim::Micros;

// A serial port whose far end is the simulator: host writes go into it at
// the virtual time of the write, and a read runs it only as far as the read
// may wait, so it never gets ahead of the host.
class SimulatedPort final : public SerialPort {
 public:
  SimulatedPort(sim::Simulation& simulation, VirtualClock& clock)
      : sim_(simulation), clock_(clock), origin_(clock.TickMs()) {}

  bool Open(const std::string&) override { return true; }
  bool Purge(uint32_t) override {
    queue_.clear();
    return true;
  }
  bool SetEventMask(uint32_t) override { return true; }
  bool GetSettings(Dcb& d) override {
    d = dcb_;
    return true;
  }
  bool SetSettings(const Dcb& d) override {
    dcb_ = d;
    return true;
  }
  bool EscapeFunction(LineFunction) override { return true; }
  bool SetQueues(uint32_t, uint32_t) override { return true; }
  bool SetTimeouts(const CommTimeouts&) override { return true; }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override {
    got = 0;
    const uint32_t until = clock_.TickMs() + timeout_ms;
    while (queue_.empty()) {
      const auto due = sim_.NextDeadline();
      if (!due || Tick(*due) > until) {
        clock_.SetTick(until);
        return true;
      }
      sim_.Advance(*due);
      Deliver(Tick(*due));
    }
    const uint32_t at = queue_.front().first;
    if (static_cast<int32_t>(at - clock_.TickMs()) > 0) clock_.SetTick(at);
    while (got < size && !queue_.empty()) {
      buffer[got++] = queue_.front().second;
      queue_.pop_front();
    }
    return true;
  }
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override {
    // Whatever the previous reply left unread stays in that reply.
    replies_.emplace_back();
    reply_start_ = clock_.TickMs();
    last_chunk_ = reply_start_;
    host_writes_.emplace_back(clock_.TickMs(), std::vector<uint8_t>(buffer, buffer + size));
    sim_.HostBytes(std::span<const uint8_t>(buffer, size), Now());
    sim_.Advance(Now());
    Deliver(clock_.TickMs());
    written = size;
    return true;
  }
  void Close() override {}
  uint32_t LastError() const override { return 0; }

  const std::vector<std::vector<Segment>>& replies() const { return replies_; }
  // Every host write with its tick.
  const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& host_writes() const { return host_writes_; }

 private:
  Micros Now() const { return std::chrono::milliseconds(clock_.TickMs() - origin_); }
  uint32_t Tick(Micros at) const {
    return origin_ + static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at).count());
  }
  void Deliver(uint32_t at) {
    const sim::Bytes out = sim_.TakeHostOutput();
    if (out.empty()) return;
    for (uint8_t b : out) queue_.emplace_back(at, b);
    if (replies_.empty()) return;  // nothing is asked yet: it never reaches a reply
    replies_.back().push_back(Segment{at - last_chunk_, out});
    last_chunk_ = at;
  }

  sim::Simulation& sim_;
  VirtualClock& clock_;
  const uint32_t origin_;
  Dcb dcb_{};
  std::deque<std::pair<uint32_t, uint8_t>> queue_;
  std::vector<std::vector<Segment>> replies_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> host_writes_;
  uint32_t reply_start_ = 0;
  uint32_t last_chunk_ = 0;
};

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::printf("%s: %zu bytes\n", path.string().c_str(), bytes.size());
  return static_cast<bool>(file);
}

// `sim_out` empty: no simulator seed. `profile_index` is the profile's place
// in the sorted list the simulator target reads.
bool WriteSeeds(const fs::path& exchange_out, const fs::path& sim_out, uint8_t profile_index,
                const sim::Profile& profile, uint8_t options) {
  sim::Simulation simulation(profile, false, nullptr);
  VirtualClock clock;
  auto owned = std::make_unique<SimulatedPort>(simulation, clock);
  SimulatedPort& port = *owned;

  static TScanBlock* const block = new TScanBlock();
  TScanBlock& b = *block;
  const fs::path dir = fs::temp_directory_path() / "quelbrix-seeds";
  fs::create_directories(dir);
  b.ExeDir.Assign(dir.string() + "/");
  b.PortName.Assign("COM5");
  b.AdapterOptions.Assign((options & kOptAdapterKind0) ? "kind=0" : "kind=1");
  WriteScanSettings(b);
  if (options & kOptAdapterTraffic) b.LogFlags |= lfAdapterTraffic;
  b.Control.store(ctlEnded);

  // The module owns its port; the maker is called once, for the worker's life.
  auto held = std::make_shared<std::unique_ptr<SerialPort>>(std::move(owned));
  TC1 worker(clock, [held](const AdapterEnvironment& env) {
    return std::make_unique<FtdiModule>(env, std::move(*held));
  });
  worker.Block = &b;
  bool started = false;
  worker.IdleWait = [&](uint16_t) {
    clock.SleepMs(20);
    b.Control.store(started ? ctlExit : static_cast<uint16_t>(ctlAlive | ctlStart));
    started = true;
  };
  worker.Execute();
  fs::remove_all(dir);

  std::vector<uint8_t> seed{options};
  for (const auto& reply : port.replies()) AppendReply(seed, reply);
  bool ok = WriteFile(exchange_out, seed);
  if (sim_out.empty()) return ok;

  std::vector<uint8_t> host{profile_index};
  const auto& writes = port.host_writes();
  for (size_t i = 0; i < writes.size(); ++i) {
    const uint32_t next = i + 1 < writes.size() ? writes[i + 1].first : writes[i].first + 1000;
    host.push_back(DelayCode(next - writes[i].first));
    host.push_back(static_cast<uint8_t>(writes[i].second.size()));
    host.insert(host.end(), writes[i].second.begin(), writes[i].second.end());
  }
  return WriteFile(sim_out, host) && ok;
}

}  // namespace
}  // namespace quelbrix::fuzzing

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc < 3) {
    std::fprintf(stderr, "usage: exchange_seeds CORPUS_DIR [--options HEX] PROFILE.json...\n");
    return 2;
  }
  const fs::path out_dir = argv[1];
  fs::create_directories(out_dir / "exchange");
  fs::create_directories(out_dir / "sim_core");
  uint8_t options = 0;
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--options" && i + 1 < argc) {
      options = static_cast<uint8_t>(std::strtoul(argv[++i], nullptr, 16));
      continue;
    }
    const auto load = quelbrix::sim::LoadProfile(arg);
    if (!load.profile) {
      std::fprintf(stderr, "%s\n", load.error.c_str());
      status = 1;
      continue;
    }
    // The simulator target numbers the profiles of the folder in sorted order.
    std::vector<fs::path> siblings;
    for (const auto& entry : fs::directory_iterator(fs::path(arg).parent_path())) {
      if (entry.path().extension() == ".json") siblings.push_back(entry.path().filename());
    }
    std::sort(siblings.begin(), siblings.end());
    const auto index = static_cast<uint8_t>(
        std::find(siblings.begin(), siblings.end(), fs::path(arg).filename()) - siblings.begin());
    std::string name = fs::path(arg).stem().string();
    fs::path sim_out = out_dir / "sim_core" / name;
    if (options != 0) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%02x", options);
      name += suffix;
      sim_out.clear();
    }
    if (!quelbrix::fuzzing::WriteSeeds(out_dir / "exchange" / name, sim_out, index, *load.profile, options)) {
      status = 1;
    }
  }
  return status;
}
