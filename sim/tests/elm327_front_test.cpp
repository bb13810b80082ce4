// The ELM327 front on its own, in virtual time: its AT commands, the
// formats of its answers, its own ISO 15765-2 toward the meter, its waits
// (time-out, reply count, pending replies, a byte that stops it), its
// clone faults, and its line at the rate it expects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "elm327_front.h"
#include "sim_driver.h"
#include "test_profiles.h"

namespace quelbrix::sim {
namespace {

using testing_support::Driver;
using testing_support::MustLoad;
using testing_support::MustParse;

constexpr FrontChoice kElm{AdapterKind::kElm327, 0};
const char kPrompt[] = "\r\r>";
// The identification of default.json, 0x1F bytes in five frames.
const char kIdentification[] =
    "01F\r0: 61 83 31 32 41 42\r1: 43 2D 33 34 35 36 37\r2: 20 4B 4F 4D 42 49 20\r"
    "3: 48 57 30 34 20 53 57\r4: 30 33 31 32\r";

struct Step {
  const char* command;
  std::string answer;
};

// Writes each command, lets `wait` pass, and expects the answer.
void Play(Driver& driver, const std::vector<Step>& steps, Micros wait = Micros{1'000'000}) {
  for (const Step& step : steps) {
    driver.WriteLine(step.command);
    driver.RunFor(wait);
    EXPECT_EQ(driver.TakeText(), step.answer) << "after " << step.command;
  }
}

// Echo off and set up for the meter as a host would.
const std::vector<Step> kSetUp = {{"ATE0", "ATE0\rOK\r\r>"},  {"ATSP6", "OK\r\r>"},
                                  {"ATSH743", "OK\r\r>"},     {"ATCRA763", "OK\r\r>"},
                                  {"ATFCSH743", "OK\r\r>"},   {"ATFCSD300000", "OK\r\r>"},
                                  {"ATFCSM1", "OK\r\r>"}};

std::unique_ptr<Driver> ElmDriver(Profile profile, bool set_up = true) {
  auto driver = std::make_unique<Driver>(std::move(profile), false, kElm);
  if (set_up) Play(*driver, kSetUp);
  return driver;
}

TEST(SimElm327, ResetAndTheAtCommands) {
  Driver driver(MustLoad("default.json"), false, kElm);
  Play(driver, {
                   {"ATZ", "ATZ\r\r\rELM327 v1.5\r\r>"},  // echo on from the start
                   {"ATI", "ATI\rELM327 v1.5\r\r>"},
                   {"ATE0", "ATE0\rOK\r\r>"},
                   {"AT@1", "OBDII to RS232 Interpreter\r\r>"},
                   {"ATRV", "12.6V\r\r>"},
                   {"ATDP", "AUTO\r\r>"},
                   {"ATSP6", "OK\r\r>"},
                   {"ATDP", "ISO 15765-4 (CAN 11/500)\r\r>"},
                   {"ATDPN", "6\r\r>"},
                   {"at sh 743", "OK\r\r>"},  // case and spaces do not matter
                   {"ATSH7430", "?\r\r>"},
                   {"ATSH800", "?\r\r>"},
                   {"ATCRA763", "OK\r\r>"},
                   {"ATCRA76X", "OK\r\r>"},
                   {"ATCF763", "OK\r\r>"},
                   {"ATCM7FF", "OK\r\r>"},
                   {"ATFCSM1", "?\r\r>"},  // header and data first
                   {"ATFCSH743", "OK\r\r>"},
                   {"ATFCSD300000", "OK\r\r>"},
                   {"ATFCSD30000000000000", "?\r\r>"},
                   {"ATFCSM1", "OK\r\r>"},
                   {"ATFCSM3", "?\r\r>"},
                   {"ATST19", "OK\r\r>"},
                   {"ATAT2", "OK\r\r>"},
                   {"ATAT3", "?\r\r>"},
                   {"ATCAF0", "OK\r\r>"},
                   {"ATCAF1", "OK\r\r>"},
                   {"ATH1", "OK\r\r>"},
                   {"ATS0", "OK\r\r>"},
                   {"ATL1", "OK\r\n\r\n>"},
                   {"ATL0", "OK\r\r>"},
                   {"ATXYZ", "?\r\r>"},
                   {"ATWS", "\r\rELM327 v1.5\r\r>"},
                   {"ATE0", "ATE0\rOK\r\r>"},  // the restart set echo on again
               });
}

TEST(SimElm327, AnswerFormatsForHeadersAndSpaces) {
  struct Case {
    std::vector<const char*> settings;
    const char* request;
    std::string answer;
  };
  const Case cases[] = {
      {{}, "1081", "50 81" + std::string(kPrompt)},
      {{"ATH1"}, "1081", "763 02 50 81 00 00 00 00 00" + std::string(kPrompt)},
      {{"ATS0"}, "1081", "5081" + std::string(kPrompt)},
      {{"ATH1", "ATS0"}, "1081", "7630250810000000000" + std::string(kPrompt)},
      {{}, "21 83", kIdentification + std::string("\r>")},
      {{"ATS0"}, "2183", "01F\r0:618331324142\r1:432D3334353637\r2:204B4F4D424920\r3:48573034205357\r4:30333132\r\r>"},
      {{"ATH1"}, "2183",
       "763 10 1F 61 83 31 32 41 42\r763 21 43 2D 33 34 35 36 37\r763 22 20 4B 4F 4D 42 49 20\r"
       "763 23 48 57 30 34 20 53 57\r763 24 30 33 31 32 00 00 00\r\r>"},
      {{"ATCAF0"}, "0210810000000000", "02 50 81 00 00 00 00 00" + std::string(kPrompt)},
      {{"ATL1"}, "1081", "50 81\r\n\r\n>"},
      {{}, "3B00", "7F 3B 11" + std::string(kPrompt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto driver_ = ElmDriver(MustLoad("default.json"));
    Driver& driver = *driver_;
    for (const char* setting : c.settings) Play(driver, {{setting, setting == std::string("ATL1") ? "OK\r\n\r\n>" : "OK\r\r>"}});
    Play(driver, {{c.request, c.answer}});
  }
}

TEST(SimElm327, ItsOwnIsoTpTowardTheMeter) {
  // The request as one single frame with the set header, the flow control
  // with the set header and data, again after every block the host asked for.
  auto driver_ = ElmDriver(MustLoad("default.json"));
  Driver& driver = *driver_;
  Play(driver, {{"ATFCSD300200", "OK\r\r>"}, {"2183", kIdentification + std::string("\r>")}});
  EXPECT_EQ(driver.trace.With("BUS 743"),
            (std::vector<std::string>{"BUS 743 02 21 83 00 00 00 00 00", "BUS 743 30 02 00 00 00 00 00 00",
                                      "BUS 743 30 02 00 00 00 00 00 00"}));
  // Without its own flow control settings the interface answers at the
  // reply's identifier less 8, which this meter does not hear: the first
  // frame is all that comes.
  auto automatic_ = ElmDriver(MustLoad("default.json"), false);
  Driver& automatic = *automatic_;
  Play(automatic, {{"ATE0", "ATE0\rOK\r\r>"}, {"ATSP6", "OK\r\r>"}, {"ATSH743", "OK\r\r>"},
                   {"ATCRA763", "OK\r\r>"}, {"2183", "01F\r0: 61 83 31 32 41 42\r\r>"}});
  EXPECT_EQ(automatic.trace.With("BUS 75B"), (std::vector<std::string>{"BUS 75B 30 00 00 00 00 00 00 00"}));
}

TEST(SimElm327, ReceiveFilterAndProtocols) {
  // The OBD replies (7E8-7EF) until the receive address is set: the meter's
  // 763 is not heard.
  auto driver_ = ElmDriver(MustLoad("default.json"), false);
  Driver& driver = *driver_;
  Play(driver, {{"ATE0", "ATE0\rOK\r\r>"}, {"ATSH743", "OK\r\r>"},
                {"1081", "SEARCHING...\rNO DATA\r\r>"},  // automatic protocol: it looks first
                {"ATDP", "AUTO, ISO 15765-4 (CAN 11/500)\r\r>"},
                {"ATCM7FF", "OK\r\r>"}, {"1081", "NO DATA\r\r>"},  // the code still 7E8
                {"ATCF763", "OK\r\r>"}, {"1081", "50 81\r\r>"},
                {"ATCRA76X", "OK\r\r>"}, {"1081", "50 81\r\r>"},
                {"ATSP8", "OK\r\r>"}, {"1081", "CAN ERROR\r\r>"},
                {"ATSP3", "OK\r\r>"}, {"1081", "UNABLE TO CONNECT\r\r>"},
                {"ATSP7", "OK\r\r>"}, {"1081", "NO DATA\r\r>"}});
}

TEST(SimElm327, RequestsItRefusesAndTheRepeat) {
  auto driver_ = ElmDriver(MustLoad("default.json"));
  Driver& driver = *driver_;
  Play(driver, {{"2101020304050607080", "?\r\r>"},  // 8 bytes do not fit a single frame
                {"21830", "?\r\r>"},                // a reply count of 0
                {"21G3", "?\r\r>"},
                {"2183G", "?\r\r>"},                 // not a count either
                {"1081", "50 81\r\r>"},
                {"", "50 81\r\r>"}});               // a bare CR repeats the last request
}

TEST(SimElm327, WaitsTimeOutAndReplyCount) {
  // Reply delay 3 ms. Without a count the interface waits after the reply
  // (adaptive: 20 ms + twice the reply's time, at most AT ST); with a count
  // it returns at once; with nothing it gives up after AT ST.
  struct Case {
    const char* adaptive;
    const char* request;
    Micros prompt_after;  // from the request's CR
  };
  const Case cases[] = {{"ATAT1", "1081", Micros{3'000 + 20'000 + 6'000}},
                        {"ATAT2", "1081", Micros{3'000 + 8'000 + 3'000}},
                        {"ATAT0", "1081", Micros{3'000 + 50 * 4'096}},
                        {"ATAT1", "10811", Micros{3'000}},
                        {"ATAT1", "21831", Micros{3'000}},  // a segmented reply counts once
                        {"ATAT1", "10C01", Micros{3'000}},
                        {"ATAT1", "31001", Micros{3'000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.adaptive) + " " + c.request);
    auto driver_ = ElmDriver(MustLoad("default.json"));
    Driver& driver = *driver_;
    Play(driver, {{c.adaptive, "OK\r\r>"}});
    const Micros start = driver.now;
    driver.WriteLine(c.request);
    driver.RunFor(Micros{1'000'000});
    EXPECT_EQ(driver.trace.lines.back().first - start, c.prompt_after) << driver.trace.lines.back().second;
    EXPECT_TRUE(driver.TakeText().ends_with(kPrompt));
  }
  auto silent_ = ElmDriver(MustParse(R"({"faults": {"meter_silent": true}})"));
  Driver& silent = *silent_;
  Play(silent, {{"ATST19", "OK\r\r>"}});
  const Micros start = silent.now;
  silent.WriteLine("1081");
  silent.RunFor(Micros{1'000'000});
  EXPECT_EQ(silent.TakeText(), "NO DATA\r\r>");
  EXPECT_EQ(silent.trace.lines.back().first - start, Micros{25 * 4'096});
}

TEST(SimElm327, PendingRepliesKeepItWaitingAndAByteStopsIt) {
  // Three `7F 21 78` 200 ms apart, then the identification: shown as they
  // come, not counted, so a count of 1 still returns after the real reply.
  auto driver_ = ElmDriver(MustLoad("fault-pending.json"));
  Driver& driver = *driver_;
  Play(driver, {{"21831", "7F 21 78\r7F 21 78\r7F 21 78\r" + std::string(kIdentification) + "\r>"}});
  // For ever pending: the host stops the wait with any byte.
  auto forever_ = ElmDriver(MustLoad("fault-pending-forever.json"));
  Driver& forever = *forever_;
  forever.WriteLine("31001");
  forever.RunFor(Micros{10'000'000});
  const std::string shown = forever.TakeText();
  EXPECT_EQ(shown.find('>'), std::string::npos) << "still waiting after 10 s";
  EXPECT_GT(shown.size(), 90U * 9) << shown;
  forever.Write(Bytes{'x'});
  forever.RunFor(Micros{1'000});
  EXPECT_EQ(forever.TakeText(), "STOPPED\r\r>");
  Play(forever, {{"1081", "50 81\r\r>"}});
}

TEST(SimElm327, CloneFaults) {
  // A clone without AT CRA: filter and mask do it.
  auto no_cra_ = ElmDriver(MustParse(R"({"faults": {"elm_no_cra": true}})"), false);
  Driver& no_cra = *no_cra_;
  Play(no_cra, {{"ATE0", "ATE0\rOK\r\r>"}, {"ATSP6", "OK\r\r>"}, {"ATSH743", "OK\r\r>"},
                {"ATCRA763", "?\r\r>"}, {"ATCF763", "OK\r\r>"}, {"ATCM7FF", "OK\r\r>"},
                {"10811", "50 81\r\r>"}});
  // No bus: nothing goes out.
  auto can_error_ = ElmDriver(MustParse(R"({"faults": {"elm_can_error": true}})"));
  Driver& can_error = *can_error_;
  Play(can_error, {{"1081", "CAN ERROR\r\r>"}, {"10811", "CAN ERROR\r\r>"}});
  EXPECT_TRUE(can_error.trace.With("BUS").empty());
  // A reply too big for its buffer.
  auto full_ = ElmDriver(MustParse(R"({"identification": {"text": "12ABC-34567 KOMBI HW04 SW0312"},
                                        "faults": {"elm_buffer_full": ["21 83"]}})"));
  Driver& full = *full_;
  Play(full, {{"21831", "01F\r0: 61 83 31 32 41 42\rBUFFER FULL\r\r>"}, {"10C01", "50 C0\r\r>"}});
  // Silent: reads everything, answers nothing.
  Driver silent(MustParse(R"({"faults": {"adapter_silent": true}})"), false, kElm);
  Play(silent, {{"ATZ", ""}, {"ATI", ""}, {"1081", ""}});
  EXPECT_TRUE(silent.trace.With("BUS").empty());
  // Every other AT Z is swallowed, the first one included: no echo, nothing.
  Driver twice(MustParse(R"({"faults": {"elm_double_atz": true}})"), false, kElm);
  Play(twice, {{"ATZ", ""}, {"ATZ", "ATZ\r\r\rELM327 v1.5\r\r>"}, {"ATZ", ""}, {"ATI", "ATI\rELM327 v1.5\r\r>"}});
}

// The clone faults of a host's hostile day: a second prompt after every
// answer, a monitor that shows every frame on the bus and noise between
// them, frame lines cut short, a byte that does not stop a request's wait,
// AT MA answered without monitoring.
TEST(SimElm327, CloneFaultsThatPutAHostOutOfStep) {
  // The second prompt comes 30 ms after each answer's.
  auto twice_ = ElmDriver(MustParse(R"({"faults": {"elm_prompt_twice_ms": 30}})"), false);
  Driver& twice = *twice_;
  twice.WriteLine("ATI");
  twice.RunFor(Micros{20'000});
  EXPECT_EQ(twice.TakeText(), "ATI\rELM327 v1.5\r\r>");
  twice.RunFor(Micros{20'000});
  EXPECT_EQ(twice.TakeText(), "\r>");

  // Unfiltered, with noise every 15 ms: other senders and fragments.
  auto noisy_ = ElmDriver(MustParse(R"({"bus_traffic": [{"id": "0x5A0", "data": "00 1E", "period_ms": 20}],
      "faults": {"elm_monitor_unfiltered": true,
                 "elm_monitor_noise": {"lines": ["245 00", "C4 "], "period_ms": 15}}})"));
  Driver& noisy = *noisy_;
  Play(noisy, {{"ATH1", "OK\r\r>"}});
  noisy.WriteLine("ATMA");
  noisy.RunFor(Micros{50'000});
  const std::string shown = noisy.TakeText();
  EXPECT_NE(shown.find("5A0 00 1E 00 00 00 00 00 00\r"), std::string::npos) << shown;  // not 763: shown all the same
  EXPECT_NE(shown.find("245 00\r"), std::string::npos) << shown;
  EXPECT_NE(shown.find("C4 \r"), std::string::npos) << shown;
  noisy.Write(Bytes{' '});
  noisy.RunFor(Micros{5'000});
  EXPECT_EQ(noisy.TakeText().substr(0, 7), "STOPPED");
  noisy.RunFor(Micros{100'000});
  EXPECT_EQ(noisy.TakeText(), "") << "the noise ends with the monitor";

  // Every second frame line loses its first five characters.
  auto cut_ = ElmDriver(MustParse(R"({"identifiers": {"0x01": {"data": "00 00"}},
                                       "faults": {"elm_cut_lines": {"every": 2, "head": 5}}})"));
  Driver& cut = *cut_;
  Play(cut, {{"ATH1", "OK\r\r>"}, {"ATS0", "OK\r\r>"}, {"21011", "7630461010000000000\r\r>"},
             {"21011", "61010000000000\r\r>"}});

  // A byte during the wait is lost: the wait runs to the interface's time-out.
  auto stubborn_ = ElmDriver(MustParse(R"({"identifiers": {"0x01": {"data": "00 00"}},
                                            "faults": {"elm_interrupt_ignored": true}})"));
  Driver& stubborn = *stubborn_;
  Play(stubborn, {{"ATAT0", "OK\r\r>"}});  // AT ST (205 ms) after each reply
  stubborn.WriteLine("2101");  // no digit: it waits its time-out after the reply
  stubborn.RunFor(Micros{10'000});
  stubborn.Write(Bytes{' '});
  stubborn.RunFor(Micros{50'000});
  EXPECT_EQ(stubborn.TakeText(), "61 01 00 00\r");
  stubborn.RunFor(Micros{300'000});
  EXPECT_EQ(stubborn.TakeText(), "\r>");

  // AT MA answered by the prompt alone, or OK: nothing is monitored.
  for (const char* answer : {R"("")", R"("OK")"}) {
    auto refusing_ = ElmDriver(MustParse(std::string(R"({"faults": {"elm_ma_answer": )") + answer + "}}"));
    Play(*refusing_, {{"ATMA", std::string(answer) == R"("")" ? ">" : "OK\r\r>"}, {"ATI", "ELM327 v1.5\r\r>"}});
  }
}

TEST(SimElm327, LineRateAndTheInterfacesOwnTime) {
  Driver driver(MustLoad("default.json"), true, kElm);
  // 38400 baud: 260.4 us a byte. AT Z: its echo, then the restart.
  driver.WriteLine("ATZ", 38400);
  driver.RunFor(Micros{1'000'000});
  EXPECT_EQ(driver.TakeText(), "ATZ\r\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(driver.trace.TimeOf("A>H \"ATZ\\r\""), Micros{1041 + 1041});
  // 16 bytes, once the chip has restarted.
  EXPECT_EQ(driver.trace.TimeOf("A>H \"\\r\\rELM327 v1.5\\r\\r>\""), Micros{1041 + 500'000 + 4166});
  EXPECT_EQ(driver.sim.wire_time().adapter, kElmResetTime);
  // Bytes during the restart are lost; a host at another rate is not heard.
  driver.WriteLine("ATI", 115200);
  driver.RunFor(Micros{100'000});
  EXPECT_EQ(driver.TakeText(), "");
  Driver fast(MustLoad("default.json"), true, FrontChoice{AdapterKind::kElm327, 115200});
  fast.WriteLine("ATI", 115200);
  fast.RunFor(Micros{10'000});
  EXPECT_EQ(fast.TakeText(), "ATI\rELM327 v1.5\r\r>");
  EXPECT_EQ(fast.trace.TimeOf("A>H \"ELM327 v1.5\\r\\r>\""), Micros{347 + 1'000 + 1215});
}

// What the interface calls itself, how long its restart takes and what
// it prints for it: the clones' and the radio modules' variants.
TEST(SimElm327, BannersAndRestarts) {
  struct Case {
    const char* faults;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {R"({"elm_banner": "ELM327 v2.1"})",
       {{"ATZ", "ATZ\r\r\rELM327 v2.1\r\r>"}, {"ATI", "ATI\rELM327 v2.1\r\r>"}, {"ATWS", "ATWS\r\r\rELM327 v2.1\r\r>"}}},
      {R"({"elm_no_banner": true})",
       {{"ATZ", "ATZ\r>"}, {"ATI", "ATI\rELM327 v1.5\r\r>"}, {"AT@1", "AT@1\rOBDII to RS232 Interpreter\r\r>"},
        {"ATWS", "ATWS\r>"}}},
      // The second prompt 100 ms after the first, on AT Z only.
      {R"({"elm_extra_prompt": true})",
       {{"ATZ", "ATZ\r\r\rELM327 v1.5\r\r>\r>"}, {"ATWS", "ATWS\r\r\rELM327 v1.5\r\r>"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    Driver driver(MustParse(std::string(R"({"faults": )") + c.faults + "}"), false, kElm);
    Play(driver, c.steps);
  }
  Driver extra(MustParse(R"({"faults": {"elm_extra_prompt": true}})"), false, kElm);
  extra.WriteLine("ATZ");
  extra.RunFor(Micros{1'000'000});
  EXPECT_EQ(extra.trace.TimeOf("A>H \"\\r>\"") - extra.trace.TimeOf("A>H \"\\r\\rELM327 v1.5\\r\\r>\""),
            kElmExtraPromptDelay);
}

TEST(SimElm327, ASlowRestartLosesWhatComesMeanwhile) {
  Driver driver(MustParse(R"({"faults": {"elm_reset_ms": 2500}})"), false, kElm);
  driver.WriteLine("ATZ");
  driver.RunFor(Micros{2'000'000});
  EXPECT_EQ(driver.TakeText(), "ATZ\r");
  driver.WriteLine("ATE0");  // lost: the chip is still restarting
  driver.RunFor(Micros{1'000'000});
  EXPECT_EQ(driver.TakeText(), "\r\rELM327 v1.5\r\r>");
  EXPECT_EQ(driver.trace.TimeOf("A>H \"\\r\\rELM327 v1.5\\r\\r>\""), Micros{2'500'000});
  Play(driver, {{"ATI", "ATI\rELM327 v1.5\r\r>"}});  // echo still on: AT E0 never arrived
  // With wire times the restart takes the longer of the two.
  Driver timed(MustParse(R"({"faults": {"elm_reset_ms": 200}})"), true, kElm);
  timed.WriteLine("ATZ", 38400);
  timed.RunFor(Micros{1'000'000});
  EXPECT_EQ(timed.trace.TimeOf("A>H \"\\r\\rELM327 v1.5\\r\\r>\""), Micros{1041 + 500'000 + 4166});
}

TEST(SimElm327, RefusedCommands) {
  // A v1.0-derived clone: the refused commands get `?` and change nothing.
  auto driver_ = ElmDriver(
      MustParse(R"({"reply_delay_ms": 3, "faults": {"elm_refuses": ["ATAT", "ATFCS", "ATCRA", "ATH", "ATE"]}})"),
      false);
  Driver& driver = *driver_;
  Play(driver, {{"ATE0", "ATE0\r?\r\r>"},
                {"ATL0", "ATL0\rOK\r\r>"},
                {"ATSH743", "ATSH743\rOK\r\r>"},
                {"AT CRA 763", "AT CRA 763\r?\r\r>"},
                {"ATFCSH743", "ATFCSH743\r?\r\r>"},
                {"ATFCSM1", "ATFCSM1\r?\r\r>"},
                {"ATAT1", "ATAT1\r?\r\r>"},
                {"ATH1", "ATH1\r?\r\r>"},
                {"ATCF763", "ATCF763\rOK\r\r>"},
                {"ATCM7FF", "ATCM7FF\rOK\r\r>"},
                {"ATI", "ATI\rELM327 v1.5\r\r>"}});
  // Without adaptive timing it waits AT ST after the reply.
  const Micros start = driver.now;
  Play(driver, {{"1081", "1081\rSEARCHING...\r50 81\r\r>"}});
  EXPECT_EQ(driver.trace.lines.back().first - start, Micros{3'000 + 50 * 4'096});
}

// The v1.0-derived clone: no AT CRA, no set flow control, no count digit.
// A host gets there with the filter and mask, and with CAF0 and its own
// flow control sent as a request.
TEST(SimElm327, TheCloneOfV10ReadsASegmentedReplyByHand) {
  Driver driver(MustLoad("fault-elm-clone-v10.json"), false, kElm);
  Play(driver, {{"ATZ", "ATZ\r\r\rELM327 v1.5\r\r>"}, {"ATE0", "ATE0\rOK\r\r>"}, {"ATSP6", "OK\r\r>"},
                {"ATSH743", "OK\r\r>"}, {"ATCRA763", "?\r\r>"}, {"ATFCSH743", "?\r\r>"},
                {"ATCF763", "OK\r\r>"}, {"ATCM7FF", "OK\r\r>"}, {"21831", "?\r\r>"},
                {"ATCAF0", "OK\r\r>"}, {"0221830000000000", "10 1F 61 83 31 32 41 42\r\r>"},
                {"3000000000000000",
                 "21 43 2D 33 34 35 36 37\r22 20 4B 4F 4D 42 49 20\r23 48 57 30 34 20 53 57\r"
                 "24 30 33 31 32 00 00 00\r\r>"}});
  EXPECT_EQ(driver.trace.With("BUS 743"),
            (std::vector<std::string>{"BUS 743 02 21 83 00 00 00 00 00", "BUS 743 30 00 00 00 00 00 00 00"}));
}

// The reply count digit on the interfaces that do not know it (before
// v1.3) and that take it but ignore it, and the wait after a reply that
// AT ST and AT AT set.
TEST(SimElm327, ReplyCountDigitAndTheWaitAfterAReply) {
  struct Case {
    const char* faults;
    std::vector<const char*> settings;
    const char* request;
    std::string answer;
    Micros prompt_after;  // from the request's CR
  };
  const std::string reply = "50 81" + std::string(kPrompt);
  const Case cases[] = {
      {R"({"elm_no_count_digit": true})", {}, "10811", "?" + std::string(kPrompt), Micros{0}},
      {R"({"elm_no_count_digit": true})", {"ATAT0"}, "1081", reply, Micros{3'000 + 50 * 4'096}},
      {R"({"elm_no_count_digit": true})", {"ATAT1"}, "1081", reply, Micros{3'000 + 20'000 + 6'000}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT0"}, "10811", reply, Micros{3'000 + 50 * 4'096}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT0", "ATST05"}, "10811", reply, Micros{3'000 + 5 * 4'096}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT1"}, "10811", reply, Micros{3'000 + 20'000 + 6'000}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT2"}, "10811", reply, Micros{3'000 + 8'000 + 3'000}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT2", "ATST02"}, "10811", reply, Micros{3'000 + 2 * 4'096}},
      {R"({"elm_count_digit_ignored": true})", {"ATAT1"}, "21831", kIdentification + std::string("\r>"),
       Micros{3'000 + 20'000 + 6'000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.request);
    auto driver_ = ElmDriver(MustParse(std::string(R"({"reply_delay_ms": 3,
        "identification": {"text": "12ABC-34567 KOMBI HW04 SW0312"}, "faults": )") + c.faults + "}"));
    Driver& driver = *driver_;
    for (const char* setting : c.settings) Play(driver, {{setting, "OK\r\r>"}});
    const size_t frames = driver.trace.With("BUS 743").size();
    const Micros start = driver.now;
    Play(driver, {{c.request, c.answer}});
    EXPECT_EQ(driver.trace.lines.back().first - start, c.prompt_after) << driver.trace.lines.back().second;
    if (c.answer.starts_with("?")) {
      EXPECT_EQ(driver.trace.With("BUS 743").size(), frames) << "nothing on the bus";
    }
  }
}

TEST(SimElm327, HeadersIgnored) {
  struct Case {
    std::vector<const char*> settings;
    const char* request;
    std::string answer;
  };
  const Case cases[] = {
      {{"ATH1"}, "10811", "50 81" + std::string(kPrompt)},
      {{"ATH1", "ATS0"}, "10811", "5081" + std::string(kPrompt)},
      {{"ATH1"}, "21831", kIdentification + std::string("\r>")},
      {{"ATH1", "ATS0"}, "21831",
       "01F\r0:618331324142\r1:432D3334353637\r2:204B4F4D424920\r3:48573034205357\r4:30333132\r\r>"},
      {{"ATH1", "ATCAF0"}, "02108100000000001", "02 50 81 00 00 00 00 00" + std::string(kPrompt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto driver_ = ElmDriver(MustLoad("fault-elm-headers-ignored.json"));
    Driver& driver = *driver_;
    for (const char* setting : c.settings) Play(driver, {{setting, "OK\r\r>"}});
    Play(driver, {{c.request, c.answer}});
  }
}

TEST(SimElm327, MonitorShowsWhatPassesTheFilterAndSendsNothing) {
  struct Case {
    std::vector<const char*> settings;
    std::string line;  // every frame of 5A0 shows so
  };
  const Case cases[] = {
      {{"ATCRA5A0"}, "00 1E 00 00 41 0F 00 00\r"},
      {{"ATCRA5A0", "ATH1"}, "5A0 00 1E 00 00 41 0F 00 00\r"},
      {{"ATCF5A0", "ATCM7FF", "ATS0"}, "001E0000410F0000\r"},
      {{"ATCRA762"}, "7F 21 31\r"},  // a single frame as a reply's data
      {{"ATCRA762", "ATCAF0"}, "03 7F 21 31 00 00 00 00\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.front());
    auto driver_ = ElmDriver(MustLoad("busy-bus.json"));
    Driver& driver = *driver_;
    for (const char* setting : c.settings) Play(driver, {{setting, "OK\r\r>"}});
    driver.WriteLine("ATMA");
    driver.RunFor(Micros{1'000'000});
    const std::string shown = driver.TakeText();
    ASSERT_FALSE(shown.empty());
    std::string expected;
    while (expected.size() < shown.size()) expected += c.line;
    EXPECT_EQ(shown, expected);
    EXPECT_GE(shown.size() / c.line.size(), 19U) << "one a period for a second";
    driver.Write(Bytes{'x'});  // any byte stops it, and is lost
    driver.RunFor(Micros{1'000});
    EXPECT_EQ(driver.TakeText(), "STOPPED\r\r>");
    Play(driver, {{"ATI", "ELM327 v1.5\r\r>"}});
    EXPECT_TRUE(driver.trace.With("BUS 743").empty()) << "a quiet monitor";
  }
}

TEST(SimElm327, LateRepliesReachAHostThatListens) {
  // The map 21 80 answered after 505 ms: the interface has given up by
  // then (AT ST 204.8 ms) and the reply is lost, unless the host monitors
  // or waits longer.
  auto plain_ = ElmDriver(MustLoad("default.json"));
  Play(*plain_, {{"ATCRA763", "OK\r\r>"}});
  plain_->WriteLine("21801");
  plain_->RunFor(Micros{1'000'000});
  const std::string map = plain_->TakeText();
  ASSERT_TRUE(map.starts_with("61 80 ")) << map;

  // Not listening when it comes: lost; the next request is answered.
  auto lost_ = ElmDriver(MustLoad("fault-elm-late-reply.json"));
  Play(*lost_, {{"21801", "NO DATA\r\r>"}, {"10811", "50 81\r\r>"}});
  // Monitoring from the NO DATA on: shown as it comes.
  auto late_ = ElmDriver(MustLoad("fault-elm-late-reply.json"));
  Driver& late = *late_;
  Play(late, {{"21801", "NO DATA\r\r>"}}, Micros{300'000});
  late.WriteLine("ATMA");
  late.RunFor(Micros{1'000'000});
  EXPECT_EQ(late.TakeText(), map.substr(0, map.size() - 2));  // the line, no prompt
  late.Write(Bytes{'\r'});
  late.RunFor(Micros{1'000});
  EXPECT_EQ(late.TakeText(), "STOPPED\r\r>");
  // An AT ST long enough waits for it.
  auto patient_ = ElmDriver(MustLoad("fault-elm-late-reply.json"));
  Play(*patient_, {{"ATSTFF", "OK\r\r>"}, {"21801", map}});
}

TEST(SimElm327, PendingTakenForTheReply) {
  // Two `7F 21 78` 100 ms apart, then the reply: this interface returns
  // with the first; the rest only a listening interface shows.
  auto driver_ = ElmDriver(MustLoad("fault-elm-pending-prompt.json"));
  Driver& driver = *driver_;
  const Micros start = driver.now;
  Play(driver, {{"21011", "7F 21 78\r\r>"}}, Micros{10'000});
  EXPECT_EQ(driver.trace.lines.back().first - start, Micros{3'000});
  driver.WriteLine("ATMA");
  driver.RunFor(Micros{1'000'000});
  EXPECT_EQ(driver.TakeText(), "7F 21 78\r61 01 00 00 02 EE\r");
  driver.Write(Bytes{'x'});
  driver.RunFor(Micros{1'000});
  EXPECT_EQ(driver.TakeText(), "STOPPED\r\r>");
  // Not listening: the reply is lost; the next request is answered as usual.
  Play(driver, {{"21011", "7F 21 78\r\r>"}, {"10811", "50 81\r\r>"}});
  // Without a count it waits after the pending reply as after any other.
  Play(driver, {{"2101", "7F 21 78\r\r>"}});
}

TEST(SimElm327, BufferFullUnlessTheFlowControlAsksForTime) {
  struct Case {
    std::vector<const char*> settings;
    bool overflows;
  };
  const Case cases[] = {
      {{"ATFCSD300000"}, true},
      {{"ATFCSD300009"}, true},
      {{"ATFCSD3000F5"}, true},  // 500 us
      {{"ATFCSD30000A"}, false},
      {{"ATFCSD300020"}, false},
      {{"ATFCSD30"}, true},  // no separation time given
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.front());
    auto driver_ = ElmDriver(MustLoad("fault-elm-buffer-full-st.json"));
    Driver& driver = *driver_;
    for (const char* setting : c.settings) Play(driver, {{setting, "OK\r\r>"}});
    Play(driver, {{"21831", c.overflows ? std::string("01F\r0: 61 83 31 32 41 42\rBUFFER FULL\r\r>")
                                         : kIdentification + std::string("\r>")}});
    Play(driver, {{"10811", "50 81\r\r>"}});
  }
}

// AT BRD hh: OK at the old rate, the version text at 4 MHz / hh after the
// AT BRT time, and the host's CR at the new rate keeps it.
TEST(SimElm327, BaudRateDivisor) {
  struct Case {
    const char* brt;       // AT BRT first, if any
    Micros window;         // the chip's wait before its version text
  };
  for (const Case& c : {Case{nullptr, Micros{75'000}}, Case{"ATBRT28", Micros{200'000}}}) {
    SCOPED_TRACE(c.brt ? c.brt : "default");
    Driver driver(MustLoad("default.json"), true, kElm);
    if (c.brt) {
      driver.WriteLine(c.brt, 38400);
      driver.RunFor(Micros{100'000});
      ASSERT_EQ(driver.TakeText(), std::string(c.brt) + "\rOK\r\r>");
    }
    driver.WriteLine("ATBRD45", 38400);  // 4000000 / 0x45: 57971 baud
    driver.RunFor(Micros{10'000});
    EXPECT_EQ(driver.TakeText(), "ATBRD45\rOK\r");
    const Micros ok = driver.trace.TimeOf("A>H \"OK\\r\"");
    driver.sim.HostRate(57600);  // the host's end follows; 0.6 % off is read well
    driver.RunFor(c.window + Micros{10'000});  // the CR within the window after the text
    EXPECT_EQ(driver.TakeText(), "ELM327 v1.5\r");
    // 12 bytes at 57971 baud after the wait.
    EXPECT_EQ(driver.trace.TimeOf("A>H \"ELM327 v1.5\\r\"") - ok, c.window + Micros{2070});
    driver.Write(Bytes{'\r'}, 57600);
    driver.RunFor(Micros{10'000});
    EXPECT_EQ(driver.TakeText(), "OK\r\r>");
    Play(driver, {{"ATWS", "ATWS\r\r\rELM327 v1.5\r\r>"}});  // a warm start keeps the rate
    driver.WriteLine("ATI", 38400);
    driver.RunFor(Micros{100'000});
    EXPECT_EQ(driver.TakeText(), "") << "the old rate is not heard";
    // AT Z brings the chip's own rate back: its answer is lost on a host
    // still at the new one.
    driver.WriteLine("ATZ", 57600);
    driver.RunFor(Micros{1'000'000});
    EXPECT_EQ(driver.TakeText(), "ATZ\r");
    driver.WriteLine("ATI", 38400);
    driver.RunFor(Micros{100'000});
    EXPECT_EQ(driver.TakeText(), "ATI\rELM327 v1.5\r\r>");
  }
}

TEST(SimElm327, BaudRateDivisorFallsBackOrIsRefused) {
  // A host that does not follow: the version text is lost, no CR comes,
  // the chip goes back to the old rate and prompts there.
  Driver driver(MustLoad("default.json"), true, kElm);
  driver.WriteLine("ATBRD23", 38400);
  driver.RunFor(Micros{1'000'000});
  EXPECT_EQ(driver.TakeText(), "ATBRD23\rOK\r>");
  EXPECT_EQ(driver.trace.With("NOTE line rate"),
            (std::vector<std::string>{"NOTE line rate 114285 baud", "NOTE line rate 38400 baud"}));
  driver.WriteLine("ATI", 38400);
  driver.RunFor(Micros{100'000});
  EXPECT_EQ(driver.TakeText(), "ATI\rELM327 v1.5\r\r>");

  for (const char* faults : {R"({"elm_brd_refused": true})", R"({"elm_refuses": ["ATBRD"]})", "{}"}) {
    SCOPED_TRACE(faults);
    Driver refusing(MustParse(std::string(R"({"faults": )") + faults + "}"), false, kElm);
    if (std::string(faults) != "{}") Play(refusing, {{"ATBRD45", "ATBRD45\r?\r\r>"}});
    Play(refusing, {{"ATBRD", "ATBRD\r?\r\r>"}, {"ATBRD00", "ATBRD00\r?\r\r>"}, {"ATBRDXY", "ATBRDXY\r?\r\r>"},
                    {"ATBRT00", "ATBRT00\r?\r\r>"}});
    EXPECT_TRUE(refusing.trace.With("NOTE line rate").empty());
  }
}

// The benchmark's yardstick: a host that sends each request the moment the
// prompt comes (and asks for one reply) needs the modelled wire time and no
// more; the interface's waits it does not pay are not in it.
TEST(SimElm327, AnIdealHostNeedsTheModelledWireTime) {
  Driver driver(MustLoad("bench-large.json"), true, kElm);
  auto command = [&](const std::string& line) {
    driver.WriteLine(line, 38400);
    return driver.RunUntil([&] { return driver.output.size() > 0 && driver.output.back() == '>'; },
                           Micros{2'000'000});
  };
  for (const char* line : {"ATZ", "ATE0", "ATH1", "ATS0", "ATSP6", "ATSH743", "ATCRA763", "ATFCSH743",
                           "ATFCSD300000", "ATFCSM1"}) {
    ASSERT_TRUE(command(line)) << line;
    driver.TakeText();
  }
  const WireTime before = driver.sim.wire_time();
  const Micros start = driver.now;
  for (int id = 1; id <= 0x1F; ++id) {  // not 0x20: a support map
    const std::string request = "21" + HexByte(static_cast<uint8_t>(id)) + "1";
    ASSERT_TRUE(command(request)) << request;
    const std::string answer = driver.TakeText();
    ASSERT_EQ(answer.substr(0, 8), "76310286") << answer;  // 40 bytes: 61, the identifier, 38 data
  }
  const Micros modelled = driver.sim.wire_time().total - before.total;
  const Micros taken = driver.now - start;
  EXPECT_LE(modelled, taken);
  EXPECT_LT(taken - modelled, Micros{32}) << "at most a microsecond of rounding a request";
  // 31 requests of 6 bytes and answers of six 20-byte lines and the prompt
  // at 260 us a byte, the meter's 3 ms, the interface's 1 ms: 37.8 ms each.
  EXPECT_GT(modelled, Micros{31 * 37'000});
}

}  // namespace
}  // namespace quelbrix::sim
