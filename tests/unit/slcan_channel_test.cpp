// The slcan adapter as a CAN channel on the scripted adapter: what a
// receive takes from the line, the acknowledgement of transmitted frames in
// each firmware style, refusals, and whole ISO 15765-2 exchanges with the
// host's flow control.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "can/can_frame_log.h"
#include "fake_slcan.h"

namespace quelbrix::testing {
namespace {

using Strings = std::vector<std::string>;

Bytes Image(uint16_t id, const Bytes& data) {
  Bytes image(kCanImageSize, 0x00);
  image[2] = static_cast<uint8_t>(id >> 8);
  image[3] = static_cast<uint8_t>(id & 0xFF);
  for (size_t i = 0; i < data.size() && i < 8; ++i) image[4 + i] = data[i];
  return image;
}

// The adapter set up, the channel ready.
struct Ready {
  explicit Ready(FakeSlcan::Style style = FakeSlcan::Style::Lawicel) {
    a.style = style;
    EXPECT_EQ(a.Start(), InitOutcome::Ready);
    a.log.LogLines.clear();
  }
  bool Receive(uint32_t timeout_ms) {
    got.assign(kCanImageSize, 0xEE);
    return Channel().Receive(got.data(), timeout_ms);
  }
  bool Transmit(const Bytes& image) { return Channel().Transmit(image.data()); }
  // The module's transport runs on this channel; tests reach it the same way.
  CanChannel& Channel() { return channel; }

  FakeSlcan a;
  SlcanChannel channel{a.log, a.port, a.clock, [] { return true; }};
  Bytes got;
};

// ---------------------------------------------------------------- receive

// Only `t` lines of the meter's identifier are frames for the host; every
// other line is passed over on the way.
TEST(SlcanChannelReceive, TakesOnlyTheMetersFrames) {
  struct Case {
    const char* name;
    std::string before;
  };
  const Case cases[] = {
      {"OtherIdentifier", "t7E880641000000000000\r"},
      {"Extended", "T18DAF11080641000000000000\r"},
      {"ExtendedOfTheSameNumber", "T0000076380250C00000000000\r"},
      {"Remote", "r7638\r"},
      {"Status", "F00\r"},
      {"Acknowledgements", "\rz\rZ\r"},
      {"Garbage", std::string("\xFF\x00garbage\r", 10)},
      {"CutShortThenEnded", "t76380250\r"},
      {"LineFeeds", "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlcan a;
    a.settings.can = AdapterSettings{500000, 0x763, 0xFFF};
    SlcanChannel channel(a.log, a.port, a.clock, [] { return true; });
    channel.Configure(a.settings.can, true);
    a.Raw(c.before, 10);
    a.Send(0x763, {0x03, 0x61, 0x83, 0x41, 0, 0, 0, 0}, 40);
    const uint32_t start = a.clock.TickMs();
    uint8_t image[kCanImageSize];
    ASSERT_TRUE(channel.Receive(image, 500));
    EXPECT_EQ(Bytes(image, image + kCanImageSize), Image(0x763, {0x03, 0x61, 0x83, 0x41}));
    EXPECT_EQ(a.clock.TickMs() - start, 40u);
    EXPECT_FALSE(channel.Receive(image, 100));  // nothing else was a frame
  }
}

// A receive ends when its time is up, however much else the adapter sends.
TEST(SlcanChannelReceive, EndsOnTimeOnABusyLine) {
  FakeSlcan a;
  SlcanChannel channel(a.log, a.port, a.clock, [] { return true; });
  channel.Configure(a.settings.can, false);
  for (int i = 0; i < 2000; ++i) a.Send(0x7E8, {0x03, 0x41, 0x0C, 0x1A, 0, 0, 0, 0}, 2);
  for (int i = 0; i < 2000; ++i) a.Raw("z\r\x07garbage\r", 1);
  const uint32_t start = a.clock.TickMs();
  uint8_t image[kCanImageSize];
  EXPECT_FALSE(channel.Receive(image, 500));
  EXPECT_EQ(a.clock.TickMs() - start, 500u);
}

// A line cut short in the middle costs the frame it runs into, never the
// frames after it.
TEST(SlcanChannelReceive, ALineCutShortDoesNotWedgeTheStream) {
  FakeSlcan a;
  SlcanChannel channel(a.log, a.port, a.clock, [] { return true; });
  channel.Configure(a.settings.can, false);
  a.Raw("t763802");
  a.Send(0x763, {0x10, 0x0A, 0x61, 0x01, 1, 2, 3, 4}, 5);
  a.Send(0x763, {0x21, 5, 6, 7, 8, 0, 0, 0}, 5);
  uint8_t image[kCanImageSize];
  ASSERT_TRUE(channel.Receive(image, 500));
  EXPECT_EQ(Bytes(image, image + kCanImageSize), Image(0x763, {0x21, 5, 6, 7, 8}));
}

TEST(SlcanChannelReceive, TimeStampedFramesAreTheSameFrames) {
  FakeSlcan a;
  a.stamps = true;
  SlcanChannel channel(a.log, a.port, a.clock, [] { return true; });
  channel.Configure(a.settings.can, true);
  a.clock.Advance(59990);  // the adapter's count wraps at 60000 ms
  for (uint32_t at = 0; at < 30; at += 10) a.Send(0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}, 10);
  uint8_t image[kCanImageSize];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(channel.Receive(image, 500));
    EXPECT_EQ(Bytes(image, image + kCanImageSize), Image(0x763, {0x02, 0x50, 0xC0}));
  }
  EXPECT_EQ(a.TextsWith("RxD: t76380250C0000000000").size(), 3u);
}

// ---------------------------------------------------------------- transmit

// Each firmware style: how long a frame waits for its acknowledgement.
TEST(SlcanChannelTransmit, AcknowledgementsAsEachFirmwareSendsThem) {
  struct Case {
    const char* name;
    FakeSlcan::Style style;
    bool ack_frames;
    uint32_t first_ms;   // the first frame's wait
    uint32_t second_ms;  // every later one
  };
  const Case cases[] = {
      {"Lawicel", FakeSlcan::Style::Lawicel, true, 1, 1},                          // z CR
      {"CrOnly", FakeSlcan::Style::CrOnly, true, 1, 1},                            // CR
      {"NoAcknowledgements", FakeSlcan::Style::Silent, true, 0, 0},                // never waited for
      {"CommandsButNoFrames", FakeSlcan::Style::Lawicel, false, SlcanChannel::kAckTimeoutMs, 0},  // learned once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlcan a;
    a.style = c.style;
    a.ack_frames = c.ack_frames;
    ASSERT_EQ(a.Start(), InitOutcome::Ready);
    const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x21, 0x83};
    uint32_t start = a.clock.TickMs();
    ASSERT_TRUE(a.transport().IsoTpSend(6, request));
    EXPECT_EQ(a.clock.TickMs() - start, c.first_ms);
    start = a.clock.TickMs();
    ASSERT_TRUE(a.transport().IsoTpSend(6, request));
    EXPECT_EQ(a.clock.TickMs() - start, c.second_ms);
    EXPECT_EQ(a.frames.size(), 2u);
    EXPECT_EQ(a.lines.back(), "t74380221830000000000");
  }
}

// The meter may answer before the adapter acknowledges the request: those
// frames are kept for the receive, in order.
TEST(SlcanChannelTransmit, FramesBeforeTheAcknowledgementAreKept) {
  FakeSlcan a;
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  a.before_answer = [&a](const std::string& line) {
    if (line.empty() || line[0] != 't') return;
    a.Send(0x763, {0x10, 0x09, 0x61, 0x83, 'A', 'B', 'C', 'D'});
    a.Send(0x7E8, {0x03, 0x41, 0x0C, 0x1A, 0, 0, 0, 0});  // not ours: not kept
    a.Send(0x763, {0x21, 'E', 'F', 'G', 0, 0, 0, 0});
  };
  const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x21, 0x83};
  ASSERT_TRUE(a.transport().IsoTpSend(6, request));
  a.before_answer = nullptr;
  int32_t length = 0;
  uint8_t buffer[kMaxMessageImage] = {};
  ASSERT_TRUE(a.transport().IsoTpReceive(length, buffer, 500));
  EXPECT_EQ(Bytes(buffer, buffer + length),
            (Bytes{0x00, 0x00, 0x07, 0x63, 0x61, 0x83, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
}

// Each received frame's length is its line's DLC, whether it was taken at
// once or kept during an acknowledgement wait: the frame log writes the
// bytes the bus carried (a meter that does not pad sends 763#0250C0).
TEST(SlcanChannelReceive, EachFramesLengthIsItsDlc) {
  Ready r;
  r.a.before_answer = [&r](const std::string& line) {
    if (line.empty() || line[0] != 't') return;
    r.a.Send(0x763, {0x02, 0x50, 0xC0});  // kept while the acknowledgement is awaited
  };
  std::vector<std::string> lines;
  CanFrameLog tap(r.channel, r.a.clock, [&lines](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(tap.Transmit(Image(0x743, {0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}).data()));
  r.a.before_answer = nullptr;
  r.a.Send(0x763, {0x03, 0x61, 0x83, 0x41, 0, 0, 0, 0}, 10);
  r.a.Send(0x763, {0x01, 0x7F}, 10);
  uint8_t image[kCanImageSize];
  const int expected[] = {3, 8, 2};
  for (const int length : expected) {
    ASSERT_TRUE(tap.Receive(image, 100));
    EXPECT_EQ(r.channel.LastRxLength(), length);
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" 743#0210C00000000000 T"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" 763#0250C0 R"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" 763#0361834100000000 R"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" 763#017F R"), std::string::npos) << lines[3];
}

// An adapter that acknowledges frames and lets one go unacknowledged has
// not taken it: the transport sets it up again.
TEST(SlcanChannelTransmit, AMissingAcknowledgementIsAFrameNotTaken) {
  FakeSlcan a;
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
  ASSERT_TRUE(a.transport().IsoTpSend(6, request));
  a.ack_frames = false;
  const uint32_t start = a.clock.TickMs();
  EXPECT_FALSE(a.transport().IsoTpSend(6, request));
  EXPECT_GE(a.clock.TickMs() - start, SlcanChannel::kAckTimeoutMs);
  EXPECT_EQ(a.reinitialisations, 1);
  EXPECT_EQ(a.transport().LastErrorKind(), ekAdapterReset);
}

// A firmware that acknowledges nothing may still refuse: the BEL reaches
// the host while it waits for the reply, and the next frame finds the
// adapter needing its set-up again.
TEST(SlcanChannelTransmit, ARefusalThatCameLateFailsTheNextFrame) {
  FakeSlcan a;
  a.style = FakeSlcan::Style::Silent;
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
  a.before_answer = [&a](const std::string& line) {
    if (!line.empty() && line[0] == 't') a.Raw("\x07", 2);
  };
  ASSERT_TRUE(a.transport().IsoTpSend(6, request));
  a.before_answer = nullptr;
  int32_t length = 0;
  uint8_t buffer[4096] = {};
  EXPECT_FALSE(a.transport().IsoTpReceive(length, buffer, 500));
  const size_t written = a.lines.size();
  EXPECT_FALSE(a.transport().IsoTpSend(6, request));
  EXPECT_EQ(a.reinitialisations, 1);
  EXPECT_EQ(a.LinesFrom(written), (Strings{"", "C", "V", "S6", "O"}));  // the refused frame is not sent again
  EXPECT_EQ(a.transport().LastErrorKind(), ekAdapterReset);
}

TEST(SlcanChannelTransmit, TrafficLog) {
  FakeSlcan a;
  a.on_frame = [&a](const SentCanFrame&) { a.Send(0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}, 3); };
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  a.log.LogLines.clear();
  const uint8_t request[12] = {0x00, 0x00, 0x07, 0x43, 0x10, 0xC0};
  ASSERT_TRUE(a.transport().IsoTpSend(6, request));
  int32_t length = 0;
  uint8_t buffer[4096] = {};
  ASSERT_TRUE(a.transport().IsoTpReceive(length, buffer, 500));
  EXPECT_EQ(a.Texts(), (Strings{"TxD: t74380210C00000000000<CR>", "RxD: z<CR>", "RxD: t76380250C00000000000<CR>"}));
}

TEST(SlcanChannelTransmit, OnlyElevenBitIdentifiers) {
  FakeSlcan a;
  ASSERT_EQ(a.Start(), InitOutcome::Ready);
  SlcanChannel channel(a.log, a.port, a.clock, [] { return true; });
  const size_t written = a.lines.size();
  EXPECT_FALSE(channel.Transmit(Image(0x800, {0x02, 0x10, 0xC0}).data()));
  EXPECT_EQ(a.lines.size(), written);
  EXPECT_EQ(Bytes(channel.LastTxHeader(), channel.LastTxHeader() + 5), (Bytes{0x00, 0x00, 0x08, 0x00, 0x02}));
}

// ---------------------------------------------------------------- whole exchanges

// A meter on the bus: a reply per request, segmented when long, paced by
// the host's flow control (its block size).
class Meter {
 public:
  explicit Meter(FakeSlcan& a) : a_(a) {
    a_.on_frame = [this](const SentCanFrame& f) { OnFrame(f); };
  }
  // Keyed by the request's bytes as text: MinGW's GCC 12 warns falsely on a
  // map keyed by byte vectors.
  std::map<std::string, Bytes> replies;
  void Answer(const Bytes& request, const Bytes& reply) { replies[std::string(request.begin(), request.end())] = reply; }
  std::vector<Bytes> flow_controls;  // as the host sent them

 private:
  void OnFrame(const SentCanFrame& f) {
    if (f.id != 0x743) return;
    const uint8_t pci = f.data[0];
    if (pci >= 1 && pci <= 7) {
      const auto it = replies.find(std::string(f.data.begin() + 1, f.data.begin() + 1 + pci));
      if (it != replies.end()) Reply(it->second);
    } else if (pci == 0x30) {
      flow_controls.emplace_back(f.data.begin(), f.data.end());
      SendBlock(f.data[1]);
    }
  }
  void Reply(const Bytes& payload) {
    Bytes d(8, 0x00);
    if (payload.size() <= 7) {
      d[0] = static_cast<uint8_t>(payload.size());
      std::copy(payload.begin(), payload.end(), d.begin() + 1);
      a_.Send(0x763, d, 3);
      return;
    }
    pending_ = payload;
    d[0] = static_cast<uint8_t>(0x10 | (payload.size() >> 8));
    d[1] = static_cast<uint8_t>(payload.size() & 0xFF);
    std::copy(payload.begin(), payload.begin() + 6, d.begin() + 2);
    a_.Send(0x763, d, 3);
    sent_ = 6;
    sn_ = 1;
  }
  void SendBlock(uint8_t bs) {
    for (int n = 0; sent_ < pending_.size() && (bs == 0 || n < bs); ++n) {
      Bytes d(8, 0x00);
      d[0] = static_cast<uint8_t>(0x20 | (sn_++ & 0x0F));
      for (size_t i = 0; i < 7 && sent_ < pending_.size(); ++i) d[1 + i] = pending_[sent_++];
      a_.Send(0x763, d, 1);
    }
  }

  FakeSlcan& a_;
  Bytes pending_;
  size_t sent_ = 0;
  uint8_t sn_ = 0;
};

TEST(SlcanExchange, SingleAndSegmentedRepliesWithTheHostsFlowControl) {
  const std::string ident = "12ABC-34567 KOMBI HW04 SW0312";
  Bytes long_reply = {0x61, 0x83};
  long_reply.insert(long_reply.end(), ident.begin(), ident.end());
  struct Case {
    const char* name;
    FakeSlcan::Style style;
    bool stamps;
    uint8_t bs;
    uint8_t stmin;
  };
  const Case cases[] = {
      {"Lawicel", FakeSlcan::Style::Lawicel, false, 0, 0},
      {"LawicelBlocksOfTwo", FakeSlcan::Style::Lawicel, true, 2, 5},
      {"NoAcknowledgements", FakeSlcan::Style::Silent, false, 0, 0},
      {"NoAcknowledgementsBlocksOfOne", FakeSlcan::Style::Silent, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSlcan a;
    a.style = c.style;
    a.stamps = c.stamps;
    a.settings.isotp = IsoTpParams{c.bs, c.stmin};
    a.module.Configure(a.settings);
    Meter meter(a);
    meter.Answer({0x10, 0xC0}, {0x50, 0xC0});
    meter.Answer({0x21, 0x83}, long_reply);
    ASSERT_EQ(a.Start(), InitOutcome::Ready);

    struct Exchange {
      Bytes request;
      Bytes reply;
    };
    for (const Exchange& x : {Exchange{{0x10, 0xC0}, {0x50, 0xC0}}, Exchange{{0x21, 0x83}, long_reply}}) {
      uint8_t image[4096] = {0x00, 0x00, 0x07, 0x43};
      std::copy(x.request.begin(), x.request.end(), image + 4);
      ASSERT_TRUE(a.transport().IsoTpSend(static_cast<uint16_t>(4 + x.request.size()), image));
      int32_t length = 0;
      uint8_t buffer[4096] = {};
      ASSERT_TRUE(a.transport().IsoTpReceive(length, buffer, 500));
      Bytes expected = {0x00, 0x00, 0x07, 0x63};
      expected.insert(expected.end(), x.reply.begin(), x.reply.end());
      EXPECT_EQ(Bytes(buffer, buffer + length), expected);
      EXPECT_EQ(a.transport().LastErrorKind(), ekNone);
    }
    // 31 bytes: a first frame and 4 consecutive frames; a flow control
    // before each block, with the host's own BS and STmin.
    const size_t blocks = c.bs == 0 ? 1 : (4 + c.bs - 1) / c.bs;
    ASSERT_EQ(meter.flow_controls.size(), blocks);
    for (const Bytes& fc : meter.flow_controls) EXPECT_EQ(fc, (Bytes{0x30, c.bs, c.stmin, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.frames.size(), 2 + blocks);
  }
}

}  // namespace
}  // namespace quelbrix::testing
