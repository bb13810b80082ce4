// The real worker through the slcan adapter model against the simulator's
// slcan adapter on a pseudo-terminal: the same exchange with the meter as
// through the FTDI adapter, whatever the slcan firmware's manners.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/worker_rig.h"
#include "support/wait_and_count.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using e2e::WorkerE2eTest;
using testing_support::Count;

using Strings = std::vector<std::string>;

Strings KwpLines(const Strings& lines) {
  Strings out;
  for (const std::string& line : lines) {
    if (line.rfind("TxD[KWP]: ", 0) == 0 || line.rfind("RxD[KWP]: ", 0) == 0) out.push_back(line);
  }
  return out;
}

class SlcanE2eTest : public WorkerE2eTest {
 protected:
  // One scan of `profile` through the adapter model `type`; the log's
  // lines, the log folder emptied for the next.
  Strings Scan(const std::string& type, const std::string& profile) {
    StartSim(profile, type == "slcan" ? Strings{"--adapter", "slcan"} : Strings{});
    block_->Adapter.Assign(type);
    RunOneCycle();
    Strings lines = AllLogLines();
    sim_.reset();
    for (const auto& e : fs::directory_iterator(dir_ / "logs")) fs::remove(e.path());
    return lines;
  }
};

// The simulator's default meter, and the same meter behind each slcan
// firmware manner the simulator plays: the log's exchange with the meter is
// line for line the FTDI adapter's; only the port line names the line rate
// and the adapter.
TEST_F(SlcanE2eTest, TheSameExchangeAsThroughTheFtdiAdapter) {
  const Strings ftdi = Scan("ftdi", "default.json");
  const Strings ftdi_kwp = KwpLines(ftdi);
  ASSERT_EQ(ftdi_kwp.size(), 2u * (36 + 12));
  ASSERT_EQ(ftdi.front(), "Open ttyQ Baud=833333(833333) STMAX=1000 DEV=TRELDOX");

  for (const char* profile : {"default.json", "slcan-cr-ack.json", "fault-slcan-left-open.json",
                              "fault-slcan-timestamps.json"}) {
    SCOPED_TRACE(profile);
    const Strings lines = Scan("slcan", profile);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Open ttyQ Baud=115200(115200) STMAX=1000 DEV=SLCAN");
    EXPECT_EQ(lines[1], "CAN11 SPEED=500000 b/s");
    EXPECT_EQ(lines[2], "--- Start Init Adapter ---");
    EXPECT_EQ(lines[3], "--- End Init Adapter ---");
    EXPECT_EQ(KwpLines(lines), ftdi_kwp);
    EXPECT_EQ(lines.back(), "Close ttyQ");
    EXPECT_EQ(lines.size(), 4 + ftdi_kwp.size() + 1);
    EXPECT_EQ(block_->ErrorKind.load(), ekNone);
    EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  }
}

// The meter's own manners (pending, busy, late, lost or wrong frames, other
// control units on the bus) reach the scan through slcan exactly as through
// the FTDI adapter: the same exchange in the log, the same outcome.
TEST_F(SlcanE2eTest, TheMetersMannersAsThroughTheFtdiAdapter) {
  for (const char* profile : {"busy-bus.json", "fault-pending.json", "fault-busy.json", "fault-late-reply.json",
                              "fault-no-reply.json", "fault-wrong-sequence.json"}) {
    SCOPED_TRACE(profile);
    const Strings ftdi = KwpLines(Scan("ftdi", profile));
    const int32_t ftdi_kind = block_->ErrorKind.load();
    const Strings slcan = KwpLines(Scan("slcan", profile));
    ASSERT_FALSE(ftdi.empty());
    EXPECT_EQ(slcan, ftdi);
    EXPECT_EQ(block_->ErrorKind.load(), ftdi_kind);
  }
}

// An adapter that never answers: the set-up fails within its bound with its
// reason in the log, and the window shows the adapter absent.
TEST_F(SlcanE2eTest, ASilentAdapterIsAbsent) {
  const Strings lines = Scan("slcan", "fault-adapter-silent.json");
  EXPECT_EQ(block_->ErrorKind.load(), ekNoDevice);
  EXPECT_EQ(Count(lines, "SLCAN: no answer from the adapter"), 1u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 0u);
  EXPECT_EQ(lines.back(), "Close ttyQ");
}

// A frame the adapter refuses (BEL) in the middle of the scan: the adapter
// is set up again, the scan ends there with its error, and the next Start
// scans the meter whole.
TEST_F(SlcanE2eTest, ARefusedFrameEndsTheScanAndTheNextIsClean) {
  StartSim("fault-slcan-bel.json", {"--adapter", "slcan"});
  block_->Adapter.Assign("slcan");
  RunOneCycle();
  EXPECT_EQ(block_->ErrorKind.load(), ekAdapterReset);
  block_->Control.store(ctlAlive | ctlStart);
  ASSERT_TRUE(testing_support::WaitFor([&] { return block_->Control.load() == ctlAlive; }, std::chrono::seconds(90)));
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  const Strings lines = AllLogLines();
  // First pass: three requests (the fifth frame, the fourth request, is
  // refused), the set-up again; then the whole scan.
  EXPECT_EQ(Count(lines, "--- Start Init Adapter ---"), 3u);
  EXPECT_EQ(Count(lines, "--- End Init Adapter ---"), 3u);
  EXPECT_EQ(Count(lines, "Close ttyQ"), 2u);
  EXPECT_EQ(Count(lines, "TxD[KWP]: "), 3u + 36 + 12);
}

}  // namespace
}  // namespace quelbrix
