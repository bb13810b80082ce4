#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "fake_can_channel.h"
#include "transport/isotp.h"
#include "transport/isotp_frames.h"

namespace quelbrix::testing {
namespace {

constexpr uint16_t kRequestId = 0x743;
constexpr uint16_t kReplyId = 0x763;

// A message image to 0x743 of `length` bytes: P[i] = i + 1 (mod 256), and
// 0xEE in the buffer behind it.
std::vector<uint8_t> Image(size_t length) {
  std::vector<uint8_t> image(4200, 0xEE);
  image[0] = 0x00;
  image[1] = 0x00;
  image[2] = 0x07;
  image[3] = 0x43;
  for (size_t i = 0; i + 4 < length; ++i) image[4 + i] = static_cast<uint8_t>(i + 1);
  return image;
}

// The control unit taking a segmented request: it answers the first frame
// and every completed block with a flow-control frame, reassembles the
// payload, and notes any consecutive frame the host sent before the flow
// control it had to wait for.
class ReceivingEcu {
 public:
  explicit ReceivingEcu(FakeBus& a) : a_(a) {
    a_.channel.on_frame = [this](const SentCanFrame& f) { OnFrame(f); };
  }

  std::deque<Data8> answers;  // flow-control frames, in order
  Data8 default_answer{0x30, 0x00, 0x00};
  uint32_t answer_delay_ms = 0;

  uint16_t announced = 0;
  Bytes payload;
  std::vector<uint8_t> cf_pci;
  int flow_controls = 0;
  int early_frames = 0;
  int sequence_errors = 0;

 private:
  void OnFrame(const SentCanFrame& f) {
    EXPECT_EQ(f.id, kRequestId);
    const uint8_t d0 = f.data[0];
    if ((d0 & 0xF0) == 0x10) {
      announced = static_cast<uint16_t>(((d0 & 0x0F) << 8) | f.data[1]);
      payload.assign(f.data.begin() + 2, f.data.end());
      next_sn_ = 1;
      Answer();
    } else if ((d0 & 0xF0) == 0x20) {
      cf_pci.push_back(d0);
      if (static_cast<int32_t>(f.tick - clear_at_) < 0) ++early_frames;
      if ((d0 & 0x0F) != next_sn_) ++sequence_errors;
      next_sn_ = (next_sn_ + 1) & 0x0F;
      const size_t n = std::min<size_t>(7, announced - payload.size());
      payload.insert(payload.end(), f.data.begin() + 1, f.data.begin() + 1 + n);
      if (bs_ != 0 && ++in_block_ == bs_ && payload.size() < announced) Answer();
    }
  }
  void Answer() {
    Data8 fc = default_answer;
    if (!answers.empty()) {
      fc = answers.front();
      answers.pop_front();
    }
    bs_ = fc[1];
    in_block_ = 0;
    a_.Inject(kReplyId, fc, answer_delay_ms);
    clear_at_ = a_.clock.TickMs() + answer_delay_ms;
    ++flow_controls;
  }

  FakeBus& a_;
  uint8_t bs_ = 0;
  int in_block_ = 0;
  uint8_t next_sn_ = 1;
  uint32_t clear_at_ = 0;
};

// ---------------------------------------------------------------- frames

TEST(IsoTpSendFrames, SingleAndShortSegmentedMessages) {
  struct Case {
    uint16_t length;
    std::vector<Data8> frames;
  };
  const Case cases[] = {
      {5, {{0x01, 0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}},
      {6, {{0x02, 0x01, 0x02, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}}},
      {11, {{0x07, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}}},
      // Bytes a consecutive frame does not write repeat the frame before.
      {12, {{0x10, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, {0x21, 0x07, 0x08, 0x02, 0x03, 0x04, 0x05, 0x06}}},
      {20, {{0x10, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
            {0x21, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D},
            {0x22, 0x0E, 0x0F, 0x10, 0x0A, 0x0B, 0x0C, 0x0D}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeBus a;
    ReceivingEcu ecu(a);
    const auto image = Image(c.length);
    EXPECT_TRUE(a.isotp.IsoTpSend(c.length, image.data()));
    std::vector<Data8> sent;
    for (const SentCanFrame& f : a.channel.frames) sent.push_back(f.data);
    EXPECT_EQ(sent, c.frames);
    for (const SentCanFrame& f : a.channel.frames) EXPECT_EQ(f.id, kRequestId);
    EXPECT_EQ(ecu.flow_controls, c.frames.size() > 1 ? 1 : 0);
  }
}

TEST(IsoTpSendFrames, TwoByteRequestWithZerosBehind) {
  FakeBus a;
  uint8_t slot[4096] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
  EXPECT_TRUE(a.isotp.IsoTpSend(6, slot));
  ASSERT_EQ(a.channel.frames.size(), 1u);
  EXPECT_EQ(a.channel.frames[0].id, kRequestId);
  EXPECT_EQ(a.channel.frames[0].data, (Data8{0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(a.channel.LastTxHeader(), a.channel.LastTxHeader() + 5), (Bytes{0, 0, 7, 0x43, 0x02}));
}

// An image needs a payload byte, and its payload must fit the first frame's
// 12-bit length field: anything else is refused before a frame goes out.
TEST(IsoTpSendFrames, ImagesOutsideTheLengthFieldAreRefused) {
  struct Case {
    uint32_t length;
    bool sent;
  };
  const Case cases[] = {{0, false}, {3, false}, {4, false}, {5, true}, {4099, true}, {4100, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeBus a;
    ReceivingEcu ecu(a);
    std::vector<uint8_t> image = Image(4200);
    image.resize(std::max<size_t>(c.length, 4200), 0xEE);
    EXPECT_EQ(a.isotp.IsoTpSend(static_cast<uint16_t>(c.length), image.data()), c.sent);
    EXPECT_EQ(a.channel.handovers != 0, c.sent);
    if (c.length == 5) {
      EXPECT_EQ(a.channel.frames.at(0).data[0], 0x01);  // a one-byte single frame
    }
    if (c.length == 4099) {
      EXPECT_EQ(ecu.announced, 4095);  // the largest first frame
    }
    EXPECT_EQ(a.channel.reinitialisations, 0);
  }
}

// Longer messages: the control unit gets the whole payload, with sequence
// numbers running 1..15, 0, 1, ...
TEST(IsoTpSendFrames, SegmentedMessagesArriveWhole) {
  struct Case {
    uint16_t length;
    size_t consecutive_frames;
  };
  const Case cases[] = {{20, 2}, {24, 2}, {120, 16}, {124, 17}, {4099, 585}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeBus a;
    ReceivingEcu ecu(a);
    const auto image = Image(c.length);
    EXPECT_TRUE(a.isotp.IsoTpSend(c.length, image.data()));
    EXPECT_EQ(ecu.announced, c.length - 4);
    EXPECT_EQ(ecu.payload, Bytes(image.begin() + 4, image.begin() + c.length));
    EXPECT_EQ(ecu.cf_pci.size(), c.consecutive_frames);
    EXPECT_EQ(ecu.sequence_errors, 0);
    EXPECT_EQ(ecu.flow_controls, 1);
  }
  FakeBus a;
  ReceivingEcu ecu(a);
  const auto image = Image(124);
  ASSERT_TRUE(a.isotp.IsoTpSend(124, image.data()));
  EXPECT_EQ(ecu.cf_pci, (std::vector<uint8_t>{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A,
                                              0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x20, 0x21}));
}

// ---------------------------------------------------------------- BS and STmin

TEST(IsoTpSendFlow, BlockSizeTwoWaitsAfterFramesTwoAndFour) {
  FakeBus a;
  ReceivingEcu ecu(a);
  ecu.default_answer = {0x30, 0x02, 0x00};
  ecu.answer_delay_ms = 50;
  const auto image = Image(4 + 6 + 5 * 7);  // five consecutive frames
  const uint32_t start = a.clock.TickMs();
  EXPECT_TRUE(a.isotp.IsoTpSend(45, image.data()));
  EXPECT_EQ(ecu.flow_controls, 3);
  EXPECT_EQ(ecu.early_frames, 0);
  EXPECT_EQ(ecu.cf_pci.size(), 5u);
  ASSERT_EQ(a.channel.frames.size(), 6u);
  // FF, [50] CF1 CF2, [50] CF3 CF4, [50] CF5 — and no wait after CF5.
  std::vector<uint32_t> at;
  for (const SentCanFrame& f : a.channel.frames) at.push_back(f.tick - start);
  EXPECT_EQ(at, (std::vector<uint32_t>{0, 50, 50, 100, 100, 150}));
  EXPECT_EQ(a.Elapsed(start), 150u);
}

TEST(IsoTpSendFlow, LaterFlowControlReplacesBlockSizeAndSeparationTime) {
  FakeBus a;
  ReceivingEcu ecu(a);
  ecu.answers = {{0x30, 0x02, 0x05}, {0x30, 0x00, 0x0A}};
  const auto image = Image(45);
  EXPECT_TRUE(a.isotp.IsoTpSend(45, image.data()));
  EXPECT_EQ(ecu.flow_controls, 2);
  EXPECT_EQ(a.clock.sleeps, (std::vector<uint32_t>{5, 5, 10, 10, 10}));
}

TEST(IsoTpSendFlow, SeparationTimePausesOnlyForMillisecondCodes) {
  struct Case {
    uint8_t stmin;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {
      {0x00, {}}, {0x01, {1, 1}}, {0x05, {5, 5}}, {0x7F, {127, 127}},
      {0x80, {}}, {0xF1, {}}, {0xF3, {}}, {0xFF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stmin));
    FakeBus a;
    ReceivingEcu ecu(a);
    ecu.default_answer = {0x30, 0x00, c.stmin};
    const auto image = Image(24);  // two consecutive frames, the last one paused too
    EXPECT_TRUE(a.isotp.IsoTpSend(24, image.data()));
    EXPECT_EQ(a.clock.sleeps, c.sleeps);
    EXPECT_EQ(isotp::SeparationPauseMs(c.stmin), c.sleeps.empty() ? 0u : c.sleeps[0]);
  }
}

// ---------------------------------------------------------------- waiting for flow control

struct FlowCase {
  const char* name;
  std::vector<std::pair<Data8, uint32_t>> after_first_frame;  // (frame, ms after the first frame)
  bool ok;
  uint32_t elapsed;  // virtual ms from the first frame to the result
};

void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class IsoTpSendWait : public ::testing::TestWithParam<FlowCase> {};

TEST_P(IsoTpSendWait, FlowControlWaitIsBounded) {
  const FlowCase& c = GetParam();
  FakeBus a;
  a.channel.on_frame = [&](const SentCanFrame& f) {
    if (f.data[0] == 0x10) {
      for (const auto& [frame, at] : c.after_first_frame) a.Inject(kReplyId, frame, at);
    }
  };
  const auto image = Image(24);
  const uint32_t start = a.clock.TickMs();
  EXPECT_EQ(a.isotp.IsoTpSend(24, image.data()), c.ok);
  EXPECT_EQ(a.Elapsed(start), c.elapsed);
  EXPECT_EQ(a.channel.frames.size(), c.ok ? 3u : 1u);  // first frame, then both consecutive frames or none
  EXPECT_EQ(a.ErrorKind(), c.ok ? ekNone : ekFlowControl);
  EXPECT_EQ(a.channel.reinitialisations, 0);
}

const Data8 kClear = {0x30, 0x00, 0x00};
const Data8 kWait = {0x31, 0x00, 0x00};
const Data8 kOverflow = {0x32, 0x00, 0x00};
const Data8 kUnrelated = {0x02, 0x50, 0x81};

std::vector<std::pair<Data8, uint32_t>> Every(uint32_t period, int count, const Data8& frame) {
  std::vector<std::pair<Data8, uint32_t>> out;
  for (int i = 1; i <= count; ++i) out.push_back({frame, period * i});
  return out;
}
std::vector<std::pair<Data8, uint32_t>> Then(std::vector<std::pair<Data8, uint32_t>> v, const Data8& f, uint32_t at) {
  v.push_back({f, at});
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoTpSendWait,
    ::testing::Values(
        FlowCase{"ClearToSend", {{kClear, 20}}, true, 20},
        FlowCase{"WaitThenClear", {{kWait, 0}, {kClear, 0}}, true, 0},
        FlowCase{"NoFlowControl", {}, false, 1000},
        FlowCase{"OverflowEndsAtOnce", {{kOverflow, 30}, {kClear, 40}}, false, 30},
        FlowCase{"WaitOverflowClear", {{kWait, 0}, {kOverflow, 0}, {kClear, 0}}, false, 0},
        FlowCase{"UnrelatedFramesDoNotExtendTheLimit", Every(300, 10, kUnrelated), false, 1000},
        FlowCase{"ClearAmongUnrelatedFrames", Then(Every(300, 3, kUnrelated), kClear, 990), true, 990},
        FlowCase{"EachWaitRestartsTheLimit", Then(Every(900, 2, kWait), kClear, 2700), true, 2700},
        FlowCase{"UnrelatedFrameAfterAWaitDoesNotRestart", {{kWait, 900}, {kUnrelated, 1800}}, false, 1900},
        FlowCase{"TenWaitsInARow", Then(Every(900, 10, kWait), kClear, 9900), true, 9900},
        FlowCase{"ElevenWaitsInARow", Then(Every(900, 11, kWait), kClear, 10800), false, 9900}),
    [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- frames the adapter does not take

TEST(IsoTpSendReinit, FrameNotTakenReinitialisesOnceAndStops) {
  struct Case {
    uint16_t length;
    size_t refused;     // the hand-over the channel does not take
    bool comes_back;    // what the re-initialisation reports
    size_t can_frames;  // CAN frames taken in all
    int32_t error_kind;
  };
  const Case cases[] = {
      {6, 1, true, 0, ekAdapterReset},   // the single frame
      {45, 1, true, 0, ekAdapterReset},  // the first frame: no flow-control wait
      {45, 4, true, 3, ekAdapterReset},  // the third consecutive frame: frames 4 and 5 are not sent
      // A channel that does not come back has reported its own failure.
      {6, 1, false, 0, ekNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.refused));
    FakeBus a;
    ReceivingEcu ecu(a);
    a.channel.refused = {c.refused};
    a.channel.comes_back = c.comes_back;
    const auto image = Image(c.length);
    EXPECT_FALSE(a.isotp.IsoTpSend(c.length, image.data()));
    EXPECT_EQ(a.channel.reinitialisations, 1);
    EXPECT_EQ(a.channel.frames.size(), c.can_frames);
    EXPECT_EQ(a.channel.handovers, c.refused);
    EXPECT_EQ(a.ErrorKind(), c.error_kind);
  }
}

// The outcome is the last call's: the scan reports it after every call, so
// a kind left over from an earlier call would be reported twice.
TEST(IsoTpSendReinit, TheErrorKindIsTheLastCallsOnly) {
  FakeBus a;
  a.channel.refused = {1};
  const auto image = Image(6);
  EXPECT_FALSE(a.isotp.IsoTpSend(6, image.data()));
  EXPECT_EQ(a.ErrorKind(), ekAdapterReset);
  EXPECT_TRUE(a.isotp.IsoTpSend(6, image.data()));
  EXPECT_EQ(a.ErrorKind(), ekNone);
  int32_t length = 0;
  uint8_t buffer[kMaxMessageImage] = {};
  a.channel.refused = {3};
  EXPECT_FALSE(a.isotp.IsoTpSend(6, image.data()));
  EXPECT_FALSE(a.isotp.IsoTpReceive(length, buffer, 10));  // a plain time-out
  EXPECT_EQ(a.ErrorKind(), ekNone);
}

}  // namespace
}  // namespace quelbrix::testing
