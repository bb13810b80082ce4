// Adapter, bus and meter together, in virtual time, host bytes in and out.
#include <gtest/gtest.h>

#include "sim_driver.h"
#include "test_profiles.h"

namespace quelbrix::sim {
namespace {

using std::chrono::milliseconds;
using namespace testing_support;

// Reassembles the ISO 15765-2 payload the host received in 0x70 frames.
Bytes ReplyPayload(const std::vector<AdapterFrame>& frames) {
  Bytes message;
  size_t length = 0;
  for (const AdapterFrame& f : frames) {
    if (f.command != 0x70) continue;
    const uint8_t* d = f.payload.data() + 4;
    switch (d[0] >> 4) {
      case 0: message.assign(d + 1, d + 1 + (d[0] & 0x0F)); break;
      case 1:
        length = ((d[0] & 0x0FU) << 8) | d[1];
        message.assign(d + 2, d + 8);
        break;
      case 2: message.insert(message.end(), d + 1, d + 1 + std::min<size_t>(7, length - message.size())); break;
      default: break;
    }
  }
  return message;
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void Initialise(Driver& driver) {
  driver.Write(Stream(HostInit()));
  driver.RunFor(milliseconds(1));
  driver.TakeFrames();
}

TEST(SimAdapter, InitIsEchoedFrameForFrame) {
  Driver driver(MustLoad("default.json"));
  const Bytes init = Stream(HostInit());
  // Written at once and byte by byte: the same echo either way.
  driver.Write(init);
  EXPECT_EQ(driver.output, init);
  driver.output.clear();
  for (uint8_t byte : init) driver.Write(Bytes{byte});
  EXPECT_EQ(driver.output, init);
  EXPECT_EQ(driver.trace.With("SET"), std::vector<std::string>(2, "SET bitrate=500000 sample=80% sjw=15%"));
  EXPECT_EQ(driver.trace.With("FILTER"), std::vector<std::string>(2, "FILTER code=763 mask=7FF"));
}

TEST(SimAdapter, UnknownAndMalformedCommandsAreStillEchoed) {
  Driver driver(MustLoad("default.json"));
  const std::vector<AdapterFrame> odd{{0x41, {1, 2}}, {0x55, {0x81}}, {0x53, {0xEC, 0x0C}}, {0x60, {0xE8, 0x0C, 0, 0, 2}}};
  driver.Write(Stream(odd));
  driver.RunFor(milliseconds(50));
  EXPECT_EQ(driver.TakeFrames(), odd);
  EXPECT_TRUE(driver.trace.With("BUS").empty());
  EXPECT_EQ(driver.trace.With("NOTE").size(), 3U);
}

TEST(SimAdapter, RequestIsEchoedThenAnswered) {
  Driver driver(MustLoad("default.json"));
  Initialise(driver);
  driver.Write(ToMeter({0x02, 0x10, 0xC0}));
  driver.RunFor(milliseconds(20));
  const std::vector<AdapterFrame> expected{ToMeter({0x02, 0x10, 0xC0}), Received(0x763, {0x02, 0x50, 0xC0})};
  EXPECT_EQ(driver.TakeFrames(), expected);
  EXPECT_EQ(Encode(expected[1]), (Bytes{0x70, 0x0C, 0xEC, 0x0C, 0x08, 0x00, 0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}));

  // Without --timing only the profile's reply delay passes.
  const Micros sent = driver.trace.TimeOf("BUS 743 02 10 C0 00 00 00 00 00");
  EXPECT_EQ(driver.trace.TimeOf("BUS 763 02 50 C0 00 00 00 00 00") - sent, milliseconds(3));
  std::vector<std::string> order;
  for (const auto& [at, line] : driver.trace.lines) {
    if (at >= sent) order.push_back(line.substr(0, 7));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"H>A 60 ", "A>H 60 ", "BUS 743", "BUS 763", "A>H 70 "}));
}

TEST(SimAdapter, SegmentedReplyCollectedWithFlowControl) {
  const Profile profile = MustLoad("default.json");
  Driver driver(profile);
  Initialise(driver);
  driver.Write(ToMeter({0x02, 0x21, 0x83}));
  driver.RunFor(milliseconds(20));
  std::vector<AdapterFrame> frames = driver.TakeFrames();
  ASSERT_EQ(frames.size(), 2U);  // echo, first frame; the rest waits for us
  EXPECT_EQ(frames[1].payload[4] >> 4, 1);
  driver.Write(ToMeter({0x30, 0x00, 0x00}));
  driver.RunFor(milliseconds(20));
  std::vector<AdapterFrame> rest = driver.TakeFrames();
  frames.insert(frames.end(), rest.begin(), rest.end());
  EXPECT_EQ(ReplyPayload(frames), Concat({0x61, 0x83}, profile.identifiers.at(0x83)));
}

TEST(SimAdapter, SegmentedRequestGetsTheMetersFlowControl) {
  Profile profile = MustLoad("default.json");
  profile.block_size = 2;
  profile.st_min = 0x05;
  Driver driver(profile);
  Initialise(driver);
  // 3B 01 and 12 data bytes: a first frame and two consecutive frames.
  driver.Write(ToMeter({0x10, 0x0E, 0x3B, 0x01, 1, 2, 3, 4}));
  driver.RunFor(milliseconds(5));
  EXPECT_EQ(driver.TakeFrames().back(), Received(0x763, {0x30, 0x02, 0x05}));
  driver.Write(ToMeter({0x21, 5, 6, 7, 8, 9, 10, 11}));
  driver.RunFor(milliseconds(5));
  EXPECT_EQ(driver.TakeFrames().size(), 1U);  // echo only: the block is not full yet
  driver.Write(ToMeter({0x22, 12}));
  driver.RunFor(milliseconds(20));
  const std::vector<AdapterFrame> frames = driver.TakeFrames();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[1], Received(0x763, {0x03, 0x7F, 0x3B, 0x11}));
}

TEST(SimAdapter, ReceivePathFollowsResetAndFilter) {
  Profile profile = MustLoad("busy-bus.json");
  profile.bus_traffic.resize(1);  // 0x5A0 every 20 ms
  const uint16_t id = profile.bus_traffic[0].id;
  Driver driver(profile);
  struct Phase {
    std::vector<AdapterFrame> setup;
    bool forwarded;
  };
  const Phase phases[] = {
      {{}, false},                                   // closed from the start
      {{{0x5F, {}}, {0x52, {}}}, false},             // and after a reset
      {{{0x53, FilterBlock(0x000, 0x000)}}, true},   // an open filter
      {{{0x53, FilterBlock(0x763, 0x7FF)}}, false},  // the host's filter
      {{{0x53, FilterBlock(0x500, 0x700)}}, true},   // 0x500-0x5FF
      {{{0x53, FilterBlock(0x5A1, 0x7FF)}}, false},
      {{{0x5F, {}}}, false},                         // a reset closes it again
  };
  for (size_t i = 0; i < std::size(phases); ++i) {
    driver.Write(Stream(phases[i].setup));
    driver.TakeFrames();
    const size_t drops_before = driver.trace.With("DROP").size();
    driver.RunFor(milliseconds(100));
    const std::vector<AdapterFrame> frames = driver.TakeFrames();
    const size_t drops = driver.trace.With("DROP").size() - drops_before;
    if (phases[i].forwarded) {
      EXPECT_EQ(frames.size(), 5U) << "phase " << i;
      for (const AdapterFrame& f : frames) EXPECT_EQ(f, Received(id, {0x00, 0x1E, 0x00, 0x00, 0x41, 0x0F}));
      EXPECT_EQ(drops, 0U) << "phase " << i;
    } else {
      EXPECT_TRUE(frames.empty()) << "phase " << i;
      EXPECT_EQ(drops, 5U) << "phase " << i;
    }
  }
  EXPECT_EQ(driver.trace.With("DROP")[0], "DROP 5A0 00 1E 00 00 41 0F 00 00");
}

TEST(SimAdapter, TimingPacesTheLineAndTheBus) {
  const Profile profile = MustLoad("default.json");
  Driver driver(profile, /*timing=*/true);
  driver.Write(Bytes{0x5F, 0x00});
  driver.RunFor(milliseconds(1));
  // Two bytes in, then two bytes back, at 12 us a byte.
  EXPECT_EQ(driver.trace.TimeOf("A>H 5F 00"), Micros{48});
  driver.Write(Stream(HostInit()));
  driver.RunFor(milliseconds(10));

  const Micros start = driver.now;
  const AdapterFrame request = ToMeter({0x02, 0x21, 0x83});
  driver.Write(request);
  driver.RunFor(milliseconds(20));
  driver.Write(ToMeter({0x30, 0x00, 0x00}));
  driver.RunFor(milliseconds(20));
  const CanFrame on_bus{0x743, {0x02, 0x21, 0x83, 0, 0, 0, 0, 0}};
  const Micros frame_in = kSerialByteTime * 14;
  EXPECT_EQ(driver.trace.TimeOf("H>A " + HexBytes(Encode(request))) - start, frame_in);
  EXPECT_EQ(driver.trace.TimeOf("BUS 743 02 21 83 00 00 00 00 00") - start,
            frame_in + CanFrameDuration(on_bus, kBusBitrate));

  // The meter's consecutive frames follow each other as fast as the bus
  // allows, and each 0x70 takes 14 bytes of line time.
  std::vector<Micros> bus_times;
  std::vector<Micros> line_times;
  for (const auto& [at, line] : driver.trace.lines) {
    if (line.starts_with("BUS 763 2")) bus_times.push_back(at);
    if (line.starts_with("A>H 70 0C EC 0C 08 00 2")) line_times.push_back(at);
  }
  ASSERT_EQ(bus_times.size(), 4U);
  ASSERT_EQ(line_times.size(), 4U);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_GE(bus_times[i] - bus_times[i - 1], Micros{222});
    EXPECT_LE(bus_times[i] - bus_times[i - 1], Micros{270});
    EXPECT_GE(line_times[i] - line_times[i - 1], kSerialByteTime * 14);
    EXPECT_GE(line_times[i], bus_times[i] + kSerialByteTime * 14);
  }
}

// Each shipped fault profile, played against the host's usual exchange.
TEST(SimFaults, AdapterSilentAnswersNothing) {
  Driver driver(MustLoad("fault-adapter-silent.json"));
  driver.Write(Stream(HostInit()));
  driver.Write(ToMeter({0x02, 0x10, 0xC0}));
  driver.RunFor(milliseconds(100));
  EXPECT_TRUE(driver.output.empty());
  EXPECT_EQ(driver.trace.With("H>A").size(), 6U);
  EXPECT_TRUE(driver.trace.With("BUS").empty());
}

TEST(SimFaults, NoEchoForChosenCommands) {
  const Profile profile = MustLoad("fault-no-echo.json");
  ASSERT_EQ(profile.faults.no_echo, (std::set<uint8_t>{0x55}));
  Driver driver(profile);
  driver.Write(Stream(HostInit()));
  std::vector<AdapterFrame> expected = HostInit();
  expected.erase(expected.begin() + 2);
  EXPECT_EQ(driver.TakeFrames(), expected);
  // The command itself still took effect.
  EXPECT_EQ(driver.trace.With("SET").size(), 1U);
}

TEST(SimFaults, MeterSilentLeavesTheBusQuiet) {
  Driver driver(MustLoad("fault-meter-silent.json"));
  Initialise(driver);
  driver.Write(ToMeter({0x02, 0x10, 0xC0}));
  driver.Write(ToMeter({0x10, 0x0A, 0x3B, 0x01, 1, 2, 3, 4}));
  driver.RunFor(milliseconds(2000));
  EXPECT_EQ(driver.TakeFrames(), (std::vector<AdapterFrame>{ToMeter({0x02, 0x10, 0xC0}),
                                                            ToMeter({0x10, 0x0A, 0x3B, 0x01, 1, 2, 3, 4})}));
  EXPECT_EQ(driver.trace.With("BUS 743").size(), 2U);
  EXPECT_TRUE(driver.trace.With("BUS 763").empty());
}

TEST(SimFaults, NoReplyToChosenRequests) {
  Driver driver(MustLoad("fault-no-reply.json"));
  Initialise(driver);
  struct Case {
    std::initializer_list<uint8_t> request;
    bool answered;
  };
  for (const Case& c : {Case{{0x02, 0x21, 0x83}, false}, Case{{0x02, 0x10, 0xC0}, true},
                        Case{{0x02, 0x21, 0x82}, true}, Case{{0x03, 0x21, 0x83, 0x00}, false}}) {
    driver.Write(ToMeter(c.request));
    driver.RunFor(milliseconds(600));
    EXPECT_EQ(driver.TakeFrames().size(), c.answered ? 2U : 1U) << HexBytes(Bytes(c.request));
  }
}

TEST(SimFaults, WrongSequenceNumbersInSegmentedReplies) {
  Driver driver(MustLoad("fault-wrong-sequence.json"));
  Initialise(driver);
  driver.Write(ToMeter({0x02, 0x21, 0x83}));
  driver.RunFor(milliseconds(10));
  driver.Write(ToMeter({0x30, 0x00, 0x00}));
  driver.RunFor(milliseconds(10));
  std::vector<uint8_t> pcis;
  for (const AdapterFrame& f : driver.TakeFrames()) {
    if (f.command == 0x70) pcis.push_back(f.payload[4]);
  }
  EXPECT_EQ(pcis, (std::vector<uint8_t>{0x10, 0x22, 0x23, 0x24, 0x25}));
}

TEST(SimFaults, FlowControlWaitAndOverflowToSegmentedRequests) {
  struct Case {
    const char* profile;
    std::vector<uint8_t> flow_controls;
    bool answered;
  };
  const Case cases[] = {
      {"default.json", {0x30}, true},
      {"fault-fc-wait.json", {0x31, 0x31, 0x30}, true},
      {"fault-fc-overflow.json", {0x32}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Driver driver(MustLoad(c.profile));
    Initialise(driver);
    driver.Write(ToMeter({0x10, 0x09, 0x3B, 0x01, 1, 2, 3, 4}));
    driver.RunFor(milliseconds(100));
    std::vector<uint8_t> flow_controls;
    for (const AdapterFrame& f : driver.TakeFrames()) {
      if (f.command == 0x70) flow_controls.push_back(f.payload[4]);
    }
    EXPECT_EQ(flow_controls, c.flow_controls);
    driver.Write(ToMeter({0x21, 5, 6, 7}));
    driver.RunFor(milliseconds(100));
    const std::vector<AdapterFrame> frames = driver.TakeFrames();
    EXPECT_EQ(frames.size(), c.answered ? 2U : 1U);
    if (c.answered) {
      EXPECT_EQ(frames.back(), Received(0x763, {0x03, 0x7F, 0x3B, 0x11}));
    }
  }
}

TEST(SimFaults, GarbageBetweenFrames) {
  const Profile profile = MustLoad("fault-garbage.json");
  ASSERT_TRUE(profile.faults.garbage.has_value());
  const GarbageFault garbage = *profile.faults.garbage;
  Driver driver(profile);
  const std::vector<AdapterFrame> init = HostInit();
  driver.Write(Stream(init));
  // The echoes, with the garbage after every `every`-th one.
  Bytes expected;
  for (size_t i = 0; i < init.size(); ++i) {
    expected = Concat(expected, Encode(init[i]));
    if ((i + 1) % garbage.every == 0) expected = Concat(expected, garbage.bytes);
  }
  EXPECT_EQ(driver.output, expected);
  EXPECT_EQ(driver.trace.With("GARBAGE").size(), init.size() / garbage.every);
}

TEST(SimFaults, LineDropsAfterNFrames) {
  const Profile profile = MustLoad("fault-line-drop.json");
  ASSERT_TRUE(profile.faults.drop_line_after.has_value());
  const unsigned limit = *profile.faults.drop_line_after;
  Driver driver(profile);
  std::vector<AdapterFrame> sent = HostInit();
  for (int i = 0; i < 6; ++i) sent.push_back(ToMeter({0x02, 0x10, 0xC0}));
  unsigned received = 0;
  for (const AdapterFrame& frame : sent) {
    driver.Write(frame);
    driver.RunFor(milliseconds(10));
    received += static_cast<unsigned>(driver.TakeFrames().size());
    EXPECT_EQ(driver.sim.LineDropped(), received >= limit);
  }
  EXPECT_EQ(received, limit);
  EXPECT_EQ(driver.trace.With("HANGUP").size(), 1U);
  EXPECT_FALSE(driver.sim.NextDeadline().has_value());
}

}  // namespace
}  // namespace quelbrix::sim

namespace quelbrix::sim {
namespace {

TEST(SimTrace, LinesStartWithMillisecondsSinceStart) {
  const std::pair<Micros, const char*> cases[] = {
      {Micros{0}, "000000 HANGUP\n"},
      {Micros{999}, "000000 HANGUP\n"},
      {Micros{123'456}, "000123 HANGUP\n"},
      {Micros{1'234'567'890}, "1234567 HANGUP\n"},
  };
  for (const auto& [at, line] : cases) EXPECT_EQ(FormatTraceLine(at, "HANGUP"), line);
}

}  // namespace
}  // namespace quelbrix::sim

namespace quelbrix::sim {
namespace {

class RecordingBusLog final : public BusLog {
 public:
  void Frame(Micros at, const CanFrame& frame, bool from_host) override {
    lines.push_back(CandumpLine(1'765'705'000'000'000ULL + static_cast<uint64_t>(at.count()), frame, from_host));
  }
  std::vector<std::string> lines;
};

// The bus log holds every frame on the bus, the host's marked T, in bus order:
// the request, the meter's first frame, the host's flow control, the rest.
TEST(SimCandump, EveryBusFrameInOrderWithItsDirection) {
  Driver driver(MustLoad("default.json"), true);
  RecordingBusLog log;
  driver.sim.SetBusLog(&log);
  Driver& d = driver;
  d.Write(Stream(HostInit()));
  d.RunFor(std::chrono::milliseconds(1));
  d.TakeFrames();
  d.Write(ToMeter({0x02, 0x21, 0x83}));
  d.RunFor(std::chrono::milliseconds(20));
  d.Write(ToMeter({0x30, 0x00, 0x00}));
  d.RunFor(std::chrono::milliseconds(20));

  ASSERT_EQ(log.lines.size(), 7u);  // SF, FF, FC, four CFs for 31 bytes
  EXPECT_EQ(log.lines[0].substr(20), "can0 743#0221830000000000 T\n");
  EXPECT_EQ(log.lines[1].substr(20), "can0 763#101F618331324142 R\n");
  EXPECT_EQ(log.lines[2].substr(20), "can0 743#3000000000000000 T\n");
  EXPECT_EQ(log.lines[3].substr(20, 13), "can0 763#2143");
  EXPECT_EQ(log.lines[3].substr(0, 11), "(1765705000");
  // With wire times the stamps grow from frame to frame.
  for (size_t i = 1; i < log.lines.size(); ++i) EXPECT_LT(log.lines[i - 1].substr(0, 19), log.lines[i].substr(0, 19));
}

TEST(SimCandump, LineFormat) {
  EXPECT_EQ(CandumpLine(1000005, CanFrame{0x5A0, {0x00, 0x1E, 0, 0, 0xab, 0x0F, 0, 0}}, false),
            "(1.000005) can0 5A0#001E0000AB0F0000 R\n");
  EXPECT_EQ(CandumpLine(0, CanFrame{0x43, {}}, true), "(0.000000) can0 043#0000000000000000 T\n");
}

}  // namespace
}  // namespace quelbrix::sim
