// The frame-log tap on the CAN-frame seam: one candump line per frame the
// wrapped channel took or delivered, nothing for the rest, every call passed on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "can/can_frame_log.h"
#include "fake_can_channel.h"
#include "scan/request_slot.h"

namespace quelbrix::testing {
namespace {

// A wall clock with microseconds that a test sets.
class MicroClock final : public Clock {
 public:
  uint32_t TickMs() override { return static_cast<uint32_t>(us / 1000); }
  void SleepMs(uint32_t ms) override { us += uint64_t{ms} * 1000; }
  LocalDateTime Now() override { return {}; }
  uint64_t WallClockUs() override { return us; }
  uint64_t us = 0;
};

struct LineCase {
  uint64_t us;
  std::vector<uint8_t> image;
  bool transmitted;
  const char* line;
};

TEST(CandumpLine, FormatsAsCandumpWritesIt) {
  const LineCase cases[] = {
      {1765705000123456ull, {0, 0, 0x07, 0x43, 0x02, 0x21, 0x81, 0, 0, 0, 0, 0}, true,
       "(1765705000.123456) can0 743#0221810000000000 T"},
      {1000005ull, {0, 0, 0x07, 0x63, 0x10, 0x1F, 0x61, 0x83, 0xab, 0xcd, 0xef, 0xff}, false,
       "(1.000005) can0 763#101F6183ABCDEFFF R"},
      // Only the eleven identifier bits count; a small id keeps three digits.
      {0, {0xFF, 0xFF, 0x0F, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, true, "(0.000000) can0 705#0102030405060708 T"},
  };
  for (const LineCase& c : cases) EXPECT_EQ(CandumpLine(c.us, c.image.data(), c.transmitted), c.line);
}

TEST(CanFrameLog, RecordsTakenAndReceivedFramesOnly) {
  VirtualClock virtual_clock;
  FakeCanChannel inner(virtual_clock);
  MicroClock clock;
  std::string written;
  CanFrameLog tap(inner, clock, [&](std::string_view line) { written += line; });

  uint8_t request[12] = {0, 0, 0x07, 0x43, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0};
  clock.us = 5000250;
  EXPECT_TRUE(tap.Transmit(request));
  inner.refused.insert(2);
  clock.us = 5000900;
  EXPECT_FALSE(tap.Transmit(request));  // not taken: not on the bus, not logged
  EXPECT_EQ(inner.handovers, 2u);

  inner.Arrive(0x763, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0});
  uint8_t image[12] = {};
  clock.us = 5001777;
  EXPECT_TRUE(tap.Receive(image, 500));
  EXPECT_EQ(image[3], 0x63);
  EXPECT_FALSE(tap.Receive(image, 500));  // nothing came: nothing logged

  EXPECT_EQ(written,
            "(5.000250) can0 743#0210C00000000000 T\n"
            "(5.001777) can0 763#0250C00000000000 R\n");

  // Re-initialisation and the last header are the wrapped channel's.
  inner.comes_back = false;
  EXPECT_FALSE(tap.Reinitialise());
  EXPECT_EQ(inner.reinitialisations, 1);
  EXPECT_EQ(tap.LastTxHeader(), inner.LastTxHeader());
}

// The transport on the tap: a segmented reply and the host's flow control
// appear in the order they crossed the seam.
TEST(CanFrameLog, TransportRunsUnchangedOnTheTap) {
  VirtualClock clock;
  FakeCanChannel inner(clock);
  std::vector<std::string> lines;
  CanFrameLog tap(inner, clock, [&](std::string_view line) { lines.emplace_back(line); });
  IsoTp isotp(tap, clock);

  inner.on_frame = [&](const SentCanFrame& f) {
    if (f.data[0] == 0x02) inner.Arrive(0x763, {0x10, 0x09, 0x61, 0x83, 0x31, 0x32, 0x33, 0x34}, 3);
    if (f.data[0] == 0x30) inner.Arrive(0x763, {0x21, 0x35, 0x36, 0x37, 0, 0, 0, 0}, 1);
  };
  uint8_t request[kSlotSize] = {0, 0, 0x07, 0x43, 0x21, 0x83};  // a request slot
  ASSERT_TRUE(isotp.IsoTpSend(6, request));
  int32_t length = 0;
  uint8_t reply[kMaxMessageImage] = {};
  ASSERT_TRUE(isotp.IsoTpReceive(length, reply));
  EXPECT_EQ(length, 13);

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find(" can0 743#0221830000000000 T\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" can0 763#1009618331323334 R\n"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(" can0 743#30"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(" can0 763#2135363700000000 R\n"), std::string::npos) << lines[3];
  // Virtual milliseconds in the default wall clock: 3 ms to the first frame.
  EXPECT_EQ(lines[0].substr(0, 10), "(1.000000)");
  EXPECT_EQ(lines[1].substr(0, 10), "(1.003000)");
}

}  // namespace
}  // namespace quelbrix::testing
