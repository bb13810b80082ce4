// The real worker through the ELM327 module against the simulator's ELM327
// on a pseudo-terminal: the scan's lines are those the FTDI adapter gives
// for the same meter; the interface's clone faults end as they should.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error_kind.h"
#include "e2e/worker_rig.h"
#include "support/wait_and_count.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using e2e::WorkerE2eTest;
using testing_support::Count;

std::vector<std::string> KwpLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.rfind("TxD[KWP]: ", 0) == 0 || line.rfind("RxD[KWP]: ", 0) == 0) out.push_back(line);
  }
  return out;
}

class Elm327E2eTest : public WorkerE2eTest {
 protected:
  // One pass of a fresh worker through the ELM327 against `profile`; the
  // lines of its log.
  std::vector<std::string> ScanThroughElm327(const std::string& profile) {
    block_->Adapter.Assign("elm327");
    StartSim(profile, {"--adapter", "elm327"});
    RunOneCycle();
    return AllLogLines();
  }
  // Whether a line starts with `text`.
  bool Has(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(text, 0) == 0; });
  }
  // Our adapter's KWP lines for `profile`, the simulator stopped after it
  // and the logs cleared for the next pass.
  std::vector<std::string> FtdiLines(const std::string& profile) {
    StartSim(profile);
    RunOneCycle();
    std::vector<std::string> ftdi = KwpLines(AllLogLines());
    sim_.reset();
    for (const auto& file : fs::directory_iterator(dir_ / "logs")) fs::remove(file.path());
    return ftdi;
  }
};

TEST_F(Elm327E2eTest, FullScanGivesTheSameKwpLinesAsTheFtdiAdapter) {
  StartSim("default.json");
  RunOneCycle();
  const std::vector<std::string> ftdi = KwpLines(AllLogLines());
  ASSERT_GE(ftdi.size(), 2u * 36);
  sim_.reset();
  for (const auto& file : fs::directory_iterator(dir_ / "logs")) fs::remove(file.path());

  const std::vector<std::string> lines = ScanThroughElm327("default.json");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5");
  EXPECT_EQ(lines[1], "CAN11 SPEED=500000 b/s");
  EXPECT_EQ(lines[2], "ELM327: line moved to 500000 baud (ATBRD08)");
  EXPECT_EQ(lines[3], "--- Start Init Adapter ---");
  EXPECT_EQ(lines[4], "--- End Init Adapter ---");
  EXPECT_EQ(KwpLines(lines), ftdi);
  EXPECT_EQ(lines.back(), "Close ttyQ");
  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  EXPECT_EQ(LogFileCount(), 1u);
}

// Response pending: the interface waits on for the final reply, and the
// scan logs both as through the FTDI adapter.
TEST_F(Elm327E2eTest, PendingRepliesAsThroughTheFtdiAdapter) {
  StartSim("fault-pending.json");
  RunOneCycle();
  const std::vector<std::string> ftdi = KwpLines(AllLogLines());
  ASSERT_GE(Count(ftdi, "RxD[KWP]: 00 00 07 63 7F 31 78 ") + Count(ftdi, "RxD[KWP]: 00 00 07 63 7F 21 78 "), 1u);
  sim_.reset();
  for (const auto& file : fs::directory_iterator(dir_ / "logs")) fs::remove(file.path());
  EXPECT_EQ(KwpLines(ScanThroughElm327("fault-pending.json")), ftdi);
}

// The interfaces owners have, each with the default meter (or the late and
// the pending one): the scan's lines are those of our adapter for the same
// profile, and what the interface lacks is said in the log.
struct InterfaceCase {
  const char* name;
  const char* profile;
  const char* note;  // a line the ELM327's log must hold, empty for none
};

class Elm327Interfaces : public Elm327E2eTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(Elm327Interfaces, ScanGivesTheFtdiAdaptersLines) {
  const InterfaceCase& c = GetParam();
  StartSim(c.profile);
  RunOneCycle();
  const std::vector<std::string> ftdi = KwpLines(AllLogLines());
  ASSERT_GE(ftdi.size(), 2u * 36);
  sim_.reset();
  for (const auto& file : fs::directory_iterator(dir_ / "logs")) fs::remove(file.path());

  const std::vector<std::string> lines = ScanThroughElm327(c.profile);
  EXPECT_EQ(KwpLines(lines), ftdi);
  if (*c.note != '\0') {
    EXPECT_TRUE(Has(lines, c.note)) << c.note;
  }
  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Elm327Interfaces,
    ::testing::Values(
        InterfaceCase{"SlowReset", "fault-elm-slow-reset.json", "Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5"},
        InterfaceCase{"ExtraPrompt", "fault-elm-extra-prompt.json", ""},
        InterfaceCase{"NoBanner", "fault-elm-no-banner.json", "Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5"},
        InterfaceCase{"HeadersIgnored", "fault-elm-headers-ignored.json",
                      "ELM327: the interface sends replies without headers; they are read so, and the frame log lacks "
                      "them"},
        InterfaceCase{"PromptAfterPending", "fault-elm-pending-prompt.json", ""},
        InterfaceCase{"CountDigitIgnored", "fault-elm-count-ignored.json",
                      "ELM327: the interface does not prompt once the replies asked for are in; its answers are "
                      "broken off from now on"},
        // ... and one that finishes its time-out (ATST, 512 ms) before it
        // stops: waited for, about half a second a request.
        InterfaceCase{"CountDigitIgnoredTimeOutWaited", "fault-elm-count-ignored-st.json", ""},
        InterfaceCase{"NoCountDigit", "fault-elm-no-count-digit.json",
                      "ELM327: ? to 10C01: the interface takes no reply count; requests go without it"},
        InterfaceCase{"BufferFullCuredBySeparation", "fault-elm-buffer-full-st.json",
                      "ELM327: BUFFER FULL: the request goes again with a separation time of 10 ms"},
        InterfaceCase{"LateReply", "fault-elm-late-reply.json", ""},
        InterfaceCase{"FasterLineRefused", "fault-elm-brd-refused.json",
                      "ELM327: ATBRD08 refused: the line stays at 38400 baud"},
        InterfaceCase{"CloneV10", "fault-elm-clone-v10.json",
                      "ELM327: ATFCSH743 refused (?): this interface cannot set the flow control's header; the host "
                      "sends the flow control itself (ATCAF0)"},
        // A second prompt after every answer, 3 ms and 30 ms after the first:
        // waited for, so that every answer stays with its command.
        InterfaceCase{"PromptTwice", "fault-elm-prompt-twice.json",
                      "ELM327: the interface sends a second prompt after its answers; each is waited for before the "
                      "next command"},
        InterfaceCase{"PromptTwiceLate", "fault-elm-prompt-twice-late.json",
                      "ELM327: the interface sends a second prompt after its answers; each is waited for before the "
                      "next command"},
        // Monitoring (after a reply pending the interface counted) on a
        // busy bus through a clone that shows every sender's frames and
        // fragments: only the meter's frames are read.
        InterfaceCase{"BusyBusMonitoring", "fault-elm-busy-bus-monitor.json",
                      "ELM327: frames of other identifiers are passed over, the first: "},
        // A genuine interface and a meter that answers late, says it is
        // busy or that the reply is pending: the late reply, owed when the
        // next request goes, is counted in that request's digit, so the
        // interface listens with flow control until it came; 21 83's
        // segmented reply comes whole.
        InterfaceCase{"LateMeter", "fault-late-reply.json", ""},
        InterfaceCase{"LateBeforeSegmented", "fault-elm-late-segmented.json", ""},
        InterfaceCase{"PendingMeter", "fault-pending.json", ""},
        InterfaceCase{"BusyMeter", "fault-busy.json", ""}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

// Interfaces that lose lines or cannot listen after their prompt: a reply
// may be lost (No Data), but every reply logged is one the meter sent, as
// our adapter logs it for the same meter, and what the interface lacks is
// said once.
struct LossyCase {
  const char* name;
  const char* profile;
  const char* note;
};

class Elm327LossyInterfaces : public Elm327E2eTest, public ::testing::WithParamInterface<LossyCase> {};

TEST_P(Elm327LossyInterfaces, NoReplyIsInvented) {
  const LossyCase& c = GetParam();
  const std::vector<std::string> ftdi = FtdiLines(c.profile);
  const std::vector<std::string> lines = ScanThroughElm327(c.profile);
  ASSERT_TRUE(Has(lines, "Close ttyQ"));
  size_t replies = 0;
  for (const std::string& line : KwpLines(lines)) {
    if (line.rfind("RxD[KWP]: ", 0) != 0 || line == "RxD[KWP]: No Data") continue;
    ++replies;
    EXPECT_NE(std::find(ftdi.begin(), ftdi.end(), line), ftdi.end()) << "not the meter's: " << line;
  }
  EXPECT_GT(replies, 0u);
  // Said once.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(c.note, 0) == 0; }),
            1)
      << c.note;
  const int32_t kind = block_->ErrorKind.load();
  EXPECT_TRUE(kind == ekNone || kind == ekNoEcu) << kind;
}

INSTANTIATE_TEST_SUITE_P(
    Owners, Elm327LossyInterfaces,
    ::testing::Values(
        LossyCase{"LinesLoseTheirHead", "fault-elm-cut-head.json", "ELM327: a line that is no frame of 763's is passed over: "},
        LossyCase{"LinesLoseTheirTail", "fault-elm-cut-tail.json", "ELM327: a line that is no frame of 763's is passed over: "},
        LossyCase{"BusyBusWithoutHeaders", "fault-elm-busy-bus-headerless.json",
                  "ELM327: the interface shows no headers, so while monitoring the meter's frames cannot be told "
                  "from other senders'"},
        LossyCase{"MonitorAnsweredByAPrompt", "fault-elm-ma-prompt.json", "ELM327: ATMA answered by a prompt alone"},
        LossyCase{"MonitorAnsweredOk", "fault-elm-ma-ok.json", "ELM327: ATMA answered OK"}),
    [](const ::testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });

TEST_F(Elm327E2eTest, CloneWithoutReceiveAddressScansThroughFilterAndMask) {
  const std::vector<std::string> lines = ScanThroughElm327("fault-elm-no-cra.json");
  EXPECT_TRUE(Has(lines, "ELM327: ATCRA763 refused (?), receive address through ATCF763 and ATCM7FF"));
  EXPECT_TRUE(Has(lines, "--- End Init Adapter ---"));
  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
}

TEST_F(Elm327E2eTest, InterfaceThatNeedsATZTwiceIsSetUp) {
  const std::vector<std::string> lines = ScanThroughElm327("fault-elm-double-atz.json");
  EXPECT_EQ(lines[0], "Open ttyQ Baud=500000(500000) STMAX=1000 DEV=ELM327 v1.5");
  EXPECT_EQ(block_->MeterId.Str(), "XXXXX-12ABC");
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
}

TEST_F(Elm327E2eTest, NoBusGivesCanErrorForEveryRequestAndTheLogIsSaved) {
  const std::vector<std::string> lines = ScanThroughElm327("fault-elm-can-error.json");
  EXPECT_EQ(Count(lines, "ELM327: CAN ERROR"), 37u);  // 36 probes and 10 81
  EXPECT_EQ(Count(lines, "RxD[KWP]: No Data"), 37u);
  EXPECT_EQ(block_->ErrorKind.load(), ekElmCanError);
  EXPECT_EQ(lines.back(), "Close ttyQ");
}

TEST_F(Elm327E2eTest, BufferFullLosesThatReplyOnly) {
  const std::vector<std::string> lines = ScanThroughElm327("fault-elm-buffer-full.json");
  EXPECT_GE(Count(lines, "ELM327: BUFFER FULL"), 1u);
  EXPECT_EQ(block_->ErrorKind.load(), ekElmBufferFull);
  EXPECT_EQ(block_->MeterId.Str(), "");  // the identification was the reply lost
  EXPECT_TRUE(Has(lines, "RxD[KWP]: 00 00 07 63 50 81 "));
}

}  // namespace
}  // namespace quelbrix
