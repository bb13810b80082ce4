// The fault matrix: the real worker against every shipped simulator profile,
// and against the faults of the technician's machine (a log folder that
// cannot be written, a port another program holds, the window closed in
// each phase). For every row: the pass ends within its bound, the log says
// what happened, and the worker goes on: a second Start against a good
// meter runs a clean scan (or, when the window was closed, the worker ends).
// The slcan and ELM327 rows run both passes through that adapter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/worker_rig.h"
#include "platform/os.h"
#include "support/error_lines.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using testing_support::Count;
using testing_support::WaitFor;

enum class Twist {
  None,
  UnwritableLogFolder,  // the log folder's path runs through a file
  PortTaken,            // another program holds the port for a second, then lets go
  CloseWhileOpening,    // the window closes while the held port is retried
  CloseWhileInitialising,
  CloseDuringExchange,
  StopDuringExchange,  // Stop pressed 300 ms into the scan
  StopWhileOpening,    // Stop pressed 300 ms into the opening (an adapter's reset)
};

struct Row {
  const char* name;
  const char* profile;
  Twist twist;
  bool complete;  // phase 2 ran to its closing 10 81
  int32_t error_kind;
  std::vector<std::pair<std::string, size_t>> lines;  // log lines by their start (CP1251), and how many
  const std::vector<std::string>* reads;  // the read table expected, if any
  std::vector<std::string> run;           // consecutive log lines, each given by its start
  const char* meter_id;  // what the window shows afterwards
  int bound_s;           // the pass (or the worker, when closed) ends within this
  std::string adapter = "ftdi";  // both passes go through it
};

// A row through the slcan adapter or the ELM327.
Row Slcan(Row r) {
  r.adapter = "slcan";
  return r;
}
Row Elm327(Row r) {
  r.adapter = "elm327";
  return r;
}

// The simulator's arguments that play `adapter` in front of the meter.
std::vector<std::string> SimAdapter(const std::string& adapter) {
  if (adapter == "ftdi") return {};
  return {"--adapter", adapter};
}

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The meter of default.json, and the smaller one of the older fault profiles.
const std::vector<std::string> kDefaultReads = {"21 01 ", "21 02 ", "21 05 ", "21 10 ", "21 1F ", "21 81 ",
                                                "21 82 ", "21 83 ", "21 90 ", "21 F0 ", "21 FE ", "10 81 "};
const std::vector<std::string> kSmallReads = {"21 01 ", "21 81 ", "21 82 ", "21 83 ", "10 81 "};
constexpr const char* kId = "XXXXX-12ABC";
const std::string kNoData = "RxD[KWP]: No Data";
const std::string kSessionEnd = "RxD[KWP]: 00 00 07 63 50 81 ";
const std::string kVinRead = "TxD[KWP]: 00 00 07 43 21 81 ";

// 31 00's lines in fault-pending-forever.json: the request, 31 pending
// replies (the 31st ends the wait), and its outcome.
std::vector<std::string> PendingForeverRun() {
  std::vector<std::string> run = {"TxD[KWP]: 00 00 07 43 31 00 "};
  run.insert(run.end(), 31, "RxD[KWP]: 00 00 07 63 7F 31 78 ");
  run.push_back(kNoData);
  return run;
}

class FaultMatrix : public e2e::WorkerE2eTest, public ::testing::WithParamInterface<Row> {
 protected:
  // The phase-2 requests of a pass: the TxD lines after the last probe
  // (30 E0), a repeated request once.
  static std::vector<std::string> Reads(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool phase2 = false;
    for (const std::string& l : lines) {
      if (l.rfind("TxD[KWP]: ", 0) != 0) continue;
      const std::string request = l.substr(22);
      if (phase2 && (out.empty() || out.back() != request)) out.push_back(request);
      if (request == "30 E0 ") phase2 = true;
    }
    return out;
  }
  // The saved lines once the pass's save is on disk (the start bit clears
  // before it): they end with the port's closing line and stay as they are.
  std::vector<std::string> SavedLines() {
    std::vector<std::string> last;
    int quiet = 0;
    WaitFor(
        [&] {
          auto now = LogLinesIn(dir_ / "logs");
          quiet = (now == last && !now.empty() && now.back() == "Close ttyQ") ? quiet + 1 : 0;
          last = std::move(now);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return quiet >= 4;
        },
        std::chrono::seconds(10));
    return last;
  }
  int Hold() {
    const int fd = open((dir_ / "dev" / "ttyQ").c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    return fd;
  }
};

TEST_P(FaultMatrix, EndsInTimeSaysWhyAndTheWorkerGoesOn) {
  const Row& r = GetParam();
  const fs::path blocker = dir_ / "not-a-folder";
  if (r.twist == Twist::UnwritableLogFolder) {
    std::ofstream(blocker) << "a file where the log folder should be";
    block_->ExeDir.Assign((blocker / "logs").string() + "/");
  }
  block_->Adapter.Assign(r.adapter);
  StartSim(r.profile, SimAdapter(r.adapter));
  int holder = -1;
  if (r.twist == Twist::PortTaken || r.twist == Twist::CloseWhileOpening) holder = Hold();
  StartWorker();

  const auto start = std::chrono::steady_clock::now();
  block_->Control.store(ctlAlive | ctlStart);
  const auto bound = std::chrono::seconds(r.bound_s);
  switch (r.twist) {
    case Twist::PortTaken:
      ASSERT_TRUE(WaitFor([&] { return block_->OsError.load() == static_cast<uint32_t>(EBUSY); }, bound));
      std::this_thread::sleep_for(std::chrono::milliseconds(700));  // a few retries
      close(holder);
      break;
    case Twist::CloseWhileOpening:
      ASSERT_TRUE(WaitFor([&] { return block_->OsError.load() == static_cast<uint32_t>(EBUSY); }, bound));
      block_->Control.store(ctlExit);
      break;
    case Twist::CloseWhileInitialising:
      ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stAdapterInit; }, bound));
      block_->Control.store(ctlExit);
      break;
    case Twist::CloseDuringExchange:
      ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stExchange; }, bound));
      block_->Control.store(ctlExit);
      break;
    case Twist::StopDuringExchange:
      ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stExchange; }, bound));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      block_->Control.store(ctlAlive);  // what Stop stores
      break;
    case Twist::StopWhileOpening:
      ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stOpening; }, bound));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      block_->Control.store(ctlAlive);
      break;
    default:
      break;
  }
  const bool closed = r.twist == Twist::CloseWhileOpening || r.twist == Twist::CloseWhileInitialising ||
                      r.twist == Twist::CloseDuringExchange;
  if (closed) {
    // The worker finishes the pass it is in, saves, and ends.
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlEnded; }, bound)) << "the worker hangs";
    if (holder >= 0) close(holder);
  } else if (r.twist == Twist::StopDuringExchange || r.twist == Twist::StopWhileOpening) {
    // The start bit is clear already: the pass is over once the port is closed.
    ASSERT_TRUE(WaitFor([&] { return block_->State.load() == stIdle; }, bound)) << "the pass hangs";
  } else {
    ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, bound)) << "the pass hangs";
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LE(took, r.bound_s);

  // What the first pass (or passes, while the port was held) left.
  std::vector<std::string> lines;
  if (r.twist == Twist::UnwritableLogFolder) {
    EXPECT_TRUE(WaitFor([&] { return block_->LogSaveError.load() != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(block_->LogSaveError.load(), static_cast<uint32_t>(ENOTDIR));  // the window says so
    EXPECT_EQ(block_->OsError.load(), 0u);  // no port failure
    EXPECT_FALSE(fs::exists(blocker / "logs"));
  } else {
    lines = closed ? LogLinesIn(dir_ / "logs") : SavedLines();
    ASSERT_FALSE(lines.empty()) << "no log saved";
    EXPECT_EQ(lines.back(), "Close ttyQ");
    for (const auto& [start_of_line, count] : r.lines) {
      EXPECT_EQ(Count(lines, start_of_line), count) << start_of_line;
    }
    EXPECT_EQ(Count(lines, "TxD[KWP]: 00 00 07 43 10 81 ") == 1, r.complete);
    if (!r.run.empty()) {
      const auto at = std::search(lines.begin(), lines.end(), r.run.begin(), r.run.end(),
                                  [](const std::string& line, const std::string& start) { return line.rfind(start, 0) == 0; });
      EXPECT_NE(at, lines.end()) << "not in the log in this order: " << r.run.front() << " ...";
    }
    if (r.reads != nullptr) {
      EXPECT_EQ(Reads(lines), *r.reads);
    }
  }
  EXPECT_EQ(block_->ErrorKind.load(), r.error_kind);
  EXPECT_EQ(block_->MeterId.Str(), r.meter_id);
  if (closed) return;

  // The worker goes on polling: a second Start against a good meter (and a
  // log folder that can be written) runs a clean scan.
  if (r.twist == Twist::UnwritableLogFolder) {
    fs::remove(blocker);
    fs::create_directories(blocker / "logs");
  }
  sim_.reset();
  StartSim("default.json", SimAdapter(r.adapter));
  const size_t before = lines.size();
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(30)));
  const fs::path logs = r.twist == Twist::UnwritableLogFolder ? blocker / "logs" : dir_ / "logs";
  const auto all = AllLogLines(logs);
  ASSERT_GT(all.size(), before);
  const std::vector<std::string> second(all.begin() + static_cast<long>(before), all.end());
  EXPECT_EQ(Count(second, "--- End Init Adapter ---"), 1u);
  EXPECT_EQ(Count(second, kSessionEnd), 1u);
  EXPECT_EQ(Reads(second), kDefaultReads);
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  EXPECT_EQ(block_->OsError.load(), 0u);
  EXPECT_EQ(block_->MeterId.Str(), kId);
}

const char* kDeviceMissing = testing_support::kDeviceMissingLine;
const char* kEcuSilent = testing_support::kEcuSilentLine;

INSTANTIATE_TEST_SUITE_P(
    Profiles, FaultMatrix,
    ::testing::Values(
        Row{"Default", "default.json", Twist::None, true, ekNone, {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {},
            kId, 15},
        Row{"BusyBus", "busy-bus.json", Twist::None, true, ekNone, {{kNoData, 0}, {kSessionEnd, 1}}, &kSmallReads, {},
            kId, 15},
        Row{"AdapterSilent", "fault-adapter-silent.json", Twist::None, false, ekNoDevice,
            {{"--- End Init Adapter ---", 0}, {"TxD[KWP]: ", 0}, {kDeviceMissing, 1}, {"Open ttyQ", 1}}, nullptr, {}, "",
            15},
        // Without the bit timing's echo the adapter's rate is unknown: no scan.
        Row{"BitTimingNotEchoed", "fault-no-echo.json", Twist::None, false, ekNoDevice,
            {{"--- End Init Adapter ---", 0}, {"TxD[KWP]: ", 0}, {kDeviceMissing, 1}}, nullptr, {}, "", 15},
        Row{"MeterSilent", "fault-meter-silent.json", Twist::None, true, ekNoEcu,
            {{kNoData, 37}, {"TxD[KWP]: ", 37}, {kEcuSilent, 1}}, nullptr, {}, "", 30},
        // 21 83 gets no reply, in both phases.
        Row{"NoReply", "fault-no-reply.json", Twist::None, true, ekNone, {{kNoData, 2}, {kSessionEnd, 1}},
            &kSmallReads, {}, "", 15},
        // Its segmented replies (0x81 and the identification) are abandoned at
        // their first consecutive frame, in both phases.
        Row{"WrongSequence", "fault-wrong-sequence.json", Twist::None, true, ekNone,
            {{kNoData, 4}, {kSessionEnd, 1}}, &kSmallReads, {}, "", 15},
        // These two touch only segmented requests, which the scan never sends.
        Row{"FlowControlWait", "fault-fc-wait.json", Twist::None, true, ekNone, {{kNoData, 0}}, &kSmallReads, {}, kId,
            15},
        Row{"FlowControlOverflow", "fault-fc-overflow.json", Twist::None, true, ekNone, {{kNoData, 0}},
            &kSmallReads, {}, kId, 15},
        // Bytes that are no frame, behind every third adapter frame: those
        // behind the bit timing's echo swallow the filter's echo, and the
        // adapter cannot be set up.
        Row{"Garbage", "fault-garbage.json", Twist::None, false, ekNoDevice,
            {{"--- End Init Adapter ---", 0}, {"TxD[KWP]: ", 0}, {kDeviceMissing, 1}}, nullptr, {}, "", 15},
        // The line drops after the reply to 10 C0: the next frame is not taken,
        // and the re-initialisation finds no adapter.
        Row{"LineDrop", "fault-line-drop.json", Twist::None, false, ekNoDevice,
            {{"--- End Init Adapter ---", 1}, {"--- Start Init Adapter ---", 2}, {kDeviceMissing, 1}}, nullptr, {}, "",
            15},
        // Three pending replies before the identification, in both phases.
        Row{"ResponsePending", "fault-pending.json", Twist::None, true, ekNone,
            {{"RxD[KWP]: 00 00 07 63 7F 21 78 ", 6}, {kNoData, 0}}, &kDefaultReads,
            {"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ",
             "RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: 00 00 07 63 61 83 "},
            kId, 15},
        // 31 pending replies, then 31 00 counts as unanswered and the scan goes on.
        // (A pending reply the meter had on its way when 31 20 went out may
        // follow in 31 20's wait on a slow machine: only 31 00's lines are
        // counted.)
        Row{"ResponsePendingForever", "fault-pending-forever.json", Twist::None, true, ekNone,
            {{kNoData, 1}, {kSessionEnd, 1}}, &kDefaultReads, PendingForeverRun(), kId, 15},
        // 21 00 is busy twice: sent three times.
        Row{"BusyRepeat", "fault-busy.json", Twist::None, true, ekNone,
            {{"TxD[KWP]: 00 00 07 43 21 00 ", 3}, {"RxD[KWP]: 00 00 07 63 7F 21 21 ", 2}, {kNoData, 0}},
            &kDefaultReads,
            {"TxD[KWP]: 00 00 07 43 21 00 ", "RxD[KWP]: 00 00 07 63 7F 21 21 ", "TxD[KWP]: 00 00 07 43 21 00 ",
             "RxD[KWP]: 00 00 07 63 7F 21 21 ", "TxD[KWP]: 00 00 07 43 21 00 ", "RxD[KWP]: 00 00 07 63 61 00 "},
            kId, 15},
        // 21 80's answer comes in 21 A0's wait: logged and decoded there.
        Row{"LateReply", "fault-late-reply.json", Twist::None, true, ekNone,
            {{kNoData, 1}, {"RxD[KWP]: 00 00 07 63 61 80 ", 1}, {kSessionEnd, 1}}, &kDefaultReads,
            {"TxD[KWP]: 00 00 07 43 21 80 ", kNoData, "TxD[KWP]: 00 00 07 43 21 A0 ", "RxD[KWP]: 00 00 07 63 61 80 ",
             "RxD[KWP]: 00 00 07 63 61 A0 "},
            kId, 15},
        Row{"EchoAfterReply", "fault-echo-after-reply.json", Twist::None, true, ekNone,
            {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15},
        // The reply cut by the gap (to 3B 00) is lost, nothing else.
        Row{"GapInAFrame", "fault-gap.json", Twist::None, true, ekNone, {{kNoData, 1}, {kSessionEnd, 1}},
            &kDefaultReads, {}, kId, 15},
        Row{"UnwritableLogFolder", "default.json", Twist::UnwritableLogFolder, true, ekNone, {}, nullptr, {}, kId, 15},
        Row{"PortTakenThenReleased", "default.json", Twist::PortTaken, true, ekNone,
            {{"Open ttyQ", 1}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15},
        Row{"ClosedWhileOpening", "default.json", Twist::CloseWhileOpening, false, ekNone, {{"Open ttyQ", 0}},
            nullptr, {}, "", 10},
        Row{"ClosedWhileInitialising", "fault-no-echo.json", Twist::CloseWhileInitialising, false, ekNone,
            {{"--- Start Init Adapter ---", 1}, {"--- End Init Adapter ---", 0}, {"TxD[KWP]: ", 0}}, nullptr, {}, "", 10},
        // 10 C0 and 21 81 get their reply's first frame every 300 ms, never
        // the rest: each wait ends 1000 ms after the first of them (N_Cr for
        // each of the two consecutive frames announced), as No Data.
        Row{"FirstFrameFlood", "fault-first-frame-flood.json", Twist::None, true, ekNone,
            {{kNoData, 3}, {kVinRead, 2}, {kSessionEnd, 1}}, &kDefaultReads,
            {"TxD[KWP]: 00 00 07 43 10 C0 ", kNoData, kVinRead, kNoData}, kId, 15},
        // Stop during the flood on 10 C0: the scan ends with that wait.
        Row{"FirstFrameFloodStopped", "fault-first-frame-flood.json", Twist::StopDuringExchange, false, ekNone,
            {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4},
        // The window closed during the flood on 10 C0: the scan ends with
        // that wait, the log is saved and the worker ends.
        Row{"ClosedDuringExchange", "fault-first-frame-flood.json", Twist::CloseDuringExchange, false, ekNone,
            {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4},

        // --- through the slcan adapter: ISO 15765-2 is the host's, as with
        // our adapter, so the meter's faults end as in the rows above. (A
        // silent meter is the ELM327's row only: 19 s, and nothing in it
        // the slcan adapter does differently.)
        // Left open at 500 kbit/s by an earlier run, time stamps left on by
        // an earlier program: a whole scan all the same.
        Slcan({"SlcanLeftOpen", "fault-slcan-left-open.json", Twist::None, true, ekNone,
               {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        Slcan({"SlcanTimestamps", "fault-slcan-timestamps.json", Twist::None, true, ekNone,
               {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        // The fifth frame (the fourth request) refused: the adapter is set up
        // again and the pass ends there.
        Slcan({"SlcanRefusedFrame", "fault-slcan-bel.json", Twist::None, false, ekAdapterReset,
               {{"--- Start Init Adapter ---", 2}, {"--- End Init Adapter ---", 2}, {"TxD[KWP]: ", 3}}, nullptr, {},
               "", 15}),
        // Reads everything, answers nothing: no version, no acknowledgement.
        Slcan({"SlcanAdapterSilent", "fault-adapter-silent.json", Twist::None, false, ekNoDevice,
               {{"SLCAN: no answer from the adapter", 1}, {"--- End Init Adapter ---", 0}, {"TxD[KWP]: ", 0},
                {kDeviceMissing, 1}},
               nullptr, {}, "", 15}),
        Slcan({"SlcanResponsePending", "fault-pending.json", Twist::None, true, ekNone,
               {{"RxD[KWP]: 00 00 07 63 7F 21 78 ", 6}, {kNoData, 0}}, &kDefaultReads, {}, kId, 15}),
        Slcan({"SlcanBusyRepeat", "fault-busy.json", Twist::None, true, ekNone,
               {{"TxD[KWP]: 00 00 07 43 21 00 ", 3}, {"RxD[KWP]: 00 00 07 63 7F 21 21 ", 2}, {kNoData, 0}},
               &kDefaultReads, {}, kId, 15}),
        Slcan({"SlcanFirstFrameFlood", "fault-first-frame-flood.json", Twist::None, true, ekNone,
               {{kNoData, 3}, {kVinRead, 2}, {kSessionEnd, 1}}, &kDefaultReads,
               {"TxD[KWP]: 00 00 07 43 10 C0 ", kNoData, kVinRead, kNoData}, kId, 15}),
        // Stop, and the window closed, during the flood on 10 C0.
        Slcan({"SlcanStoppedDuringExchange", "fault-first-frame-flood.json", Twist::StopDuringExchange, false,
               ekNone, {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4}),
        Slcan({"SlcanClosedDuringExchange", "fault-first-frame-flood.json", Twist::CloseDuringExchange, false,
               ekNone, {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4}),

        // --- through the ELM327: the interface does ISO 15765-2 itself.
        // A clone without ATCRA (the filter set through ATCF and ATCM), and
        // one that ignores every other ATZ: a whole scan all the same.
        Elm327({"Elm327NoReceiveAddress", "fault-elm-no-cra.json", Twist::None, true, ekNone,
                {{"ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF", 1}, {kNoData, 0},
                 {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327DoubleReset", "fault-elm-double-atz.json", Twist::None, true, ekNone,
                {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        // No bus: every request (the 36 probes and 10 81) gets CAN ERROR.
        Elm327({"Elm327CanError", "fault-elm-can-error.json", Twist::None, true, ekElmCanError,
                {{"ELM327: CAN ERROR", 37}, {kNoData, 37}, {"TxD[KWP]: ", 37}}, nullptr, {}, "", 15}),
        // The identification overflows the interface, in both phases: that
        // reply is lost, the rest read.
        Elm327({"Elm327BufferFull", "fault-elm-buffer-full.json", Twist::None, true, ekElmBufferFull,
                {{"ELM327: BUFFER FULL", 3},
                 {"ELM327: BUFFER FULL: the request goes again with a separation time of 10 ms", 1},
                 {kSessionEnd, 1}},
                &kDefaultReads, {}, "", 15}),
        // The interfaces owners have: each reads the whole default meter.
        // A v1.0-like clone: no ATAT, no ATCRA, no flow-control commands,
        // no count digit; the host sends the flow control itself.
        Elm327({"Elm327CloneV10", "fault-elm-clone-v10.json", Twist::None, true, ekNone,
                {{"ELM327: ATFCSH743 refused (?)", 1}, {"ELM327: ? to 0210C000000000001", 1}, {kNoData, 0},
                 {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327FasterLineRefused", "fault-elm-brd-refused.json", Twist::None, true, ekNone,
                {{"Open ttyQ Baud=38400(38400) STMAX=1000 DEV=ELM327 v1.5", 1}, {"ELM327: ATBRD08 refused", 1},
                 {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327SlowReset", "fault-elm-slow-reset.json", Twist::None, true, ekNone,
                {{"Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327ExtraPrompt", "fault-elm-extra-prompt.json", Twist::None, true, ekNone,
                {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327NoBanner", "fault-elm-no-banner.json", Twist::None, true, ekNone,
                {{"Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327HeadersIgnored", "fault-elm-headers-ignored.json", Twist::None, true, ekNone,
                {{"ELM327: the interface sends replies without headers", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327PromptAfterPending", "fault-elm-pending-prompt.json", Twist::None, true, ekNone,
                {{"RxD[KWP]: 00 00 07 63 7F 21 78 ", 2}, {kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads,
                {"TxD[KWP]: 00 00 07 43 21 01 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ",
                 "RxD[KWP]: 00 00 07 63 61 01 "},
                kId, 15}),
        Elm327({"Elm327CountDigitIgnored", "fault-elm-count-ignored.json", Twist::None, true, ekNone,
                {{kNoData, 0}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327NoCountDigit", "fault-elm-no-count-digit.json", Twist::None, true, ekNone,
                {{"ELM327: ? to 10C01: the interface takes no reply count", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327BufferFullCuredBySeparation", "fault-elm-buffer-full-st.json", Twist::None, true, ekNone,
                {{"ELM327: BUFFER FULL: the request goes again", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        // 21 80's reply at 505 ms: past the scan's wait, logged and decoded
        // after the next request as through our adapter.
        Elm327({"Elm327LateReply", "fault-elm-late-reply.json", Twist::None, true, ekNone,
                {{kNoData, 1}, {kSessionEnd, 1}}, nullptr,
                {"TxD[KWP]: 00 00 07 43 21 80 ", kNoData, "TxD[KWP]: 00 00 07 43 21 A0 ",
                 "RxD[KWP]: 00 00 07 63 61 80 E0 01 00 00 "},
                kId, 15}),
        // A second prompt after every answer: each waited for.
        Elm327({"Elm327PromptTwice", "fault-elm-prompt-twice-late.json", Twist::None, true, ekNone,
                {{"ELM327: the interface sends a second prompt after its answers", 1}, {kNoData, 0},
                 {kSessionEnd, 1}},
                &kDefaultReads, {}, kId, 15}),
        // Monitoring on a busy bus through a clone that shows every frame:
        // the others' passed over, the meter's final reply read.
        Elm327({"Elm327BusyBusMonitoring", "fault-elm-busy-bus-monitor.json", Twist::None, true, ekNone,
                {{"ELM327: frames of other identifiers are passed over", 1},
                 {"ELM327: a line that is no frame of 763's is passed over", 1}, {kNoData, 0}, {kSessionEnd, 1}},
                &kDefaultReads,
                {"RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: 00 00 07 63 61 01 "}, kId, 15}),
        // Lines cut short: those replies are lost, never guessed.
        Elm327({"Elm327LinesCutShort", "fault-elm-cut-head.json", Twist::None, true, ekNone,
                {{"ELM327: a line that is no frame of 763's is passed over", 1}, {kSessionEnd, 1}}, nullptr, {}, "",
                40}),
        // 21 82's reply 700 ms late: counted in 21 83's digit, and 21 83's
        // segmented reply comes whole.
        Elm327({"Elm327LateBeforeSegmented", "fault-elm-late-segmented.json", Twist::None, true, ekNone,
                {{kNoData, 2}, {kSessionEnd, 1}}, &kDefaultReads,
                {"TxD[KWP]: 00 00 07 43 21 82 ", kNoData, "TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 82 ",
                 "RxD[KWP]: 00 00 07 63 61 83 "},
                kId, 15}),
        // AT MA answered by a prompt alone: asked once, the pass goes on.
        Elm327({"Elm327MonitorRefused", "fault-elm-ma-prompt.json", Twist::None, true, ekNone,
                {{"ELM327: ATMA answered by a prompt alone", 1}, {kSessionEnd, 1}}, &kDefaultReads, {}, kId, 15}),
        // No answer at 38400 baud (two resets), nor at 115200 or 500000.
        Elm327({"Elm327AdapterSilent", "fault-adapter-silent.json", Twist::None, false, ekNoDevice,
                {{"ELM327: no answer to ATZ at 38400, 115200 or 500000 baud", 1}, {"--- End Init Adapter ---", 0},
                 {"TxD[KWP]: ", 0}, {kDeviceMissing, 1}},
                nullptr, {}, "", 15}),
        // Stop while the silent interface is reset: the opening ends at once,
        // nothing is brought up, and no adapter fault is reported.
        Elm327({"Elm327StoppedWhileOpening", "fault-adapter-silent.json", Twist::StopWhileOpening, false, ekNone,
                {{"--- Start Init Adapter ---", 0}, {"TxD[KWP]: ", 0}, {kDeviceMissing, 0}}, nullptr, {}, "", 2}),
        // NO DATA to every request.
        Elm327({"Elm327MeterSilent", "fault-meter-silent.json", Twist::None, true, ekNoEcu,
                {{kNoData, 37}, {"TxD[KWP]: ", 37}, {kEcuSilent, 1}}, nullptr, {}, "", 30}),
        Elm327({"Elm327ResponsePending", "fault-pending.json", Twist::None, true, ekNone,
                {{"RxD[KWP]: 00 00 07 63 7F 21 78 ", 6}, {kNoData, 0}}, &kDefaultReads, {}, kId, 15}),
        Elm327({"Elm327BusyRepeat", "fault-busy.json", Twist::None, true, ekNone,
                {{"TxD[KWP]: 00 00 07 43 21 00 ", 3}, {"RxD[KWP]: 00 00 07 63 7F 21 21 ", 2}, {kNoData, 0}},
                &kDefaultReads, {}, kId, 15}),
        // The interface shows each first frame as it comes and sends its flow
        // control, which brings nothing: each wait ends 1000 ms after the
        // first of them, the interface's open answer is broken off before
        // the next request.
        Elm327({"Elm327FirstFrameFlood", "fault-first-frame-flood.json", Twist::None, true, ekNone,
                {{kNoData, 3}, {kVinRead, 2}, {kSessionEnd, 1}}, &kDefaultReads,
                {"TxD[KWP]: 00 00 07 43 10 C0 ", kNoData, kVinRead, kNoData}, kId, 15}),
        // Stop, and the window closed, during the flood on 10 C0.
        Elm327({"Elm327StoppedDuringExchange", "fault-first-frame-flood.json", Twist::StopDuringExchange, false,
                ekNone, {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4}),
        Elm327({"Elm327ClosedDuringExchange", "fault-first-frame-flood.json", Twist::CloseDuringExchange, false,
                ekNone, {{kVinRead, 0}, {"--- End Init Adapter ---", 1}}, nullptr, {}, "", 4})),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quelbrix
