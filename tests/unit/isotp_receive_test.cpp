#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fake_can_channel.h"
#include "transport/isotp.h"

namespace quelbrix::testing {
namespace {

constexpr uint16_t kReplyId = 0x763;
using Batches = std::vector<std::vector<Data8>>;

Bytes Payload(size_t n, uint8_t seed = 0x40) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 3 * i);
  return p;
}

Data8 FirstFrame(uint16_t announced, const Bytes& payload) {
  Data8 f{static_cast<uint8_t>(0x10 | (announced >> 8)), static_cast<uint8_t>(announced & 0xFF)};
  for (size_t i = 0; i < 6 && i < payload.size(); ++i) f[2 + i] = payload[i];
  return f;
}

// The consecutive frames of `payload` behind its first frame, padded with 0xCC.
std::vector<Data8> ConsecutiveFrames(const Bytes& payload, uint8_t first_sn = 1) {
  std::vector<Data8> out;
  uint8_t sn = first_sn;
  for (size_t at = 6; at < payload.size(); at += 7) {
    Data8 f;
    f.fill(0xCC);
    f[0] = static_cast<uint8_t>(0x20 | sn);
    sn = (sn + 1) & 0x0F;
    for (size_t i = 0; i < 7 && at + i < payload.size(); ++i) f[1 + i] = payload[at + i];
    out.push_back(f);
  }
  return out;
}

// A segmented reply as the control unit sends it with block size `bs`: the
// first frame, then one batch of consecutive frames per flow control.
Batches Segmented(const Bytes& payload, uint8_t bs) {
  Batches out{{FirstFrame(static_cast<uint16_t>(payload.size()), payload)}};
  const auto cfs = ConsecutiveFrames(payload);
  const size_t per = bs == 0 ? cfs.size() : bs;
  for (size_t at = 0; at < cfs.size(); at += per) {
    out.emplace_back(cfs.begin() + at, cfs.begin() + std::min(cfs.size(), at + per));
  }
  return out;
}

// The control unit sending its reply: batch 0 at once, then the next batch
// after each flow-control frame of the host.
class SendingEcu {
 public:
  SendingEcu(FakeBus& a, Batches batches) : a_(a), batches_(std::move(batches)) {
    a_.channel.on_frame = [this](const SentCanFrame& f) {
      host_frames.push_back(f);
      Next();
    };
    Next();
  }
  std::vector<SentCanFrame> host_frames;

 private:
  void Next() {
    if (next_ >= batches_.size()) return;
    for (const Data8& f : batches_[next_]) a_.Inject(kReplyId, f);
    ++next_;
  }
  FakeBus& a_;
  Batches batches_;
  size_t next_ = 0;
};

// A receive rig: the last request went to 0x743, the output buffer is 0xEE.
struct Rx {
  Rx() {
    const uint8_t header[5] = {0x00, 0x00, 0x07, 0x43, 0x02};
    std::copy_n(header, 5, a.channel.last_header);
  }
  bool Receive() { return a.isotp.IsoTpReceive(length, buffer.data()); }
  Bytes PayloadOut() const { return Bytes(buffer.begin() + 4, buffer.begin() + std::max<int32_t>(length, 4)); }

  FakeBus a;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxMessageImage, 0xEE);
  int32_t length = -1;
};

// ---------------------------------------------------------------- single frames

TEST(IsoTpReceiveSingle, ZeroToSevenBytes) {
  for (uint8_t n = 0; n <= 7; ++n) {
    SCOPED_TRACE(static_cast<int>(n));
    Rx rx;
    Data8 sf{n, 0x61, 0x83, 0x41, 0x42, 0x43, 0x44, 0x45};
    rx.a.Inject(kReplyId, sf);
    EXPECT_TRUE(rx.Receive());
    EXPECT_EQ(rx.length, n + 4);
    EXPECT_EQ(Bytes(rx.buffer.begin(), rx.buffer.begin() + 4), (Bytes{0, 0, 0x07, 0x63}));
    EXPECT_EQ(rx.PayloadOut(), Bytes(sf.begin() + 1, sf.begin() + 1 + n));
    EXPECT_EQ(rx.buffer[4 + n], 0xEE);  // nothing stored behind the message
    EXPECT_TRUE(rx.a.channel.frames.empty());
  }
}

// ---------------------------------------------------------------- segmented replies

TEST(IsoTpReceiveSegmented, HostFlowControlIsAddressedLikeTheRequest) {
  Rx rx;
  rx.a.isotp.SetParams(IsoTpParams{0, 0x14});
  const Bytes payload = Payload(20);
  SendingEcu ecu(rx.a, Segmented(payload, 0));
  EXPECT_TRUE(rx.Receive());
  EXPECT_EQ(rx.length, 24);
  EXPECT_EQ(rx.PayloadOut(), payload);
  ASSERT_EQ(rx.a.channel.frames.size(), 1u);
  EXPECT_EQ(rx.a.channel.frames[0].id, 0x743);
  EXPECT_EQ(rx.a.channel.frames[0].data, (Data8{0x30, 0x00, 0x14, 0, 0, 0, 0, 0}));
  EXPECT_EQ(rx.a.channel.LastTxHeader()[4], 0x30);
}

TEST(IsoTpReceiveSegmented, BlockSizesAndLengths) {
  struct Case {
    size_t length;
    uint8_t bs;
    size_t flow_controls;
  };
  const Case cases[] = {
      {8, 0, 1},     {13, 0, 1},   {20, 0, 1},  {48, 2, 3},       {48, 3, 2},
      {48, 6, 1},    {120, 0, 1},  {120, 4, 5}, {4092, 0, 1},     {4092, 8, 73},
      {4093, 0, 1},  {4094, 8, 73}, {4095, 0, 1}, {4095, 1, 585},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " BS " + std::to_string(c.bs));
    Rx rx;
    rx.a.isotp.SetParams(IsoTpParams{c.bs, 0});
    const Bytes payload = Payload(c.length);
    SendingEcu ecu(rx.a, Segmented(payload, c.bs));
    EXPECT_TRUE(rx.Receive());
    EXPECT_EQ(rx.length, static_cast<int32_t>(c.length + 4));
    EXPECT_EQ(rx.PayloadOut(), payload);
    ASSERT_EQ(ecu.host_frames.size(), c.flow_controls);
    for (const SentCanFrame& f : ecu.host_frames) {
      EXPECT_EQ(f.id, 0x743);
      EXPECT_EQ(Bytes(f.data.begin(), f.data.begin() + 3), (Bytes{0x30, c.bs, 0x00}));
    }
    if (c.length < 4095) {
      EXPECT_EQ(rx.buffer[4 + c.length], 0xEE);
    }
  }
}

TEST(IsoTpReceiveSegmented, SequenceNumbersAreChecked) {
  struct Case {
    std::vector<uint8_t> pci;
    bool ok;
  };
  const Case cases[] = {
      {{0x21, 0x22}, true},
      {{0x21, 0x25}, false},        // a frame lost
      {{0x22, 0x23}, false},        // the first one lost
      {{0x21, 0x21, 0x22}, false},  // a frame repeated
      {{0x20, 0x21}, false},
  };
  for (const Case& c : cases) {
    Rx rx;
    const Bytes payload = Payload(20);
    auto cfs = ConsecutiveFrames(payload);
    std::vector<Data8> sent;
    for (size_t i = 0; i < c.pci.size(); ++i) {
      Data8 f = cfs[std::min(i, cfs.size() - 1)];
      f[0] = c.pci[i];
      sent.push_back(f);
    }
    SendingEcu ecu(rx.a, {{FirstFrame(20, payload)}, sent});
    EXPECT_EQ(rx.Receive(), c.ok);
    EXPECT_EQ(rx.length, c.ok ? 24 : 0);
    EXPECT_EQ(rx.a.channel.reinitialisations, 0);
  }
}

TEST(IsoTpReceiveSegmented, NewFirstFrameStartsTheMessageAgain) {
  Rx rx;
  const Bytes a = Payload(48, 0x10);
  const Bytes b = Payload(20, 0x90);
  const auto a_cfs = ConsecutiveFrames(a);
  SendingEcu ecu(rx.a, {{FirstFrame(48, a)}, {a_cfs[0], a_cfs[1], FirstFrame(20, b)}, ConsecutiveFrames(b)});
  EXPECT_TRUE(rx.Receive());
  EXPECT_EQ(rx.length, 24);
  EXPECT_EQ(rx.PayloadOut(), b);
  EXPECT_EQ(ecu.host_frames.size(), 2u);
}

TEST(IsoTpReceiveSegmented, SingleFrameEndsAMessageInProgress) {
  Rx rx;
  const Bytes a = Payload(48);
  SendingEcu ecu(rx.a, {{FirstFrame(48, a)}, {ConsecutiveFrames(a)[0], {0x03, 0x61, 0x83, 0x41}}});
  EXPECT_TRUE(rx.Receive());
  EXPECT_EQ(rx.length, 7);
  EXPECT_EQ(rx.PayloadOut(), (Bytes{0x61, 0x83, 0x41}));
}

// ---------------------------------------------------------------- first frames that do not fit

// Every length a first frame can announce fits the buffer, the largest too.
TEST(IsoTpReceiveFirstFrame, LongestRepliesAreTaken) {
  for (const uint16_t announced : {uint16_t{4093}, uint16_t{4094}, uint16_t{4095}}) {
    SCOPED_TRACE(announced);
    Rx rx;
    const Bytes payload = Payload(announced);
    SendingEcu ecu(rx.a, Segmented(payload, 0));
    EXPECT_TRUE(rx.Receive());
    EXPECT_EQ(rx.length, announced + 4);
    EXPECT_EQ(rx.PayloadOut(), payload);
    ASSERT_EQ(ecu.host_frames.size(), 1u);
    EXPECT_EQ(ecu.host_frames[0].data[0], 0x30);  // clear to send, no overflow
  }
}

TEST(IsoTpReceiveFirstFrame, TooShortIsIgnored) {
  for (const uint16_t announced : {uint16_t{0}, uint16_t{6}, uint16_t{7}}) {
    SCOPED_TRACE(announced);
    Rx rx;
    rx.a.Inject(kReplyId, FirstFrame(announced, Payload(7)));
    rx.a.Inject(kReplyId, {0x03, 0x61, 0x83, 0x41}, 100);
    EXPECT_TRUE(rx.Receive());
    EXPECT_EQ(rx.length, 7);
    EXPECT_EQ(rx.PayloadOut(), (Bytes{0x61, 0x83, 0x41}));
    EXPECT_TRUE(rx.a.channel.frames.empty());  // no flow control for it
  }
}

// ---------------------------------------------------------------- waiting

struct WaitCase {
  const char* name;
  bool segmented;  // a first frame comes first; `line` follows the host's flow control
  std::vector<std::pair<Data8, uint32_t>> line;  // frames from 0x763, ms after the start
  bool ok;
  uint32_t elapsed;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class IsoTpReceiveWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(IsoTpReceiveWait, OnlyFramesOfTheMessageExtendTheWait) {
  const WaitCase& c = GetParam();
  Rx rx;
  auto queue_line = [&] {
    for (const auto& [frame, at] : c.line) rx.a.Inject(kReplyId, frame, at);
  };
  if (c.segmented) {
    // The rest follows the host's flow control (which takes no virtual time).
    rx.a.Inject(kReplyId, FirstFrame(20, Payload(20)));
    rx.a.channel.on_frame = [&](const SentCanFrame&) { queue_line(); };
  } else {
    queue_line();
  }
  const uint32_t start = rx.a.clock.TickMs();
  EXPECT_EQ(rx.Receive(), c.ok);
  EXPECT_EQ(rx.a.Elapsed(start), c.elapsed);
  EXPECT_EQ(rx.length, c.ok ? 7 : 0);
  EXPECT_EQ(rx.a.channel.reinitialisations, 0);
}

std::vector<std::pair<Data8, uint32_t>> Every(uint32_t period, int count, const Data8& frame) {
  std::vector<std::pair<Data8, uint32_t>> out;
  for (int i = 1; i <= count; ++i) out.push_back({frame, period * i});
  return out;
}
std::vector<std::pair<Data8, uint32_t>> Then(std::vector<std::pair<Data8, uint32_t>> v, const Data8& f, uint32_t at) {
  v.push_back({f, at});
  return v;
}

const Data8 kSingle = {0x03, 0x61, 0x83, 0x41};
const Data8 kCode08 = {0x08, 1, 2, 3, 4, 5, 6, 7};
const Data8 kTheirFlowControl = {0x30, 0, 0};
const Data8 kStrayConsecutive = {0x21, 1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoTpReceiveWait,
    ::testing::Values(
        WaitCase{"NothingComes", false, {}, false, 500},
        WaitCase{"ReplyJustInTime", false, {{kSingle, 500}}, true, 500},
        WaitCase{"SkippedFrameCodes", false, Every(200, 10, kCode08), false, 500},
        WaitCase{"ReplyAmongSkippedFrames", false, Then(Every(200, 2, kCode08), kSingle, 450), true, 450},
        // A consecutive frame with no first frame before it is not ours.
        WaitCase{"StrayConsecutiveFrames", false, Every(200, 10, kStrayConsecutive), false, 500},
        WaitCase{"StrayConsecutiveThenReply", false, {{kStrayConsecutive, 0}, {kSingle, 100}}, true, 100},
        WaitCase{"NoConsecutiveFrame", true, {}, false, 500},
        WaitCase{"FlowControlsDuringTheMessage", true, Every(200, 10, kTheirFlowControl), false, 500}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(IsoTpReceiveWaitDeadline, RunsFromTheLastFrameOfTheMessage) {
  Rx rx;
  const Bytes payload = Payload(20);
  const auto cfs = ConsecutiveFrames(payload);
  rx.a.Inject(kReplyId, FirstFrame(20, payload));
  rx.a.channel.on_frame = [&](const SentCanFrame&) {
    // 400 ms of unrelated traffic, then the first consecutive frame at 450;
    // the second would be due within 500 ms of that, but only noise follows.
    rx.a.Inject(kReplyId, kCode08, 200);
    rx.a.Inject(kReplyId, kCode08, 400);
    rx.a.Inject(kReplyId, cfs[0], 450);
    for (uint32_t at = 600; at < 2000; at += 200) rx.a.Inject(kReplyId, kCode08, at);
  };
  const uint32_t start = rx.a.clock.TickMs();
  EXPECT_FALSE(rx.Receive());
  EXPECT_EQ(rx.a.Elapsed(start), 950u);
  EXPECT_EQ(rx.length, 0);
}

// A node that keeps sending the first frame of its reply and never the rest
// must not hold the receive: the message's deadline is set by its first first
// frame, N_Cr per consecutive frame of the announced length, and a first
// frame that starts the message again does not move it.
TEST(IsoTpReceiveWholeMessage, FirstFramesAgainAndAgainDoNotRenewTheWait) {
  struct Case {
    const char* name;
    uint16_t announced;
    uint32_t first_at;  // ms after the start; the floods follow every 300 ms
    uint32_t elapsed;
  };
  const Case cases[] = {
      {"TwoConsecutiveFrames", 20, 0, 1000},
      {"OneConsecutiveFrame", 13, 100, 600},
      {"LongMessageCapped", 4095, 200, 5200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rx rx;
    const Bytes payload = Payload(c.announced);
    for (uint32_t at = c.first_at; at < 60000; at += 300) rx.a.Inject(kReplyId, FirstFrame(c.announced, payload), at);
    const uint32_t start = rx.a.clock.TickMs();
    EXPECT_FALSE(rx.Receive());
    EXPECT_EQ(rx.a.Elapsed(start), c.elapsed);
    EXPECT_EQ(rx.length, 0);
    // Each first frame got its flow control: the host took them as first frames.
    EXPECT_EQ(rx.a.channel.frames.size(), (c.elapsed - c.first_at + 299) / 300);
  }
}

TEST(IsoTpReceiveWholeMessage, RestartedMessageKeepsTheFirstDeadline) {
  // A 48-byte message (six consecutive frames: 3000 ms) breaks off after
  // five of them and starts again as a 20-byte one.
  struct Case {
    const char* name;
    uint32_t restart_at;  // the second first frame, ms after the first
    uint32_t gap;         // between the second message's frames
    bool ok;
    uint32_t elapsed;
  };
  const Case cases[] = {
      {"CompletesInTime", 2100, 100, true, 2300},
      {"RunsOutAtTheFirstDeadline", 2400, 400, false, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rx rx;
    const Bytes a = Payload(48, 0x10);
    const Bytes b = Payload(20, 0x90);
    const auto a_cfs = ConsecutiveFrames(a);
    const auto b_cfs = ConsecutiveFrames(b);
    rx.a.Inject(kReplyId, FirstFrame(48, a));
    for (uint32_t i = 0; i < 5; ++i) rx.a.Inject(kReplyId, a_cfs[i], 400 * (i + 1));
    rx.a.Inject(kReplyId, FirstFrame(20, b), c.restart_at);
    rx.a.Inject(kReplyId, b_cfs[0], c.restart_at + c.gap);
    rx.a.Inject(kReplyId, b_cfs[1], c.restart_at + 2 * c.gap);
    const uint32_t start = rx.a.clock.TickMs();
    EXPECT_EQ(rx.Receive(), c.ok);
    EXPECT_EQ(rx.a.Elapsed(start), c.elapsed);
    EXPECT_EQ(rx.length, c.ok ? 24 : 0);
    if (c.ok) {
      EXPECT_EQ(rx.PayloadOut(), b);
    }
  }
}

TEST(IsoTpReceiveWholeMessage, SlowSenderWithinEachLimitCompletes) {
  // Each frame just within N_Cr of the one before: the whole message just
  // within N_Cr per consecutive frame.
  Rx rx;
  const Bytes payload = Payload(20);
  const auto cfs = ConsecutiveFrames(payload);
  rx.a.Inject(kReplyId, FirstFrame(20, payload), 400);
  rx.a.Inject(kReplyId, cfs[0], 899);
  rx.a.Inject(kReplyId, cfs[1], 1398);
  EXPECT_TRUE(rx.Receive());
  EXPECT_EQ(rx.length, 24);
  EXPECT_EQ(rx.PayloadOut(), payload);
}

TEST(IsoTpReceiveWholeMessage, LimitFollowsTheAnnouncedLength) {
  const std::pair<uint16_t, uint32_t> cases[] = {{8, 500},    {13, 500},   {14, 1000},  {20, 1000},
                                                 {69, 4500},  {76, 5000},  {77, 5000},  {4095, 5000}};
  for (const auto& [announced, ms] : cases) EXPECT_EQ(IsoTp::MessageTimeoutMs(announced), ms) << announced;
}

// ---------------------------------------------------------------- flow control not taken

TEST(IsoTpReceiveReinit, FlowControlNotTakenReinitialisesAndReportsFlowControl) {
  for (const uint16_t announced : {uint16_t{20}, uint16_t{4095}}) {
    SCOPED_TRACE(announced);
    Rx rx;
    rx.a.channel.refused = {1};
    rx.a.Inject(kReplyId, FirstFrame(announced, Payload(20)));
    EXPECT_FALSE(rx.Receive());
    EXPECT_EQ(rx.length, 0);
    EXPECT_EQ(rx.a.channel.handovers, 1u);  // the flow control, then the re-initialisation
    EXPECT_EQ(rx.a.channel.reinitialisations, 1);
    EXPECT_EQ(rx.a.ErrorKind(), ekFlowControl);
  }
}

// ---------------------------------------------------------------- the first frame's time limit

// The caller sets how long the first frame may take (a response-pending
// reply extends it); once the message has begun, each further frame has the
// usual 500 ms.
TEST(IsoTpReceiveFirstFrameLimit, IsTheCallersAndOnlyForTheFirstFrame) {
  struct Case {
    const char* name;
    uint32_t first_frame_limit;
    uint32_t first_at;        // the first frame, ms after the start
    uint32_t consecutive_at;  // its consecutive frame, ms after the first frame (0: none)
    bool ok;
    uint32_t elapsed;
  };
  const Case cases[] = {
      {"SingleWithinALongLimit", 5000, 4999, 0, true, 4999},
      {"NothingWithinALongLimit", 5000, 6000, 0, false, 5000},
      {"ShortLimit", 100, 150, 0, false, 100},
      {"ConsecutiveFrameHasItsOwn500", 5000, 3000, 500, true, 3500},
      {"ConsecutiveFrameLate", 5000, 3000, 501, false, 3500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rx rx;
    const Bytes payload = Payload(10);
    if (c.consecutive_at == 0) {
      rx.a.Inject(kReplyId, {0x03, 0x61, 0x83, 0x41}, c.first_at);
    } else {
      rx.a.Inject(kReplyId, FirstFrame(10, payload), c.first_at);
      rx.a.channel.on_frame = [&](const SentCanFrame&) {
        rx.a.Inject(kReplyId, ConsecutiveFrames(payload)[0], c.consecutive_at);
      };
    }
    const uint32_t start = rx.a.clock.TickMs();
    EXPECT_EQ(rx.a.isotp.IsoTpReceive(rx.length, rx.buffer.data(), c.first_frame_limit), c.ok);
    EXPECT_EQ(rx.a.Elapsed(start), c.elapsed);
  }
}

}  // namespace
}  // namespace quelbrix::testing
