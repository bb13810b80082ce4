// The meter's ISO 15765-2 layer on its own, in virtual time.
#include <gtest/gtest.h>

#include "iso_tp.h"

namespace quelbrix::sim {
namespace {

using std::chrono::milliseconds;

CanFrame Host(std::initializer_list<uint8_t> bytes) {
  CanFrame frame{0x743, {}};
  std::copy(bytes.begin(), bytes.end(), frame.data.begin());
  return frame;
}

CanFrame Meter(std::initializer_list<uint8_t> bytes) {
  CanFrame frame = Host(bytes);
  frame.id = 0x763;
  return frame;
}

Bytes Counting(size_t size, uint8_t first = 0x61) {
  Bytes message(size);
  for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(first + i);
  return message;
}

struct Sent {
  Micros at;
  CanFrame frame;
};

// Runs the endpoint from deadline to deadline, playing a host that answers
// every first frame and every finished block with its flow control.
class Exchange {
 public:
  explicit Exchange(IsoTpConfig config = {}) : endpoint(config) {}

  void Collect(Micros at) {
    for (const CanFrame& frame : endpoint.TakeFrames()) sent.push_back({at, frame});
  }
  void Feed(const CanFrame& frame, Micros at) {
    endpoint.OnFrame(frame, at);
    Collect(at);
  }
  // Polls at each deadline up to `until`.
  void RunUntil(Micros until) {
    while (auto due = endpoint.NextDeadline()) {
      if (*due > until) break;
      endpoint.Poll(*due);
      Collect(*due);
    }
  }

  IsoTpEndpoint endpoint;
  std::vector<Sent> sent;
};

// Reassembles a segmented reply from the frames on the bus.
Bytes Reassemble(const std::vector<Sent>& sent) {
  Bytes message;
  size_t length = 0;
  for (const Sent& s : sent) {
    const auto& d = s.frame.data;
    if ((d[0] >> 4) == 1) {
      length = ((d[0] & 0x0FU) << 8) | d[1];
      message.assign(d.begin() + 2, d.end());
    } else if ((d[0] >> 4) == 2) {
      message.insert(message.end(), d.begin() + 1, d.begin() + 1 + std::min<size_t>(7, length - message.size()));
    }
  }
  return message;
}

TEST(SimIsoTpReceive, SingleFrames) {
  struct Case {
    CanFrame frame;
    std::optional<Bytes> message;
  };
  const Case cases[] = {
      {Host({0x02, 0x10, 0xC0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}), Bytes{0x10, 0xC0}},
      {Host({0x07, 1, 2, 3, 4, 5, 6, 7}), Bytes{1, 2, 3, 4, 5, 6, 7}},
      {Host({0x01, 0x3E}), Bytes{0x3E}},
      {Host({0x00, 0x10, 0xC0}), std::nullopt},           // length 0
      {Host({0x08, 0x10, 0xC0}), std::nullopt},           // longer than a frame holds
      {CanFrame{0x763, {0x02, 0x10, 0xC0}}, std::nullopt},  // not our identifier
      {CanFrame{0x744, {0x02, 0x10, 0xC0}}, std::nullopt},
  };
  for (const Case& c : cases) {
    IsoTpEndpoint endpoint({});
    endpoint.OnFrame(c.frame, Micros{0});
    auto messages = endpoint.TakeMessages();
    if (c.message) {
      ASSERT_EQ(messages.size(), 1U);
      EXPECT_EQ(messages[0], *c.message);
    } else {
      EXPECT_TRUE(messages.empty());
    }
    EXPECT_TRUE(endpoint.TakeFrames().empty());
  }
}

TEST(SimIsoTpSend, ShortReplyIsOnePaddedSingleFrame) {
  Exchange x;
  x.endpoint.Send({0x50, 0xC0}, Micros{0});
  x.Collect(Micros{0});
  ASSERT_EQ(x.sent.size(), 1U);
  EXPECT_EQ(x.sent[0].frame, Meter({0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(x.endpoint.NextDeadline().has_value());
}

TEST(SimIsoTpStMin, Decoding) {
  const std::pair<uint8_t, Micros> cases[] = {
      {0x00, Micros{0}},       {0x01, milliseconds(1)},   {0x7F, milliseconds(127)},
      {0xF1, Micros{100}},     {0xF9, Micros{900}},       {0x80, milliseconds(127)},
      {0xF0, milliseconds(127)}, {0xFA, milliseconds(127)}, {0xFF, milliseconds(127)},
  };
  for (const auto& [byte, time] : cases) EXPECT_EQ(DecodeStMin(byte), time) << int{byte};
}

// A segmented reply under the host's block size and STmin: the first frame,
// then each block of consecutive frames paced by STmin, the host's flow
// control arriving 1 ms after the frame that asks for it.
TEST(SimIsoTpSend, SegmentedReplyHonoursHostBlockSizeAndStMin) {
  struct Case {
    uint8_t bs;
    uint8_t st_min;
    Micros gap;
  };
  const Case cases[] = {
      {0, 0x00, Micros{0}}, {0, 0x0A, milliseconds(10)}, {2, 0x00, Micros{0}},
      {2, 0x05, milliseconds(5)}, {1, 0xF5, Micros{500}}, {3, 0xFA, milliseconds(127)},
  };
  const Bytes message = Counting(40);  // first frame + 5 consecutive frames
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "BS " << int{c.bs} << " STmin " << int{c.st_min});
    Exchange x;
    x.endpoint.Send(message, Micros{0});
    x.Collect(Micros{0});
    ASSERT_EQ(x.sent.size(), 1U);
    EXPECT_EQ(x.sent[0].frame.data[0], 0x10);
    EXPECT_EQ(x.sent[0].frame.data[1], 40);

    const CanFrame fc = Host({0x30, c.bs, c.st_min});
    size_t flow_controls = 0;
    Micros now{0};
    while (x.sent.size() < 6) {
      // Nothing moves while the meter waits for flow control.
      const size_t before = x.sent.size();
      x.RunUntil(now + milliseconds(900));
      ASSERT_EQ(x.sent.size(), before) << "sent without flow control";
      now = x.sent.back().at + milliseconds(1);
      x.Feed(fc, now);
      ++flow_controls;
      x.RunUntil(now + milliseconds(900));
      ASSERT_GT(x.sent.size(), before);
    }
    ASSERT_EQ(x.sent.size(), 6U);
    EXPECT_EQ(Reassemble(x.sent), message);
    const size_t expected_fcs = c.bs == 0 ? 1 : (5 + c.bs - 1) / c.bs;
    EXPECT_EQ(flow_controls, expected_fcs);
    for (size_t i = 1; i < x.sent.size(); ++i) {
      EXPECT_EQ(x.sent[i].frame.data[0], 0x20 + i) << i;
      const bool block_start = c.bs == 0 ? i == 1 : (i - 1) % c.bs == 0;
      if (!block_start) {
        EXPECT_EQ(x.sent[i].at - x.sent[i - 1].at, c.gap) << i;
      }
    }
    EXPECT_FALSE(x.endpoint.NextDeadline().has_value());
  }
}

TEST(SimIsoTpSend, SequenceNumbersWrapAfterFifteen) {
  Exchange x;
  const Bytes message = Counting(200, 0);
  x.endpoint.Send(message, Micros{0});
  x.Feed(Host({0x30, 0x00, 0x00}), milliseconds(1));
  x.RunUntil(milliseconds(100));
  ASSERT_EQ(x.sent.size(), 1U + 28);
  for (size_t i = 1; i < x.sent.size(); ++i) EXPECT_EQ(x.sent[i].frame.data[0], 0x20 | (i & 0x0F)) << i;
  EXPECT_EQ(Reassemble(x.sent), message);
}

TEST(SimIsoTpSend, WaitAndOverflowFromTheHost) {
  {
    Exchange x;
    x.endpoint.Send(Counting(20), Micros{0});
    x.Feed(Host({0x31, 0x00, 0x00}), milliseconds(1));
    x.Feed(Host({0x31, 0x00, 0x00}), milliseconds(600));
    x.RunUntil(milliseconds(1500));  // each WAIT restarts the meter's patience
    EXPECT_EQ(x.sent.size(), 1U);
    x.Feed(Host({0x30, 0x00, 0x00}), milliseconds(1500));
    x.RunUntil(milliseconds(1600));
    EXPECT_EQ(x.sent.size(), 3U);
    EXPECT_EQ(Reassemble(x.sent), Counting(20));
  }
  {
    Exchange x;
    x.endpoint.Send(Counting(20), Micros{0});
    x.Feed(Host({0x32, 0x00, 0x00}), milliseconds(1));
    x.RunUntil(milliseconds(5000));
    EXPECT_EQ(x.sent.size(), 1U);
    EXPECT_FALSE(x.endpoint.NextDeadline().has_value());
    EXPECT_EQ(x.endpoint.TakeNotes().size(), 1U);
    // A late clear-to-send no longer revives it.
    x.Feed(Host({0x30, 0x00, 0x00}), milliseconds(5001));
    x.RunUntil(milliseconds(6000));
    EXPECT_EQ(x.sent.size(), 1U);
  }
}

TEST(SimIsoTpSend, GivesUpWithoutFlowControl) {
  Exchange x;
  x.endpoint.Send(Counting(20), Micros{0});
  x.RunUntil(IsoTpEndpoint::kTimeout - Micros{1});
  EXPECT_TRUE(x.endpoint.NextDeadline().has_value());
  x.RunUntil(IsoTpEndpoint::kTimeout);
  EXPECT_FALSE(x.endpoint.NextDeadline().has_value());
  x.Feed(Host({0x30, 0x00, 0x00}), IsoTpEndpoint::kTimeout + Micros{1});
  x.RunUntil(milliseconds(3000));
  EXPECT_EQ(x.sent.size(), 1U);
}

// The host's segmented request: the meter's flow control carries its own
// BS and STmin and is repeated after each block.
TEST(SimIsoTpReceive, SegmentedRequestGetsFlowControlPerBlock) {
  struct Case {
    uint8_t bs;
    uint8_t st_min;
    size_t flow_controls;
  };
  const Bytes request = Counting(30, 0x3B);  // first frame + 4 consecutive frames
  for (const Case& c : {Case{0, 0x00, 1}, Case{2, 0x0A, 2}, Case{1, 0xF3, 4}, Case{4, 0x00, 1}}) {
    SCOPED_TRACE(testing::Message() << "BS " << int{c.bs});
    IsoTpConfig config;
    config.block_size = c.bs;
    config.st_min = c.st_min;
    Exchange x(config);
    x.Feed(Host({0x10, 30, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40}), Micros{0});
    for (uint8_t sn = 1; sn <= 4; ++sn) {
      CanFrame cf = Host({static_cast<uint8_t>(0x20 | sn)});
      for (size_t i = 0; i < 7; ++i) {
        size_t at = 6 + (sn - 1) * 7 + i;
        if (at < request.size()) cf.data[1 + i] = request[at];
      }
      x.Feed(cf, milliseconds(sn));
    }
    const CanFrame expected_fc = Meter({0x30, c.bs, c.st_min, 0, 0, 0, 0, 0});
    ASSERT_EQ(x.sent.size(), c.flow_controls);
    for (const Sent& s : x.sent) EXPECT_EQ(s.frame, expected_fc);
    auto messages = x.endpoint.TakeMessages();
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], request);
  }
}

TEST(SimIsoTpReceive, BrokenSegmentedRequestsAreDropped) {
  IsoTpEndpoint endpoint({});
  // Wrong sequence number: the transfer is abandoned, later frames ignored.
  endpoint.OnFrame(Host({0x10, 0x0A, 1, 2, 3, 4, 5, 6}), Micros{0});
  endpoint.OnFrame(Host({0x22, 7, 8, 9, 10}), Micros{10});
  endpoint.OnFrame(Host({0x21, 7, 8, 9, 10}), Micros{20});
  EXPECT_TRUE(endpoint.TakeMessages().empty());
  // Too slow: N_Cr runs out between consecutive frames.
  endpoint.OnFrame(Host({0x10, 0x0A, 1, 2, 3, 4, 5, 6}), Micros{0});
  endpoint.Poll(IsoTpEndpoint::kTimeout);
  endpoint.OnFrame(Host({0x21, 7, 8, 9, 10}), IsoTpEndpoint::kTimeout + Micros{1});
  EXPECT_TRUE(endpoint.TakeMessages().empty());
  // A first frame announcing fewer than 8 bytes is not a segmented message.
  endpoint.OnFrame(Host({0x10, 0x05, 1, 2, 3, 4, 5, 0}), Micros{0});
  EXPECT_FALSE(endpoint.NextDeadline().has_value());
  // A single frame in the middle of a transfer replaces it.
  endpoint.OnFrame(Host({0x10, 0x0A, 1, 2, 3, 4, 5, 6}), Micros{0});
  endpoint.OnFrame(Host({0x02, 0x10, 0x81}), Micros{10});
  endpoint.OnFrame(Host({0x21, 7, 8, 9, 10}), Micros{20});
  auto messages = endpoint.TakeMessages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Bytes{0x10, 0x81}));
}

TEST(SimIsoTpFaults, WrongSequenceNumbersInReplies) {
  IsoTpConfig config;
  config.wrong_sequence = true;
  Exchange x(config);
  x.endpoint.Send(Counting(40), Micros{0});
  x.Feed(Host({0x30, 0x00, 0x00}), milliseconds(1));
  x.RunUntil(milliseconds(10));
  ASSERT_EQ(x.sent.size(), 6U);
  const uint8_t expected[] = {0x22, 0x23, 0x24, 0x25, 0x26};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(x.sent[i + 1].frame.data[0], expected[i]);
}

TEST(SimIsoTpFaults, FlowControlWaitThenContinue) {
  IsoTpConfig config;
  config.flow_control_wait = 3;
  config.block_size = 8;
  config.st_min = 0x02;
  Exchange x(config);
  x.Feed(Host({0x10, 0x09, 1, 2, 3, 4, 5, 6}), Micros{0});
  x.RunUntil(milliseconds(500));
  ASSERT_EQ(x.sent.size(), 4U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(x.sent[i].frame, Meter({0x31, 8, 2, 0, 0, 0, 0, 0})) << i;
    EXPECT_EQ(x.sent[i].at, IsoTpEndpoint::kWaitSpacing * static_cast<int>(i));
  }
  EXPECT_EQ(x.sent[3].frame, Meter({0x30, 8, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(x.sent[3].at, IsoTpEndpoint::kWaitSpacing * 3);
  x.Feed(Host({0x21, 7, 8, 9}), milliseconds(501));
  auto messages = x.endpoint.TakeMessages();
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(SimIsoTpFaults, OverflowRefusesEverySegmentedRequest) {
  IsoTpConfig config;
  config.flow_control_overflow = true;
  Exchange x(config);
  x.Feed(Host({0x10, 0x09, 1, 2, 3, 4, 5, 6}), Micros{0});
  x.Feed(Host({0x21, 7, 8, 9}), milliseconds(1));
  ASSERT_EQ(x.sent.size(), 1U);
  EXPECT_EQ(x.sent[0].frame, Meter({0x32, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(x.endpoint.TakeMessages().empty());
  // Single frames still get through.
  x.Feed(Host({0x02, 0x10, 0xC0}), milliseconds(2));
  EXPECT_EQ(x.endpoint.TakeMessages().size(), 1U);
}

}  // namespace
}  // namespace quelbrix::sim
