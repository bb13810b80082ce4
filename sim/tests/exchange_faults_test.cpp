// The exchange faults (response pending, busy, late reply, echo after
// the reply, a gap inside a frame) and the wire-time account, in virtual time.
#include <gtest/gtest.h>

#include "sim_driver.h"
#include "test_profiles.h"

namespace quelbrix::sim {
namespace {

using std::chrono::milliseconds;
using namespace testing_support;

// A 0x70 frame's CAN data as it reached the host, with the time it did.
struct Heard {
  Micros at;
  Bytes data;
};

// Runs `duration` in 1 ms steps and returns the meter's frames as they
// arrive, with their time relative to `since`.
std::vector<Heard> Listen(Driver& driver, Micros duration, Micros since) {
  std::vector<Heard> heard;
  const Micros until = driver.now + duration;
  while (driver.now < until) {
    driver.RunFor(milliseconds(1));
    for (const AdapterFrame& f : driver.TakeFrames()) {
      if (f.command == 0x70) heard.push_back({driver.now - since, Bytes(f.payload.begin() + 4, f.payload.end())});
    }
  }
  return heard;
}

Bytes Single(std::initializer_list<uint8_t> message) {
  Bytes data{static_cast<uint8_t>(message.size())};
  data.insert(data.end(), message.begin(), message.end());
  data.resize(8, 0x00);
  return data;
}

void Initialise(Driver& driver) {
  driver.Write(Stream(HostInit()));
  driver.RunFor(milliseconds(1));
  driver.TakeFrames();
}

// Sends a single-frame request and returns its time.
Micros Ask(Driver& driver, std::initializer_list<uint8_t> request) {
  Bytes data{static_cast<uint8_t>(request.size())};
  data.insert(data.end(), request.begin(), request.end());
  AdapterFrame frame = Transmit(0x743, {});
  std::copy(data.begin(), data.end(), frame.payload.begin() + 4);
  driver.Write(frame);
  return driver.now;
}

TEST(SimExchangeFaults, ResponsePendingThenTheReply) {
  Driver driver(MustLoad("fault-pending.json"));
  Initialise(driver);
  const Micros asked = Ask(driver, {0x21, 0x83});
  const std::vector<Heard> heard = Listen(driver, milliseconds(700), asked);
  // Three pendings 200 ms apart from the usual 3 ms, then the first frame
  // of the identification, 200 ms after the last pending.
  ASSERT_EQ(heard.size(), 4U);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(heard[k].data, Single({0x7F, 0x21, 0x78})) << k;
    EXPECT_EQ(heard[k].at, milliseconds(3 + 200 * k)) << k;
  }
  EXPECT_EQ(heard[3].data[0], 0x10);
  EXPECT_EQ(heard[3].data[2], 0x61);
  EXPECT_EQ(heard[3].at, milliseconds(603));

  driver.Write(ToMeter({0x30, 0x00, 0x00}));
  EXPECT_EQ(Listen(driver, milliseconds(20), driver.now).size(), 4U);

  // Other requests are answered at once.
  const Micros other = Ask(driver, {0x21, 0x82});
  const std::vector<Heard> plain = Listen(driver, milliseconds(50), other);
  ASSERT_EQ(plain.size(), 1U);
  EXPECT_EQ(plain[0].data, Single({0x61, 0x82, 0x01, 0x04, 0x00, 0x22, 0x31}));
  EXPECT_EQ(plain[0].at, milliseconds(3));
}

TEST(SimExchangeFaults, ANewRequestEndsThePendingReplies) {
  struct Case {
    const char* profile;
    std::initializer_list<uint8_t> request;
    size_t pendings_before;  // pendings heard before the next request
    Micros next_after;
  };
  const Case cases[] = {
      {"fault-pending.json", {0x21, 0x83}, 2, milliseconds(250)},
      {"fault-pending-forever.json", {0x31, 0x00}, 30, milliseconds(2950)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Driver driver(MustLoad(c.profile));
    Initialise(driver);
    const Micros asked = Ask(driver, c.request);
    const std::vector<Heard> before = Listen(driver, c.next_after, asked);
    ASSERT_EQ(before.size(), c.pendings_before);
    for (const Heard& h : before) EXPECT_EQ(h.data, Single({0x7F, c.request.begin()[0], 0x78}));
    // The meter turns to the next request, answers it and then stays quiet.
    Ask(driver, {0x10, 0xC0});
    const std::vector<Heard> after = Listen(driver, milliseconds(2000), asked);
    ASSERT_EQ(after.size(), 1U);
    EXPECT_EQ(after[0].data, Single({0x50, 0xC0}));
    EXPECT_EQ(driver.trace.With("NOTE meter stops its pending replies").size(), 1U);
  }
}

// The reply's first frame, announcing 20 bytes, every 300 ms; the host's flow
// control brings nothing more; the next request ends the flood.
TEST(SimExchangeFaults, FirstFrameFloodUntilTheNextRequest) {
  Driver driver(MustLoad("fault-first-frame-flood.json"));
  Initialise(driver);
  const Micros asked = Ask(driver, {0x21, 0x81});
  std::vector<Heard> heard = Listen(driver, milliseconds(350), asked);
  driver.Write(ToMeter({0x30, 0x00, 0x00}));
  for (Heard& h : Listen(driver, milliseconds(650), asked + milliseconds(350))) {
    heard.push_back({h.at + milliseconds(350), h.data});
  }
  ASSERT_EQ(heard.size(), 4U);
  for (size_t k = 0; k < heard.size(); ++k) {
    EXPECT_EQ(heard[k].data, (Bytes{0x10, 0x14, 0x61, 0x81, 'W', 'Q', 'Z', '0'})) << k;
    EXPECT_EQ(heard[k].at, milliseconds(3 + 300 * k)) << k;
  }
  const Micros other = Ask(driver, {0x21, 0x82});
  const std::vector<Heard> after = Listen(driver, milliseconds(1000), other);
  ASSERT_EQ(after.size(), 1U);
  EXPECT_EQ(after[0].data, Single({0x61, 0x82, 0x01, 0x04, 0x00, 0x22, 0x31}));
}

TEST(SimExchangeFaults, BusyBeforeTheAnswerAsOftenAsConfigured) {
  const Profile profile = MustLoad("fault-busy.json");
  ASSERT_EQ(profile.faults.busy.size(), 1U);
  ASSERT_EQ(profile.faults.busy[0].count, 2U);
  Driver driver(profile);
  Initialise(driver);
  const Bytes busy = Single({0x7F, 0x21, 0x21});
  const Bytes map = Single({0x61, 0x00, 0xC8, 0x01, 0x00, 0x02});  // 0x01 0x02 0x05 0x10 0x1F
  struct Step {
    std::initializer_list<uint8_t> request;
    Bytes reply;
  };
  const Step steps[] = {
      {{0x21, 0x00}, busy}, {{0x21, 0x00}, busy}, {{0x21, 0x00}, map},
      // Each time it is asked again, the count starts over...
      {{0x21, 0x00}, busy},
      // ...and so it does after any other request.
      {{0x10, 0xC0}, Single({0x50, 0xC0})}, {{0x21, 0x00}, busy}, {{0x21, 0x00}, busy}, {{0x21, 0x00}, map},
      {{0x21, 0x20}, Single({0x61, 0x20, 0x00, 0x00, 0x00, 0x00})},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Micros asked = Ask(driver, steps[i].request);
    const std::vector<Heard> heard = Listen(driver, milliseconds(100), asked);
    ASSERT_EQ(heard.size(), 1U) << "step " << i;
    EXPECT_EQ(heard[0].data, steps[i].reply) << "step " << i;
    EXPECT_EQ(heard[0].at, milliseconds(3)) << "step " << i;
  }
}

TEST(SimExchangeFaults, LateReplyLandsInTheNextRequestsWait) {
  Driver driver(MustLoad("fault-late-reply.json"));
  Initialise(driver);
  const Micros asked = Ask(driver, {0x21, 0x80});
  EXPECT_TRUE(Listen(driver, milliseconds(500), asked).empty());
  // The host gave up after 500 ms and asks for the next map: the late
  // reply comes first, the next one right behind it.
  Ask(driver, {0x21, 0xA0});
  const std::vector<Heard> heard = Listen(driver, milliseconds(400), asked);
  ASSERT_EQ(heard.size(), 2U);
  EXPECT_EQ(heard[0].data, Single({0x61, 0x80, 0xE0, 0x01, 0x00, 0x00}));  // 0x81-0x83, 0x90
  EXPECT_EQ(heard[0].at, milliseconds(700));
  EXPECT_EQ(heard[1].data, Single({0x61, 0xA0, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(heard[1].at, milliseconds(700));

  // Afterwards the map is late again and everything else on time.
  const Micros next = Ask(driver, {0x21, 0xC0});
  const std::vector<Heard> on_time = Listen(driver, milliseconds(20), next);
  ASSERT_EQ(on_time.size(), 1U);
  EXPECT_EQ(on_time[0].at, milliseconds(3));
}

TEST(SimExchangeFaults, EchoAfterTheReplyItCaused) {
  const AdapterFrame session = ToMeter({0x02, 0x10, 0xC0});
  const AdapterFrame identification = ToMeter({0x02, 0x21, 0x83});
  const AdapterFrame flow_control = ToMeter({0x30, 0x00, 0x00});
  const AdapterFrame elsewhere = Transmit(0x7E0, {0x02, 0x10, 0xC0});  // nobody answers
  // What the host hears after each frame it sends: 0x60 the echo, 0x70 the meter.
  struct Step {
    AdapterFrame sent;
    std::vector<uint8_t> heard;
  };
  struct Case {
    const char* profile;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"default.json",
       {{session, {0x60, 0x70}},
        {identification, {0x60, 0x70}},
        {flow_control, {0x60, 0x70, 0x70, 0x70, 0x70}},
        {elsewhere, {0x60}}}},
      // The first frame of the identification comes before the echo; the
      // meter then waits for the host, whose flow control is echoed after
      // the consecutive frames.
      {"fault-echo-after-reply.json",
       {{session, {0x70, 0x60}},
        {identification, {0x70, 0x60}},
        {flow_control, {0x70, 0x70, 0x70, 0x70, 0x60}},
        {elsewhere, {0x60}}}},
  };
  for (const Case& c : cases) {
    Driver driver(MustLoad(c.profile));
    // The initialisation's echoes are never held.
    driver.Write(Stream(HostInit()));
    EXPECT_EQ(driver.TakeFrames(), HostInit()) << c.profile;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      driver.Write(c.steps[i].sent);
      driver.RunFor(milliseconds(50));
      std::vector<uint8_t> heard;
      for (const AdapterFrame& f : driver.TakeFrames()) {
        heard.push_back(f.command);
        if (f.command == 0x60) {
          EXPECT_EQ(f, c.steps[i].sent) << c.profile << " step " << i;
        }
      }
      EXPECT_EQ(heard, c.steps[i].heard) << c.profile << " step " << i;
    }
  }
}

TEST(SimExchangeFaults, HeldEchoGoesAfterOneSecondAtTheLatest) {
  // A meter that never stops sending pendings would otherwise hold it for ever.
  Driver driver(MustParse(R"({"identifiers": {"0x01": {"data": "01"}},
    "faults": {"echo_after_reply": true,
               "response_pending": [{"request": "31 00", "count": "forever", "interval_ms": 100}]}})"));
  Initialise(driver);
  const Micros asked = Ask(driver, {0x31, 0x00});
  Micros echoed{-1};
  for (int i = 0; i < 1100 && echoed < Micros{0}; ++i) {
    driver.RunFor(milliseconds(1));
    for (const AdapterFrame& f : driver.TakeFrames()) {
      if (f.command == 0x60) echoed = driver.now - asked;
    }
  }
  EXPECT_EQ(echoed, kMaxEchoHold);
}

TEST(SimExchangeFaults, GapInsideTheChosenFrame) {
  struct Case {
    std::string json;  // empty: the shipped fault-gap.json
    std::initializer_list<uint8_t> request;
    bool segmented;          // the host sends flow control
    size_t frame_with_gap;   // among the 0x70 frames of the reply, 0 = none
    size_t heard_before_gap; // bytes the host has before the gap
  };
  const Profile shipped = MustLoad("fault-gap.json");
  ASSERT_TRUE(shipped.faults.gap.has_value());
  const std::string segmented = R"({"identification": {"text": "12ABC-34567 KOMBI HW04 SW0312"},
    "faults": {"gap": {"request": "21 83", "frame": 2, "after_bytes": 1, "duration_ms": 150}}})";
  const Case cases[] = {
      // The request's echo, then 7 bytes of the reply.
      {"", {0x3B, 0x00}, false, 1, 14 + 7},
      {"", {0x3B, 0x20}, false, 0, 0},
      // The echoes of the request and of the flow control, the first
      // frame, then one byte of the first consecutive frame.
      {segmented, {0x21, 0x83}, true, 2, 14 + 14 + 14 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(HexBytes(Bytes(c.request)));
    Driver driver(c.json.empty() ? shipped : MustParse(c.json));
    Initialise(driver);
    // Every time the request comes, its reply has the gap.
    for (int round = 0; round < 2; ++round) {
      const size_t gaps = driver.trace.With("GAP").size();
      Ask(driver, c.request);
      driver.RunFor(milliseconds(10));
      if (c.segmented) driver.Write(ToMeter({0x30, 0x00, 0x00}));
      driver.RunFor(milliseconds(50));
      const size_t before = driver.output.size();
      driver.RunFor(milliseconds(200));
      std::vector<AdapterFrame> replies;
      for (const AdapterFrame& f : driver.TakeFrames()) {
        if (f.command == 0x70) replies.push_back(f);
      }
      ASSERT_FALSE(replies.empty());
      if (c.frame_with_gap == 0) {
        EXPECT_TRUE(driver.trace.With("GAP").empty());
        continue;
      }
      EXPECT_EQ(before, c.heard_before_gap);
      ASSERT_EQ(driver.trace.With("GAP").size(), gaps + 1);
      const Bytes whole = Encode(replies.at(c.frame_with_gap - 1));
      const std::string gap = driver.trace.With("GAP").back();
      EXPECT_EQ(gap, "GAP 150 ms after " + HexBytes(std::span(whole).first(c.heard_before_gap % 14)));
      // The frame is complete 150 ms after its head (the trace keeps the
      // first time of a line, so compare within this round).
      Micros head{-1};
      Micros done{-1};
      for (const auto& [at, line] : driver.trace.lines) {
        if (line == gap) head = at;
        if (line == "A>H " + HexBytes(whole)) done = at;
      }
      EXPECT_EQ(done - head, milliseconds(150));
    }
  }
}

TEST(SimWireTime, CountsLineBusAndMeterOnceEach) {
  Driver driver(MustLoad("default.json"), /*timing=*/true);
  Initialise(driver);
  driver.RunFor(milliseconds(100));
  const WireTime before = driver.sim.wire_time();
  const Micros start = driver.now;
  Ask(driver, {0x10, 0xC0});
  driver.RunFor(milliseconds(100));
  const WireTime after = driver.sim.wire_time();

  const Micros frame_on_line = kSerialByteTime * 14;
  const CanFrame request{0x743, {0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}};
  const CanFrame reply{0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(after.serial_in - before.serial_in, frame_on_line);
  EXPECT_EQ(after.serial_out - before.serial_out, 2 * frame_on_line);  // echo and reply
  EXPECT_EQ(after.bus - before.bus, CanFrameDuration(request, kBusBitrate) + CanFrameDuration(reply, kBusBitrate));
  EXPECT_EQ(after.meter - before.meter, milliseconds(3));
  // Request in, on the bus, the meter's delay, the reply on the bus and to
  // the host: the echo overlaps the request on the bus and counts once.
  const Micros last = driver.trace.TimeOf("A>H " + HexBytes(Encode(Received(0x763, {0x02, 0x50, 0xC0}))));
  EXPECT_EQ(after.total - before.total, last - start);
}

TEST(SimWireTime, FaultTimeCountsIdleTimeDoesNot) {
  struct Case {
    const char* profile;
    bool timing;
    std::initializer_list<uint8_t> request;
    Micros meter;  // the meter's part
    Micros gap;    // extra on the line
  };
  const Case cases[] = {
      {"default.json", false, {0x10, 0xC0}, milliseconds(3), Micros{0}},
      {"fault-pending.json", false, {0x21, 0x83}, milliseconds(603), Micros{0}},
      {"fault-gap.json", true, {0x3B, 0x00}, milliseconds(3), milliseconds(150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    Driver driver(MustLoad(c.profile), c.timing);
    Initialise(driver);
    const WireTime before = driver.sim.wire_time();
    Ask(driver, c.request);
    driver.RunFor(milliseconds(2000));
    const WireTime after = driver.sim.wire_time();
    EXPECT_EQ(after.meter - before.meter, c.meter);
    if (!c.timing) {
      EXPECT_EQ(after.total - before.total, c.meter);
      EXPECT_EQ(after.serial_in + after.serial_out + after.bus, Micros{0});
    } else {
      EXPECT_EQ(after.serial_out - before.serial_out, kSerialByteTime * 28 + c.gap);
    }
  }
}

}  // namespace
}  // namespace quelbrix::sim
