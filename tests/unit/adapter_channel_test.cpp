// The adapter as a CAN channel, at the byte level: what the receive takes
// from the line, what the echo wait keeps for it, how the stream realigns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_adapter.h"

namespace quelbrix::testing {
namespace {

constexpr uint16_t kReplyId = 0x763;

Bytes Image(uint16_t id, const Data8& d) {
  // Sized up front: GCC 12 misreads insert into a short vector at -O2.
  Bytes image(kCanImageSize, 0x00);
  image[2] = static_cast<uint8_t>(id >> 8);
  image[3] = static_cast<uint8_t>(id & 0xFF);
  std::copy(d.begin(), d.end(), image.begin() + 4);
  return image;
}

struct Receiver {
  bool Receive(uint32_t timeout_ms) {
    got.assign(kCanImageSize, 0xEE);
    return a.channel.Receive(got.data(), timeout_ms);
  }
  FakeAdapter a;
  Bytes got;
};

// ---------------------------------------------------------------- what a receive takes

// Only whole 0x70 frames are CAN frames; any other adapter frame, empty or
// not, is passed over (and shown in the adapter-traffic log).
TEST(AdapterChannelReceive, SkipsEverythingButWholeCanFrames) {
  const Data8 reply = {0x03, 0x61, 0x83, 0x41};
  struct Case {
    const char* name;
    Bytes before;
  };
  const Case cases[] = {
      {"OtherCommandEmpty", {0x52, 0x00}},
      {"OtherCommandTwelveBytes", {0x53, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"EmptyCanFrame", {0x70, 0x00}},
      {"OneByteCanFrame", {0x70, 0x01, 0xEC}},
      {"ShortCanFrame", {0x70, 0x05, 0xEC, 0x0C, 0x00, 0x00, 0x03}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver r;
    r.a.SetLogging(true, true);
    r.a.port.Arrive(c.before);
    r.a.Inject(kReplyId, reply, 50);
    const uint32_t start = r.a.clock.TickMs();
    EXPECT_TRUE(r.Receive(500));
    EXPECT_EQ(r.got, Image(kReplyId, reply));
    EXPECT_EQ(r.a.Elapsed(start), 50u);
    EXPECT_EQ(r.a.LinesWith("RxD: ").size(), 2u);  // the skipped frame and the reply
  }
}

// An empty adapter frame no longer ends a segmented reply as "complete"
// with nothing in it: the reply goes on and completes.
TEST(AdapterChannelReceive, EmptyFrameInASegmentedReplyIsPassedOver) {
  FakeAdapter a;
  const uint8_t header[5] = {0x00, 0x00, 0x07, 0x43, 0x02};
  std::copy_n(header, 5, a.adapter.LastTxHeader);
  a.Inject(kReplyId, {0x10, 0x09, 0x61, 0x83, 'A', 'B', 'C', 'D'});
  a.on_can_frame = [&](const SentCanFrame&) {  // the host's flow control
    a.port.Arrive({0x70, 0x00});
    a.Inject(kReplyId, {0x21, 'E', 'F', 'G', 0, 0, 0, 0});
  };
  int32_t length = -1;
  uint8_t buffer[kMaxMessageImage] = {};
  EXPECT_TRUE(a.isotp.IsoTpReceive(length, buffer));
  EXPECT_EQ(length, 13);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 13), (Bytes{0x61, 0x83, 'A', 'B', 'C', 'D', 'E', 'F', 'G'}));
}

TEST(AdapterChannelReceive, NothingWithinTheLimit) {
  Receiver r;
  r.a.port.Arrive({0x52, 0x00}, 100);
  r.a.Inject(kReplyId, {0x01, 0x50}, 600);
  const uint32_t start = r.a.clock.TickMs();
  EXPECT_FALSE(r.Receive(500));
  EXPECT_EQ(r.a.Elapsed(start), 500u);
}

// ---------------------------------------------------------------- frames kept during an echo wait

// The meter may answer before the adapter echoes the host's frame: those CAN
// frames are kept and handed to the next receives, in order, before the line
// is read again.
TEST(AdapterChannelKeptFrames, FramesBeforeTheEchoAreReceivedInOrder) {
  FakeAdapter a;
  a.on_can_frame = [&](const SentCanFrame&) {
    // Queued after the echo was scheduled, but they come first on the line.
    a.port.Arrive(ReceivedFrame(kReplyId, {0x10, 0x09, 1, 2, 3, 4, 5, 6}));
    a.port.Arrive(ReceivedFrame(kReplyId, {0x21, 7, 8, 9}));
  };
  a.echo = false;
  a.after_write = [&](const Bytes& w) { a.port.Arrive({w[0], 0x00}, 5); };
  const Bytes request = Image(0x743, {0x02, 0x21, 0x83});
  ASSERT_TRUE(a.channel.Transmit(request.data()));
  EXPECT_EQ(a.adapter.KeptFrames(), 2u);
  EXPECT_EQ(a.port.pending_bytes(), 0u);
  uint8_t image[kCanImageSize];
  ASSERT_TRUE(a.channel.Receive(image, 0));  // no time needed: it is already here
  EXPECT_EQ(Bytes(image, image + 12), Image(kReplyId, {0x10, 0x09, 1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(a.channel.Receive(image, 0));
  EXPECT_EQ(Bytes(image, image + 12), Image(kReplyId, {0x21, 7, 8, 9, 0, 0, 0, 0}));
  EXPECT_FALSE(a.channel.Receive(image, 0));
}

// The issue seen on real adapters: the first consecutive frame overtakes the
// echo of the host's flow-control frame. The reply still arrives whole.
TEST(AdapterChannelKeptFrames, ConsecutiveFrameBeforeTheFlowControlEcho) {
  FakeAdapter a;
  const uint8_t header[5] = {0x00, 0x00, 0x07, 0x43, 0x02};
  std::copy_n(header, 5, a.adapter.LastTxHeader);
  a.echo = false;
  a.Inject(kReplyId, {0x10, 0x0A, 0x61, 0x01, 1, 2, 3, 4});
  a.after_write = [&](const Bytes& w) {
    a.port.Arrive(ReceivedFrame(kReplyId, {0x21, 5, 6}));
    a.port.Arrive({w[0], 0x00}, 2);
  };
  int32_t length = -1;
  uint8_t buffer[kMaxMessageImage] = {};
  EXPECT_TRUE(a.isotp.IsoTpReceive(length, buffer));
  EXPECT_EQ(length, 14);
  EXPECT_EQ(Bytes(buffer + 4, buffer + 14), (Bytes{0x61, 0x01, 1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(a.ErrorKind(), ekNone);
}

TEST(AdapterChannelKeptFrames, AtMostSixtyFourAreKept) {
  FakeAdapter a;
  a.echo = false;
  for (int i = 0; i < 70; ++i) a.port.Arrive(ReceivedFrame(kReplyId, {static_cast<uint8_t>(i)}));
  a.port.Arrive({0x52, 0x00});
  EXPECT_FALSE(a.adapter.SendCommand(0x52, 0, nullptr));  // 64 foreign frames end the wait
  EXPECT_EQ(a.adapter.KeptFrames(), 64u);
  uint8_t image[kCanImageSize];
  ASSERT_TRUE(a.channel.Receive(image, 0));
  EXPECT_EQ(image[4], 0);  // the oldest first
}

// ---------------------------------------------------------------- realigning the stream

// A byte that comes more than 100 ms late cuts its frame short. The frame
// is lost, but its rest must not be read as the start of the next one: the
// receive drops bytes until the line has been quiet, then reads on. Read
// on the wrong boundary, this rest and the frame behind it would make a
// CAN frame that was never on the bus.
TEST(AdapterChannelRealign, GapInsideAFrameLosesOnlyItsBurst) {
  Receiver r;
  const Bytes cut = ReceivedFrame(kReplyId, {0x70, 0x0C, 0xEC, 0x0C, 0x00, 0x00, 0x03, 0x7F});
  r.a.port.Arrive(Bytes(cut.begin(), cut.begin() + 4));
  r.a.port.Arrive(Bytes(cut.begin() + 4, cut.end()), 150);  // the rest, 150 ms late
  r.a.port.Arrive(ReceivedFrame(kReplyId, {0x03, 0x7F, 0x3B, 0x11}), 150);  // right behind it
  r.a.Inject(kReplyId, {0x03, 0x61, 0x83, 0x41}, 400);                      // after a quiet line
  const uint32_t start = r.a.clock.TickMs();
  EXPECT_TRUE(r.Receive(500));
  EXPECT_EQ(r.got, Image(kReplyId, {0x03, 0x61, 0x83, 0x41}));
  EXPECT_EQ(r.a.Elapsed(start), 400u);
  EXPECT_EQ(r.a.port.pending_bytes(), 0u);
}

// When the shifted stream made a frame go unechoed, the re-initialisation
// empties the driver's queue first, so the initialisation's echoes and the
// frames after it are read on their boundaries.
TEST(AdapterChannelRealign, ReinitialisationPurgesWhatIsQueued) {
  FakeAdapter a;
  a.port.Arrive({0x0C, 0xEC, 0x0C, 0x00, 0x00, 0x03});  // the tail of a cut frame, already queued
  EXPECT_TRUE(a.channel.Reinitialise());
  ASSERT_FALSE(a.port.calls.empty());
  EXPECT_EQ(a.port.calls.front(), "Purge 10");  // receive abort and clear, before anything is written
  EXPECT_EQ(a.CountWrites(0x5F), 1u);
  EXPECT_EQ(a.port.writes.size(), 5u);
  EXPECT_EQ(a.ErrorKind(), ekNone);
  a.Inject(kReplyId, {0x03, 0x61, 0x83, 0x41}, 10);
  uint8_t image[kCanImageSize];
  ASSERT_TRUE(a.channel.Receive(image, 500));
  EXPECT_EQ(Bytes(image, image + 12), Image(kReplyId, {0x03, 0x61, 0x83, 0x41}));
}

TEST(AdapterChannelRealign, ReinitialisationDropsKeptFrames) {
  FakeAdapter a;
  a.echo = false;
  a.port.Arrive(ReceivedFrame(kReplyId, {0x01, 0x50}));
  a.port.Arrive({0x52, 0x00});
  ASSERT_TRUE(a.adapter.SendCommand(0x52, 0, nullptr));
  ASSERT_EQ(a.adapter.KeptFrames(), 1u);
  a.echo = true;
  EXPECT_TRUE(a.channel.Reinitialise());
  EXPECT_EQ(a.adapter.KeptFrames(), 0u);
}

}  // namespace
}  // namespace quelbrix::testing
