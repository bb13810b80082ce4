// The scan through the ELM327 transport, against a scripted interface set up
// as the module leaves it (echo off, headers on, spaces off).
#include "adapters/elm327/elm327_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adapters/elm327/elm327_serial.h"
#include "adapters/elm327/elm327_setup.h"
#include "fake_elm327.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "scan_fixture.h"

namespace quelbrix {
namespace {

using testing::ScanRecord;
using testing::ScanTable;
using Piece = FakeElm327::Piece;

class Elm327TransportTest : public ::testing::Test {
 protected:
  Elm327TransportTest() {
    log_.Configure(testing::MessagesKept());
    log_.LogStartTick = clock_.TickMs();
    port_.Open("ttyUSB0");
    elm_.echo = false;
    elm_.answers_at = 0;
    transport_.Begin(0x743, 0x763, 38400);
    scan_.LogTraffic(true);
  }

  // How long a receive of the answer to 10 C0 lasts when the interface
  // sends `pieces`; the receive must fail.
  uint32_t FailedReceiveTime(const std::vector<Piece>& pieces) {
    elm_.replies["10C01"] = {pieces};
    const uint8_t request[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
    EXPECT_TRUE(transport_.IsoTpSend(6, request));
    uint8_t buffer[kMaxMessageImage];
    int32_t length = 0;
    const uint32_t start = clock_.TickMs();
    EXPECT_FALSE(transport_.IsoTpReceive(length, buffer, 500));
    EXPECT_EQ(length, 0);
    return clock_.TickMs() - start;
  }

  struct Line {
    uint32_t at;
    std::string text;
  };
  std::vector<Line> Lines() const {
    std::vector<Line> out;
    for (const std::string& line : log_.LogLines) {
      out.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, 10))), line.substr(12)});
    }
    return out;
  }
  // The lines from the first send of `request` ("21 83 ") up to the next
  // request's send.
  std::vector<std::string> LinesOf(const std::string& request) const {
    std::vector<std::string> out;
    bool in = false;
    for (const Line& line : Lines()) {
      if (line.text.rfind("TxD[KWP]: ", 0) == 0) in = line.text == "TxD[KWP]: 00 00 07 43 " + request;
      if (in) out.push_back(line.text);
    }
    return out;
  }
  // Milliseconds from the first send of `request` to the send after it.
  uint32_t SpanOf(const std::string& request) const {
    const std::vector<Line> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text != "TxD[KWP]: 00 00 07 43 " + request) continue;
      for (size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j].text.rfind("TxD[KWP]: ", 0) == 0 && lines[j].text != lines[i].text) {
          return lines[j].at - lines[i].at;
        }
      }
    }
    return 0;
  }

  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  FakeElm327 elm_{port_, clock_};
  ExchangeLog log_{clock_, [] { return 38400u; }};
  ElmSerial serial_{log_, port_, clock_};
  std::vector<std::pair<std::vector<uint8_t>, bool>> tapped_;
  Elm327Setup setup_{serial_};
  Elm327Transport transport_{serial_, setup_, [this](const uint8_t* image, bool transmitted) {
                               tapped_.emplace_back(std::vector<uint8_t>(image, image + 12), transmitted);
                             }};
  ScanTable table_;
  ScanRecord record_;
  DiagnosticScan scan_{table_.View(), log_, transport_, clock_, record_};
};

const char kIdReply[] = "7630761833132414243\r";  // 61 83 31 32 41 42 43

TEST_F(Elm327TransportTest, RequestsGoOutAsOneLineWithTheCountDigitAndRepliesComeBackAsImages) {
  elm_.replies["10C01"] = {{{20, "7630250C0\r\r>"}}};
  elm_.replies["21831"] = {{{30, std::string(kIdReply) + "\r>"}}};
  elm_.replies["21A01"] = {{{40, "763100E61A001020304\r7632105060708090A0B\r763220C\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(elm_.commands.front(), "10C01");
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(LinesOf("21 A0 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 A0 ",
                                      "RxD[KWP]: 00 00 07 63 61 A0 01 02 03 04 05 06 07 08 09 0A 0B 0C "}));
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  // The next request leaves as soon as the prompt is in, not after the
  // interface's time-out.
  EXPECT_LT(SpanOf("21 83 "), 40u);
  EXPECT_EQ(elm_.interrupts, 0);
  EXPECT_TRUE(record_.errors.empty());
}

TEST_F(Elm327TransportTest, FrameTapSeesTheRequestAndEachReplyFrame) {
  elm_.replies["10C01"] = {{{20, "763100E61A001020304\r7632105060708090A0B\r763220C\r\r>"}}};
  scan_.RunScan();
  ASSERT_GE(tapped_.size(), 4u);
  EXPECT_EQ(tapped_[0], (std::pair<std::vector<uint8_t>, bool>{{0, 0, 7, 0x43, 2, 0x10, 0xC0, 0, 0, 0, 0, 0}, true}));
  EXPECT_EQ(tapped_[1].first, (std::vector<uint8_t>{0, 0, 7, 0x63, 0x10, 0x0E, 0x61, 0xA0, 0x01, 0x02, 0x03, 0x04}));
  EXPECT_FALSE(tapped_[1].second);
  EXPECT_EQ(tapped_[3].first, (std::vector<uint8_t>{0, 0, 7, 0x63, 0x22, 0x0C, 0, 0, 0, 0, 0, 0}));
}

// The interface waits on after a response-pending reply: the final reply
// comes in the same answer, within the scan's 5000 ms from the pending one.
TEST_F(Elm327TransportTest, PendingReplyThenTheFinalOneInTheSameAnswer) {
  elm_.replies["21831"] = {{{100, "763037F2178\r"}, {2000, "763037F2178\r"}, {3000, std::string(kIdReply) + "\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "), (std::vector<std::string>{
                                   "TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ",
                                   "RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  EXPECT_GE(SpanOf("21 83 "), 5100u);
  EXPECT_LT(SpanOf("21 83 "), 5200u);
}

// An interface that counts the pending reply as the one expected gives its
// prompt after it and stops listening: the host puts it into monitoring for
// the time the scan still waits, and the final reply is read there.
TEST_F(Elm327TransportTest, PromptAfterThePendingReplyIsFollowedByMonitoring) {
  elm_.replies["21831"] = {{{100, "763037F2178\r\r>"}}};
  elm_.monitor = {{{1500, kIdReply}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 7F 21 78 ",
                                      "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "ATMA"), 1);
  EXPECT_EQ(elm_.interrupts, 1);  // monitoring broken off before the next request
  EXPECT_LT(SpanOf("21 83 "), 2000u);
}

// The same interface with a meter that never sends the final reply: the
// monitoring lasts the scan's pending wait, not longer.
TEST_F(Elm327TransportTest, MonitoringAfterThePendingReplyEndsWithTheScansWait) {
  elm_.replies["21831"] = {{{100, "763037F2178\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "), (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ",
                                                         "RxD[KWP]: 00 00 07 63 7F 21 78 ", "RxD[KWP]: No Data"}));
  EXPECT_GE(SpanOf("21 83 "), 5000u);
  EXPECT_LT(SpanOf("21 83 "), 5500u);
}

// An interface older than v1.3 refuses the count digit: the request goes
// again without it, and every later one too; the scan reads what it reads
// through a genuine interface.
TEST_F(Elm327TransportTest, RefusedCountDigitIsDroppedForThePass) {
  elm_.no_count_digit = true;
  elm_.replies["10C0"] = {{{20, "7630250C0\r"}, {500, "\r>"}}};
  elm_.replies["2183"] = {{{30, kIdReply}, {500, "\r>"}}};
  scan_.RunScan();
  ASSERT_GE(elm_.commands.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(elm_.commands.begin(), elm_.commands.begin() + 2),
            (std::vector<std::string>{"10C01", "10C0"}));
  EXPECT_EQ(std::count_if(elm_.commands.begin(), elm_.commands.end(),
                          [](const std::string& c) { return c.size() % 2 == 1; }),
            1);
  EXPECT_EQ(LinesOf("10 C0 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 10 C0 ",
                                      "ELM327: ? to 10C01: the interface takes no reply count; requests go without it",
                                      "RxD[KWP]: 00 00 07 63 50 C0 "}));
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  EXPECT_TRUE(record_.errors.empty());
}

// A reply that comes after the scan's 500 ms but within the interface's
// 512 ms is no longer waited for; it is given to the next receive and
// logged and decoded there, as through the other adapters.
TEST_F(Elm327TransportTest, LateReplyIsLoggedAndDecoded) {
  elm_.replies["21831"] = {{{505, std::string(kIdReply) + "\r>"}}};
  scan_.RunScan();
  const std::vector<std::string> lines = LinesOf("21 83 ");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "RxD[KWP]: No Data");
  bool logged = false;
  for (const Line& line : Lines()) logged = logged || line.text == "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 ";
  EXPECT_TRUE(logged);
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
}

// A late reply to the request before comes first and uses up the count
// digit: the interface prompts, and the host listens on (monitoring) for
// the request's own reply within the time left.
TEST_F(Elm327TransportTest, RequestsOwnReplyAfterAnUnrelatedOneIsRead) {
  elm_.replies["21821"] = {{{5, "7630461810102\r\r>"}}};
  elm_.monitor = {{{40, "7630461820304\r"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 82 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 82 ", "RxD[KWP]: 00 00 07 63 61 81 01 02 ",
                                      "RxD[KWP]: 00 00 07 63 61 82 03 04 "}));
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "ATMA"), 1);
}

// A clone that takes ATH1 but sends without headers: single frames as their
// data, segmented replies as a length and numbered lines; read, and said
// once.
TEST_F(Elm327TransportTest, RepliesWithoutHeadersAreRead) {
  elm_.replies["10C01"] = {{{20, "50C0\r\r>"}}};
  elm_.replies["21831"] = {{{20, "6183313241424\r"}, {1, "3\r\r>"}}};  // a line cut by the serial read
  elm_.replies["21A01"] = {{{40, "00E\r0:61A001020304\r1:05060708090A0B\r2:0C\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("10 C0 ").back(), "RxD[KWP]: 00 00 07 63 50 C0 ");
  EXPECT_EQ(LinesOf("21 A0 ").back(), "RxD[KWP]: 00 00 07 63 61 A0 01 02 03 04 05 06 07 08 09 0A 0B 0C ");
  int said = 0;
  for (const Line& line : Lines()) said += line.text.rfind("ELM327: the interface sends replies without headers", 0) == 0;
  EXPECT_EQ(said, 1);
}

// BUFFER FULL: the request goes once more with a separation time the line
// keeps up with (at 38400 baud a frame line takes 5.5 ms: twice that, 11 ms).
TEST_F(Elm327TransportTest, BufferFullIsRepeatedOnceWithALongerSeparationTime) {
  int32_t refused = 0;
  ASSERT_EQ(setup_.Configure(AdapterSettings{500000, 0x763, 0x7FF}, IsoTpParams{8, 0}, 0x743, [] { return true; },
                             refused),
            InitOutcome::Ready);
  elm_.replies["21A01"] = {{{40, "763100E61A001020304\rBUFFER FULL\r\r>"}},
                           {{40, "763100E61A001020304\r7632105060708090A0B\r763220C\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "ATFCSD30080B"), 1);
  EXPECT_EQ(LinesOf("21 A0 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 A0 ",
                                      "ELM327: BUFFER FULL: the request goes again with a separation time of 11 ms",
                                      "RxD[KWP]: 00 00 07 63 61 A0 01 02 03 04 05 06 07 08 09 0A 0B 0C "}));
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "21A01"), 2);
  // Once the separation time is as long, an overflow is the reply lost.
  log_.LogLines.clear();
  elm_.commands.clear();
  elm_.replies["21A01"] = {{{40, "763100E61A001020304\rBUFFER FULL\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 A0 "), (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 A0 ", "ELM327: BUFFER FULL",
                                                         "RxD[KWP]: No Data"}));
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "21A01"), 1);
}

// Busy: the scan repeats the request after 100 ms, each a line of its own.
TEST_F(Elm327TransportTest, BusyReplyIsRepeatedAfter100Ms) {
  elm_.replies["21831"] = {{{50, "763037F2121\r\r>"}}, {{50, std::string(kIdReply) + "\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 7F 21 21 ",
                                      "TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "21831"), 2);
  EXPECT_GE(SpanOf("21 83 "), 200u);
  EXPECT_LT(SpanOf("21 83 "), 250u);
}

struct ErrorCase {
  const char* answer;
  int32_t kind;
  const char* note;  // the log line, empty for none
};

// Each of the interface's own answers: no reply for the request, the error
// kind (if any) reported, the answer named in the log; the scan goes on.
TEST_F(Elm327TransportTest, EveryOwnAnswerHasItsOutcome) {
  const ErrorCase cases[] = {
      {"NO DATA", ekNone, ""},
      {"CAN ERROR", ekElmCanError, "ELM327: CAN ERROR"},
      {"BUS ERROR", ekElmCanError, "ELM327: BUS ERROR"},
      {"FB ERROR", ekElmCanError, "ELM327: FB ERROR"},
      {"BUFFER FULL", ekElmBufferFull, "ELM327: BUFFER FULL"},
      {"BUS INIT: ...ERROR", ekElmNoProtocol, "ELM327: BUS INIT: ...ERROR"},
      {"UNABLE TO CONNECT", ekElmNoProtocol, "ELM327: UNABLE TO CONNECT"},
      {"STOPPED", ekElmStopped, "ELM327: STOPPED"},
      {"<RX ERROR", ekElmDataError, "ELM327: <RX ERROR"},
      {"DATA ERROR", ekElmDataError, "ELM327: DATA ERROR"},
      {"ERR94", ekElmInternal, "ELM327: ERR94"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.answer);
    log_.LogLines.clear();
    record_ = ScanRecord{};
    elm_.replies.clear();
    elm_.replies["21811"] = {{{30, std::string(c.answer) + "\r\r>"}}};
    elm_.replies["21821"] = {{{30, "7630461820102\r\r>"}}};
    scan_.RunScan();
    std::vector<std::string> want = {"TxD[KWP]: 00 00 07 43 21 81 "};
    if (*c.note != '\0') want.push_back(c.note);
    want.push_back("RxD[KWP]: No Data");
    EXPECT_EQ(LinesOf("21 81 "), want);
    EXPECT_EQ(LinesOf("21 82 "),
              (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 82 ", "RxD[KWP]: 00 00 07 63 61 82 01 02 "}));
    EXPECT_EQ(record_.FirstError(), c.kind);
    EXPECT_LT(SpanOf("21 81 "), 100u);  // the answer ends the wait
  }
}

// An answer that gives no prompt after its reply (the count digit ignored)
// is broken off before the next request (a lone space: STOPPED, then the
// prompt), not waited out.
TEST_F(Elm327TransportTest, AnswerWithoutPromptIsBrokenOffBeforeTheNextRequest) {
  elm_.replies["21831"] = {{{30, kIdReply}}};
  scan_.RunScan();
  EXPECT_EQ(elm_.interrupts, 1);
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_GE(SpanOf("21 83 "), Elm327Transport::kAfterReplyPromptMs);
  EXPECT_LT(SpanOf("21 83 "), Elm327Transport::kAfterReplyPromptMs + 100);
}

// An interface that falls silent: the request after the open answer cannot
// go out, and the scan ends with the adapter not answering.
TEST_F(Elm327TransportTest, SilentInterfaceEndsTheScan) {
  elm_.replies["10C01"] = {{{30, "7630250C0\r"}}};
  elm_.answers_interrupt = false;
  const uint32_t start = clock_.TickMs();
  scan_.RunScan();
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"10C01"}));
  EXPECT_EQ(record_.FirstError(), ekNoDevice);
  EXPECT_LT(clock_.TickMs() - start, 2000u);
}

TEST_F(Elm327TransportTest, RequestsTheInterfaceCannotSendAreRefusedBeforeAnythingGoesOut) {
  const uint8_t long_request[12] = {0, 0, 7, 0x43, 0x3B, 1, 2, 3, 4, 5, 6, 7};  // 8 payload bytes
  const uint8_t other_id[6] = {0, 0, 7, 0x44, 0x21, 0x81};
  EXPECT_FALSE(transport_.IsoTpSend(12, long_request));
  EXPECT_EQ(transport_.LastErrorKind(), ekElmRequestRefused);
  EXPECT_FALSE(transport_.IsoTpSend(6, other_id));
  EXPECT_EQ(transport_.LastErrorKind(), ekElmRequestRefused);
  EXPECT_TRUE(port_.writes.empty());
  const std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ELM327: request not sent: 8 bytes, one frame carries at most 7");
  EXPECT_EQ(lines[1].text, "ELM327: request not sent: identifier 00000744, the interface sends to 743");
}

// With traffic logging, the interface's lines appear as sent and received.
TEST_F(Elm327TransportTest, TrafficLinesShowTheInterfaceText) {
  serial_.LogTraffic(true);
  elm_.replies["10C01"] = {{{20, "7630250C0\r\r>"}}};
  const uint8_t request[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
  ASSERT_TRUE(transport_.IsoTpSend(6, request));
  uint8_t buffer[4096];
  int32_t length = 0;
  ASSERT_TRUE(transport_.IsoTpReceive(length, buffer, 500));
  EXPECT_EQ(length, 6);
  std::vector<std::string> texts;
  for (const Line& line : Lines()) texts.push_back(line.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"TxD: 10C01<CR>", "RxD: 7630250C0<CR>"}));
}

}  // namespace
}  // namespace quelbrix

namespace quelbrix {
namespace {

// A peer that keeps starting its reply over (first frame, one consecutive
// frame, again) cannot hold a receive beyond the deadline of its first
// first frame: 20 bytes announced, two consecutive frames, 500 ms each.
TEST_F(Elm327TransportTest, ReplyStartedOverAndOverCannotStretchTheReceive) {
  std::vector<Piece> pieces;
  for (int i = 0; i < 800; ++i) {
    pieces.push_back({200, "763101461A001020304\r"});
    pieces.push_back({200, "7632105060708090A0B\r"});
  }
  EXPECT_EQ(FailedReceiveTime(pieces), 200u + 2 * Elm327Transport::kNextFrameTimeoutMs);
}

// The same with first frames alone, every 300 ms (a meter that never sends
// the rest): each would leave the next frame its 500 ms, the reply's
// deadline ends the wait.
TEST_F(Elm327TransportTest, FirstFramesAloneEndTheReceiveAtTheFirstOnesDeadline) {
  EXPECT_EQ(FailedReceiveTime(std::vector<Piece>(100, Piece{300, "763101461A001020304\r"})),
            300u + 2 * Elm327Transport::kNextFrameTimeoutMs);
}

// Whole-reply limits: N_Cr per consecutive frame announced, capped.
TEST(Elm327ReplyTimeout, PerConsecutiveFrameAndCapped) {
  EXPECT_EQ(Elm327Transport::ReplyTimeoutMs(8), 500u);
  EXPECT_EQ(Elm327Transport::ReplyTimeoutMs(13), 500u);
  EXPECT_EQ(Elm327Transport::ReplyTimeoutMs(14), 1000u);
  EXPECT_EQ(Elm327Transport::ReplyTimeoutMs(20), 1000u);
  EXPECT_EQ(Elm327Transport::ReplyTimeoutMs(4092), Elm327Transport::kMaxReplySpanMs);
}

}  // namespace
}  // namespace quelbrix
