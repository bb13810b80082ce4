// The scan through the ELM327 transport, against a scripted interface set up
// as the module leaves it (echo off, headers on, spaces off).
#include "adapters/elm327/elm327_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "adapters/elm327/elm327_serial.h"
#include "adapters/elm327/elm327_setup.h"
#include "fake_elm327.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "scan_fixture.h"
#include "transport/isotp.h"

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

  // How many request lines carried this payload, whatever their count digit.
  long RequestLines(const std::string& payload) const {
    return std::count_if(elm_.commands.begin(), elm_.commands.end(), [&](const std::string& command) {
      return command.size() == payload.size() + 1 && command.rfind(payload, 0) == 0;
    });
  }

  VirtualClock clock_;
  FakeSerialPort port_{clock_};
  FakeElm327 elm_{port_, clock_};
  ExchangeLog log_{clock_, [] { return 38400u; }};
  ElmSerial serial_{log_, port_, clock_};
  std::vector<std::pair<std::vector<uint8_t>, bool>> tapped_;
  std::vector<int> tapped_lengths_;  // each tapped frame's data bytes
  Elm327Setup setup_{serial_};
  Elm327Transport transport_{serial_, setup_, [this](const uint8_t* image, bool transmitted, uint8_t length) {
                               tapped_.emplace_back(std::vector<uint8_t>(image, image + 12), transmitted);
                               tapped_lengths_.push_back(length);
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
  // Each as long as it was on the bus: the last consecutive frame carried
  // two bytes, the host's request goes with eight.
  EXPECT_EQ(std::vector<int>(tapped_lengths_.begin(), tapped_lengths_.begin() + 4), (std::vector<int>{8, 8, 8, 2}));
}

// A meter that does not pad: its single frame is three bytes on the bus,
// and the frame log gets three, not five zeros it never sent.
TEST_F(Elm327TransportTest, FrameTapKeepsAnUnpaddedFramesLength) {
  elm_.replies["10C01"] = {{{20, "7630250C0\r\r>"}}};
  scan_.RunScan();
  ASSERT_GE(tapped_.size(), 2u);
  EXPECT_EQ(tapped_[1], (std::pair<std::vector<uint8_t>, bool>{{0, 0, 7, 0x63, 2, 0x50, 0xC0, 0, 0, 0, 0, 0}, false}));
  EXPECT_EQ(tapped_lengths_[1], 3);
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
  EXPECT_EQ(RequestLines("21A0"), 2);
  // Once the separation time is as long, an overflow is the reply lost.
  log_.LogLines.clear();
  elm_.commands.clear();
  elm_.replies["21A01"] = {{{40, "763100E61A001020304\rBUFFER FULL\r\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 A0 "), (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 A0 ", "ELM327: BUFFER FULL",
                                                         "RxD[KWP]: No Data"}));
  EXPECT_EQ(RequestLines("21A0"), 1);
}

// Busy: the scan repeats the request after 100 ms, each a line of its own.
TEST_F(Elm327TransportTest, BusyReplyIsRepeatedAfter100Ms) {
  elm_.replies["21831"] = {{{50, "763037F2121\r\r>"}}, {{50, std::string(kIdReply) + "\r>"}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 7F 21 21 ",
                                      "TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(RequestLines("2183"), 2);
  EXPECT_GE(SpanOf("21 83 "), 200u);
  EXPECT_LT(SpanOf("21 83 "), 250u);
}

struct ErrorCase {
  const char* answer;
  int32_t kind;
  const char* note;  // the log line, empty for none
};

// Each of the interface's own answers that end a request: no reply for it,
// the error kind reported, the answer named in the log; the scan goes on.
TEST_F(Elm327TransportTest, EveryOwnAnswerHasItsOutcome) {
  const ErrorCase cases[] = {
      {"CAN ERROR", ekElmCanError, "ELM327: CAN ERROR"},
      {"BUS ERROR", ekElmCanError, "ELM327: BUS ERROR"},
      {"FB ERROR", ekElmCanError, "ELM327: FB ERROR"},
      {"BUFFER FULL", ekElmBufferFull, "ELM327: BUFFER FULL"},
      {"BUS INIT: ...ERROR", ekElmNoProtocol, "ELM327: BUS INIT: ...ERROR"},
      {"UNABLE TO CONNECT", ekElmNoProtocol, "ELM327: UNABLE TO CONNECT"},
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

// NO DATA (the interface's own time-out, shorter than the scan's wait where
// it refused ATST) and a STOPPED it sent by itself end the interface's
// listening, not the scan's wait: it listens on (ATMA) for the rest of it,
// and a reply that comes then is read as through the other adapters.
TEST_F(Elm327TransportTest, NoDataAndStoppedLeaveTheScansWaitToRun) {
  const std::pair<const char*, const char*> cases[] = {
      {"NO DATA", nullptr},
      {"STOPPED", "ELM327: STOPPED: the interface stopped listening by itself"},
  };
  for (const auto& [answer, note] : cases) {
    SCOPED_TRACE(answer);
    log_.LogLines.clear();
    record_ = ScanRecord{};
    elm_.commands.clear();
    elm_.replies.clear();
    elm_.replies["21811"] = {{{200, std::string(answer) + "\r\r>"}}};
    elm_.monitor = {{{100, "763046181AB01\r"}}};
    scan_.RunScan();
    std::vector<std::string> want = {"TxD[KWP]: 00 00 07 43 21 81 "};
    if (note != nullptr) want.push_back(note);
    want.push_back("RxD[KWP]: 00 00 07 63 61 81 AB 01 ");
    EXPECT_EQ(LinesOf("21 81 "), want);
    EXPECT_EQ(record_.FirstError(), ekNone);
    EXPECT_GE(std::count(elm_.commands.begin(), elm_.commands.end(), "ATMA"), 1);
  }
}

// An answer that gives no prompt after its reply (the count digit ignored)
// is broken off before the next request (a lone space: STOPPED, then the
// prompt), not waited out.
TEST_F(Elm327TransportTest, AnswerWithoutPromptIsBrokenOffBeforeTheNextRequest) {
  elm_.replies["21811"] = {{{30, "76303618101\r\r>"}}};  // each answered: nothing owed
  elm_.replies["21821"] = {{{30, "7630461820102\r"}}};
  elm_.replies["21831"] = {{{30, kIdReply}}};
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 82 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 82 ", "RxD[KWP]: 00 00 07 63 61 82 01 02 ",
                                      "ELM327: the interface does not prompt once the replies asked for are in; "
                                      "its answers are broken off from now on"}));
  EXPECT_GE(SpanOf("21 82 "), Elm327Transport::kAfterReplyPromptMs);
  EXPECT_LT(SpanOf("21 82 "), Elm327Transport::kAfterReplyPromptMs + 100);
  // From the second such answer on, broken off at once.
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_LT(SpanOf("21 83 "), 30u + Elm327Transport::kAfterReplyPromptMs);
  EXPECT_EQ(elm_.interrupts, 2);
}

// A clone that takes the count digit, ignores it, and ends every answer
// only at the time-out the host set (ATST7D, 512 ms after the last frame),
// breaking off nothing before: the wait for its prompt covers that
// time-out, so every request is answered, slowly, and the interface never
// counts as gone.
TEST_F(Elm327TransportTest, InterfaceThatEndsItsAnswersOnlyAtItsTimeOutIsWaitedFor) {
  elm_.answers_interrupt = false;
  const std::string tail = "\r";
  for (const char* request : {"10C01", "21811", "21821", "21831"}) {
    const std::string reply = std::string(request) == "21831" ? std::string(kIdReply)
                              : std::string(request) == "10C01" ? "7630250C0\r"
                              : std::string("76302") + (request + 2)[0] + (request + 2)[1] + "61\r";
    elm_.replies[request] = {{{30, reply}, {512, "\r>"}}};
  }
  scan_.RunScan();
  EXPECT_EQ(LinesOf("21 83 "),
            (std::vector<std::string>{"TxD[KWP]: 00 00 07 43 21 83 ", "RxD[KWP]: 00 00 07 63 61 83 31 32 41 42 43 "}));
  EXPECT_EQ(record_.meter_id, "XXXXX-12ABC");
  EXPECT_TRUE(record_.errors.empty());
  for (const Line& line : Lines()) EXPECT_NE(line.text, "ELM327: no prompt from the interface");
}

// AT MA answered by its prompt alone, or by OK: the interface does not
// monitor. Said once; never sent again in a loop for the rest of the wait.
TEST_F(Elm327TransportTest, MonitorThatDoesNotStartIsAskedOnce) {
  const std::pair<const char*, const char*> answers[] = {{"\r>", "ELM327: ATMA answered by a prompt alone"},
                                                          {"OK\r\r>", "ELM327: ATMA answered OK"}};
  for (const auto& [answer, note] : answers) {
    SCOPED_TRACE(note);
    Elm327Transport transport(serial_, setup_, nullptr);
    transport.Begin(0x743, 0x763, 38400);
    elm_.commands.clear();
    log_.LogLines.clear();
    elm_.replies["10C01"] = {{{20, "763037F1078\r\r>"}}};  // a reply pending, counted as the reply
    elm_.monitor = {{{2, answer}}};
    const uint8_t request[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
    uint8_t buffer[kMaxMessageImage];
    int32_t length = 0;
    ASSERT_TRUE(transport.IsoTpSend(6, request));
    ASSERT_TRUE(transport.IsoTpReceive(length, buffer, 500));  // the pending reply
    const uint32_t start = clock_.TickMs();
    EXPECT_FALSE(transport.IsoTpReceive(length, buffer, 5000));
    EXPECT_LT(clock_.TickMs() - start, 400u);
    EXPECT_FALSE(transport.IsoTpReceive(length, buffer, 5000));
    EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "ATMA"), 1);
    EXPECT_EQ(std::count_if(log_.LogLines.begin(), log_.LogLines.end(),
                            [&](const std::string& line) { return line.find(note) != std::string::npos; }),
              1);
    EXPECT_TRUE(transport.EndAnswer());
  }
}

// A second prompt after every answer, late enough to land in the next
// request's answer: it ends nothing there (no line of that answer came
// before it), so no character goes out while the interface still works on
// the request, and every reply stays with its request.
TEST_F(Elm327TransportTest, SecondPromptAfterEveryAnswerEndsNothing) {
  for (const uint32_t late : {3u, 30u}) {
    SCOPED_TRACE(late);
    Elm327Transport transport(serial_, setup_, nullptr);
    transport.Begin(0x743, 0x763, 38400);
    elm_.prompt_twice_ms = late;
    elm_.commands.clear();
    elm_.replies["10C01"] = {{{10, "7630250C0\r\r>"}}};
    elm_.replies["21811"] = {{{10, "76303618101\r\r>"}}};
    uint8_t buffer[kMaxMessageImage];
    for (int round = 0; round < 3; ++round) {
      for (const auto& [second, want] : {std::pair{0x10, 0x50}, {0x21, 0x61}}) {
        const uint8_t request[6] = {0, 0, 7, 0x43, static_cast<uint8_t>(second),
                                    second == 0x10 ? uint8_t{0xC0} : uint8_t{0x81}};
        int32_t length = 0;
        ASSERT_TRUE(transport.IsoTpSend(6, request));
        ASSERT_TRUE(transport.IsoTpReceive(length, buffer, 500));
        EXPECT_EQ(buffer[4], want);
      }
    }
    EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "ATMA"), 0);
    EXPECT_EQ(elm_.interrupts, 0);
    EXPECT_TRUE(transport.EndAnswer());
    clock_.Advance(200);
  }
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

namespace quelbrix {
namespace {

// An interface that cannot set the flow control (ATFCSH refused) but takes
// ATCAF0: requests go as whole frames, and the host sends the flow control
// itself as a frame line of its own. The meter's identification: a first
// frame and four consecutive frames, its bytes as the meter pads them.
const char kIdFirst[] = "763101F618331324142\r";
const char kIdNext[4][21] = {"76321432D3334353637\r", "76322204B4F4D424920\r", "7632348573034205357\r",
                             "7632430333132000000\r"};
const char kIdText[] = "12ABC-34567 KOMBI HW04 SW0312";

std::vector<uint8_t> Identification() {
  std::vector<uint8_t> payload = {0x61, 0x83};
  for (const char c : std::string(kIdText)) payload.push_back(static_cast<uint8_t>(c));
  return payload;
}

// The consecutive frames from `first` to `last` (1 to 4), `delay_ms` apart,
// the prompt after the last when `prompt`.
std::vector<Piece> IdFrames(int first, int last, bool prompt) {
  std::vector<Piece> pieces;
  for (int i = first; i <= last; ++i) pieces.push_back({5, kIdNext[i - 1]});
  if (prompt) pieces.back().text += "\r>";
  return pieces;
}

std::vector<uint8_t> Sent(std::vector<uint8_t> data) {
  std::vector<uint8_t> image = {0, 0, 7, 0x43};
  data.resize(8);
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

struct HostFlowControlCase {
  const char* name;
  IsoTpParams isotp;
  bool count_digit;                                 // false: the interface refuses it
  std::map<std::string, std::vector<std::vector<Piece>>> answers;  // a line as written → its answers
  std::vector<std::string> lines;                   // what the host sends for 21 83
  std::vector<uint8_t> reply;                       // the payload read, empty for none
  std::vector<std::vector<uint8_t>> transmitted;    // the frames the tap shows as sent
  int interrupts;
  const char* note;                                 // a log line the exchange gives, empty for none
};

class Elm327HostFlowControlTest : public Elm327TransportTest {
 protected:
  // The set-up as the module runs it, on an interface that refuses
  // `refused`; afterwards only the exchange is recorded.
  void SetUpRefusing(const std::set<std::string>& refused, const IsoTpParams& isotp) {
    // What the exchange before left unread (its prompt) is dropped.
    clock_.Advance(2000);
    serial_.Discard();
    elm_.refused = refused;
    int32_t kind = 0;
    ASSERT_EQ(setup_.Configure(AdapterSettings{500000, 0x763, 0x7FF}, isotp, 0x743, [] { return true; }, kind),
              InitOutcome::Ready);
    setup_lines_ = log_.LogLines;
    log_.LogLines.clear();
    elm_.commands.clear();
    elm_.command_at.clear();
    transport_.Begin(0x743, 0x763, 38400);
  }
  bool Logged(const std::string& text, const std::vector<std::string>& lines) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.size() >= 12 && line.substr(12) == text; });
  }
  // 21 83 sent and its reply read: the payload, empty when none came.
  std::vector<uint8_t> ReadIdentification() {
    const uint8_t request[6] = {0, 0, 7, 0x43, 0x21, 0x83};
    EXPECT_TRUE(transport_.IsoTpSend(6, request));
    uint8_t buffer[kMaxMessageImage];
    int32_t length = 0;
    if (!transport_.IsoTpReceive(length, buffer, 500)) return {};
    EXPECT_GE(length, 4);
    return std::vector<uint8_t>(buffer + 4, buffer + length);
  }
  std::vector<std::string> setup_lines_;
};

TEST_F(Elm327HostFlowControlTest, TheHostSendsTheFlowControlAsAFrameLine) {
  const std::string request = "0221830000000000";
  const HostFlowControlCase cases[] = {
      {"SingleFrame", IsoTpParams{0, 0}, true,
       {{request + "1", {{{30, "7630661833132414200\r\r>"}}}}},
       {request + "1"}, {0x61, 0x83, 0x31, 0x32, 0x41, 0x42}, {Sent({2, 0x21, 0x83})}, 0, ""},
      // Block size 0: one flow control, the count digit the four frames.
      {"SegmentedInOneBlock", IsoTpParams{0, 0}, true,
       {{request + "1", {{{30, std::string(kIdFirst) + "\r>"}}}}, {"30000000000000004", {IdFrames(1, 4, true)}}},
       {request + "1", "30000000000000004"}, Identification(), {Sent({2, 0x21, 0x83}), Sent({0x30, 0, 0})}, 0,
       ""},
      // Blocks of three, 5 ms apart: a flow control after the third frame,
      // each asking for the frames its block brings.
      {"SegmentedInBlocks", IsoTpParams{3, 5}, true,
       {{request + "1", {{{30, std::string(kIdFirst) + "\r>"}}}},
        {"30030500000000003", {IdFrames(1, 3, true)}},
        {"30030500000000001", {IdFrames(4, 4, true)}}},
       {request + "1", "30030500000000003", "30030500000000001"}, Identification(),
       {Sent({2, 0x21, 0x83}), Sent({0x30, 3, 5}), Sent({0x30, 3, 5})}, 0, ""},
      // Older than v1.3: the request goes again without the digit; the
      // interface would end its answer only after its time-out, so the host
      // breaks it off after the first frame.
      {"WithoutTheCountDigit", IsoTpParams{0, 0}, false,
       {{request, {{{30, kIdFirst}}}}, {"3000000000000000", {IdFrames(1, 4, false)}}},
       {request + "1", request, "3000000000000000"}, Identification(),
       {Sent({2, 0x21, 0x83}), Sent({2, 0x21, 0x83}), Sent({0x30, 0, 0})}, 1, ""},
      // The first frame, and nothing after the flow control.
      {"FirstFrameAlone", IsoTpParams{0, 0}, true,
       {{request + "1", {{{30, std::string(kIdFirst) + "\r>"}}}},
        {"30000000000000004", {{{512, "NO DATA\r\r>"}}}}},
       {request + "1", "30000000000000004"}, {}, {Sent({2, 0x21, 0x83}), Sent({0x30, 0, 0})}, 0, ""},
      // BUFFER FULL: the request goes again, the host's flow control with
      // the separation time the line keeps up with (11 ms at 38400 baud).
      {"BufferFull", IsoTpParams{0, 0}, true,
       {{request + "1", {{{30, std::string(kIdFirst) + "\r>"}}}},
        {"30000000000000004", {{{5, kIdNext[0]}, {1, "BUFFER FULL\r\r>"}}}},
        {"30000B00000000004", {IdFrames(1, 4, true)}}},
       {request + "1", "30000000000000004", request + "1", "30000B00000000004"}, Identification(),
       {Sent({2, 0x21, 0x83}), Sent({0x30, 0, 0}), Sent({2, 0x21, 0x83}), Sent({0x30, 0, 11})}, 0,
       "ELM327: BUFFER FULL: the request goes again with a separation time of 11 ms"},
  };
  for (const HostFlowControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    elm_.no_count_digit = false;
    SetUpRefusing({"ATFCSH743"}, c.isotp);
    EXPECT_TRUE(Logged("ELM327: ATFCSH743 refused (?): this interface cannot set the flow control's header; the "
                       "host sends the flow control itself (ATCAF0)",
                       setup_lines_));
    elm_.no_count_digit = !c.count_digit;
    elm_.replies.clear();
    for (const auto& [line, answers] : c.answers) elm_.replies[line] = answers;
    tapped_.clear();
    const uint32_t start = clock_.TickMs();
    EXPECT_EQ(ReadIdentification(), c.reply);
    // A reply that does not come ends the receive within its deadline.
    EXPECT_LE(clock_.TickMs() - start, 30 + Elm327Transport::ReplyTimeoutMs(0x1F));
    EXPECT_EQ(elm_.commands, c.lines);
    // Each flow control goes well within the meter's N_Bs after the frame
    // it answers (which comes a few ms after the line before).
    for (size_t i = 1; i < elm_.command_at.size(); ++i) {
      EXPECT_LT(elm_.command_at[i] - elm_.command_at[i - 1], IsoTp::kFlowControlTimeoutMs) << elm_.commands[i];
    }
    std::vector<std::vector<uint8_t>> transmitted;
    for (const auto& [image, sent] : tapped_) {
      if (sent) transmitted.push_back(image);
    }
    EXPECT_EQ(transmitted, c.transmitted);
    EXPECT_EQ(elm_.interrupts, c.interrupts);
    if (*c.note != '\0') {
      EXPECT_TRUE(Logged(c.note, log_.LogLines));
    }
    // The next request finds the interface in step.
    elm_.replies["0210C00000000000" + std::string(c.count_digit ? "1" : "")] = {{{20, "7630250C00000000000\r\r>"}}};
    const uint8_t next[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
    EXPECT_TRUE(transport_.IsoTpSend(6, next));
    uint8_t buffer[kMaxMessageImage];
    int32_t length = 0;
    EXPECT_TRUE(transport_.IsoTpReceive(length, buffer, 500));
    EXPECT_EQ(std::vector<uint8_t>(buffer + 4, buffer + std::max(length, 4)), (std::vector<uint8_t>{0x50, 0xC0}));
    elm_.interrupts = 0;
  }
}

// A clone that shows no headers (ATH1 taken but ignored): with formatting
// off each frame comes as its bare data bytes, read as the reply's; said
// once.
TEST_F(Elm327HostFlowControlTest, FramesWithoutTheirIdentifierAreTheReplys) {
  SetUpRefusing({"ATFCSH743"}, IsoTpParams{0, 0});
  auto bare = [](const char* line) { return std::string(line).substr(3); };
  elm_.replies["02218300000000001"] = {{{30, bare(kIdFirst) + "\r>"}}};
  std::vector<Piece> rest;
  for (const char* frame : kIdNext) rest.push_back({5, bare(frame)});
  rest.back().text += "\r>";
  elm_.replies["30000000000000004"] = {rest};
  tapped_.clear();
  EXPECT_EQ(ReadIdentification(), Identification());
  EXPECT_EQ(elm_.commands, (std::vector<std::string>{"02218300000000001", "30000000000000004"}));
  ASSERT_EQ(tapped_.size(), 7u);  // the request, the first frame, the flow control, four consecutive frames
  EXPECT_EQ(tapped_[1].first, (std::vector<uint8_t>{0, 0, 7, 0x63, 0x10, 0x1F, 0x61, 0x83, 0x31, 0x32, 0x41, 0x42}));
  elm_.replies["0210C000000000001"] = {{{20, "0250C00000000000\r\r>"}}};
  const uint8_t next[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
  EXPECT_TRUE(transport_.IsoTpSend(6, next));
  uint8_t buffer[kMaxMessageImage];
  int32_t length = 0;
  EXPECT_TRUE(transport_.IsoTpReceive(length, buffer, 500));
  EXPECT_EQ(length, 6);
  const std::string said =
      "ELM327: the interface shows frames without their identifier; they are read as 763's, the one identifier "
      "its filter lets through";
  EXPECT_EQ(std::count_if(log_.LogLines.begin(), log_.LogLines.end(),
                          [&](const std::string& line) { return line.size() >= 12 && line.substr(12) == said; }),
            1);
}

// Without ATCAF0 as well, no flow control reaches the meter: a segmented
// reply ends after its first frame, and the log says why, once.
TEST_F(Elm327HostFlowControlTest, WithoutFormattingOffASegmentedReplyBreaksOffAndTheLogSaysWhy) {
  SetUpRefusing({"ATFCSH743", "ATCAF0"}, IsoTpParams{0, 0});
  EXPECT_TRUE(Logged("ELM327: ATFCSH743 refused (?), ATCAF0 refused (?): this interface can neither set the flow "
                     "control's header nor let the host send it; its own goes to 75B, which the meter does not "
                     "hear, so segmented replies end after their first frame",
                     setup_lines_));
  elm_.replies["21831"] = {{{30, kIdFirst}, {512, "\r>"}}};
  EXPECT_TRUE(ReadIdentification().empty());
  EXPECT_TRUE(ReadIdentification().empty());
  EXPECT_EQ(std::count(elm_.commands.begin(), elm_.commands.end(), "21831"), 2);
  const std::string why =
      "ELM327: a segmented reply broke off after its first frame: this interface can neither set the flow "
      "control's header (ATFCSH) nor let the host send it (ATCAF0)";
  EXPECT_EQ(std::count_if(log_.LogLines.begin(), log_.LogLines.end(),
                          [&](const std::string& line) { return line.size() >= 12 && line.substr(12) == why; }),
            1);
  // A single-frame reply is read as ever.
  elm_.replies["10C01"] = {{{20, "7630250C0\r\r>"}}};
  const uint8_t next[6] = {0, 0, 7, 0x43, 0x10, 0xC0};
  EXPECT_TRUE(transport_.IsoTpSend(6, next));
  uint8_t buffer[kMaxMessageImage];
  int32_t length = 0;
  EXPECT_TRUE(transport_.IsoTpReceive(length, buffer, 500));
  EXPECT_EQ(length, 6);
}

}  // namespace
}  // namespace quelbrix
