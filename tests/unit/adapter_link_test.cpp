/*
 * Exercises the adapter link in both directions against a fake port with a virtual clock: encoding
 * and sending a command, waiting for its echo, and reading replies and CAN frames byte by byte. A
 * test queues bytes with Arrive, optionally with a delay, before it calls the link, because the
 * call runs to its end without returning control. Afterwards it checks the result together with
 * the traces left in the fake: bytes still pending, number of reads, time limit of each read,
 * elapsed time and log lines. The tables mostly probe limits, with one row on either side of each.
 */
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "adapters/ftdi/adapter_frame.h"
#include "adapters/ftdi/adapter_link.h"
#include "fake_adapter.h"

namespace quelbrix::testing {
namespace {

// Builds command, length and payload. The length is a single byte, so a payload may have at most
// 255 bytes.
Bytes Frame(uint8_t command, const Bytes& payload) {
  Bytes f = {command, static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The parentheses matter: braces would select the list constructor and not the one that takes a
// count and a value.
Bytes Repeat(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A complete frame of 14 bytes whose command is not the awaited one. The echo tests use it as
// traffic that has to be read and skipped.
const Bytes kForeign = ReceivedFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});

// ---------------------------------------------------------------- encodings

TEST(AdapterFrame, EncodesElevenBitIdentifiers) {
  struct Case {
    uint32_t id;
    std::array<uint8_t, 4> encoded;
  };
  // The first byte is the identifier shifted right by three, the second its low three bits shifted
  // left by two: 0x743 gives 0xE8 and 3 << 2 = 0x0C. 0xFFF comes out like 0x7FF because bits above
  // the eleventh are dropped.
  const Case cases[] = {
      {0x743, {0xE8, 0x0C, 0x00, 0x00}}, {0x763, {0xEC, 0x0C, 0x00, 0x00}},
      {0x7FF, {0xFF, 0x1C, 0x00, 0x00}}, {0x000, {0x00, 0x00, 0x00, 0x00}},
      {0x7E8, {0xFD, 0x00, 0x00, 0x00}}, {0xFFF, {0xFF, 0x1C, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // The filler shows that all four bytes are written, including those that end up 0.
    std::array<uint8_t, 4> out{0xEE, 0xEE, 0xEE, 0xEE};
    EncodeAdapterId(c.id, out.data());
    EXPECT_EQ(out, c.encoded) << std::hex << c.id;
  }
}

// A CAN frame image handed to SendCommand becomes one 14-byte 0x60 frame;
// only the low 11 bits of the identifier reach the adapter.
TEST(AdapterLinkSend, TransmitFrameEncodesTheImageInOneWrite) {
  struct Case {
    Bytes image;
    Bytes written;
  };
  // An image is a four-byte identifier, high byte first, followed by eight data bytes. 0x0F43 is
  // sent as 0x743, and the leading 0xAB 0xCD of the third row vanish. The length byte 0x0C counts
  // the four encoded identifier bytes plus the data.
  const Case cases[] = {
      {{0x00, 0x00, 0x07, 0x43, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0},
       {0x60, 0x0C, 0xE8, 0x0C, 0x00, 0x00, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}},
      {{0x00, 0x00, 0x0F, 0x43, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0},
       {0x60, 0x0C, 0xE8, 0x0C, 0x00, 0x00, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}},
      {{0xAB, 0xCD, 0x07, 0x63, 1, 2, 3, 4, 5, 6, 7, 8},
       {0x60, 0x0C, 0xEC, 0x0C, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}},
      {{0x00, 0x00, 0x07, 0xFF, 0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
       {0x60, 0x0C, 0xFF, 0x1C, 0x00, 0x00, 0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const Case& c : cases) {
    FakeAdapter a;
    EXPECT_TRUE(a.adapter.SendCommand(0x60, 12, c.image.data()));
    ASSERT_EQ(a.port.writes.size(), 1u);
    EXPECT_EQ(a.port.writes[0], c.written);
    // LastTxHeader keeps the first five bytes of the image as the caller passed them, before the
    // identifier is cut to eleven bits, so the second row still shows 0x0F here.
    EXPECT_EQ(Bytes(a.adapter.LastTxHeader, a.adapter.LastTxHeader + 5), Bytes(c.image.begin(), c.image.begin() + 5));
    EXPECT_EQ(a.LinesWith("TxD: ").size(), 1u);
  }
}

TEST(AdapterLinkSend, OtherCommandsGoOutAsCommandLengthPayload) {
  FakeAdapter a;
  // The automatic echo is off so that the hook can answer with a payload of its own. An echo is
  // recognised by its command byte and need not repeat the length or content that was sent.
  a.echo = false;
  a.after_write = [&](const Bytes& w) { a.port.Arrive(Frame(w[0], {0xAA, 0xBB})); };  // echo with a payload
  const uint8_t timing[] = {0x81, 0xFE, 0x03};
  EXPECT_TRUE(a.adapter.SendCommand(0x52, 0, nullptr));
  EXPECT_TRUE(a.adapter.SendCommand(0x55, 3, timing));
  ASSERT_EQ(a.port.writes.size(), 2u);
  EXPECT_EQ(a.port.writes[0], (Bytes{0x52, 0x00}));
  EXPECT_EQ(a.port.writes[1], (Bytes{0x55, 0x03, 0x81, 0xFE, 0x03}));
  EXPECT_EQ(a.LinesWith("TxD: "), (std::vector<std::string>{"TxD: 52 00 ", "TxD: 55 03 81 FE 03 "}));
  EXPECT_EQ(a.LinesWith("RxD: "), (std::vector<std::string>{"RxD: 52 02 AA BB ", "RxD: 55 02 AA BB "}));
}

TEST(AdapterLinkSend, FailedOrShortWriteFailsEvenWhenEchoed) {
  const uint8_t image[12] = {0, 0, 7, 0x43, 0x02, 0x10, 0xC0};
  {
    FakeAdapter a;
    // The port takes only five of the 14 bytes. The log shows just those five, and the command
    // fails although its echo arrives.
    a.port.write_limit = 5;
    EXPECT_FALSE(a.adapter.SendCommand(0x60, 12, image));
    EXPECT_EQ(a.LinesWith("TxD: "), (std::vector<std::string>{"TxD: 60 0C E8 0C 00 "}));
    EXPECT_EQ(a.port.pending_bytes(), 0u);  // the echo was still awaited
    EXPECT_EQ(a.adapter.LastTxHeader[3], 0x43);
  }
  {
    FakeAdapter a;
    a.port.FailStep(PortStep::Write, 31);
    EXPECT_FALSE(a.adapter.SendCommand(0x60, 12, image));
    EXPECT_EQ(a.LinesWith("TxD: "), (std::vector<std::string>{"TxD: No Data"}));
    EXPECT_EQ(a.adapter.LastTxHeader[3], 0x43);  // recorded whatever the write did
  }
}

// ---------------------------------------------------------------- echo wait

struct EchoCase {
  const char* name;
  std::vector<std::pair<Bytes, uint32_t>> line;  // (bytes, arrival delay)
  bool ok;
  size_t left_unread;  // bytes still queued afterwards
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class AdapterLinkEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(AdapterLinkEcho, WaitsForTheEchoWithinItsBounds) {
  const EchoCase& c = GetParam();
  FakeAdapter a;
  a.echo = false;
  a.SetLogging(true, false);
  // Everything is queued up front, so the delays run from the moment just before the command is
  // sent.
  for (const auto& [bytes, delay] : c.line) a.port.Arrive(bytes, delay);
  EXPECT_EQ(a.adapter.SendCommand(0x52, 0, nullptr), c.ok);
  // The bytes left over tell where the wait ended, which the boolean result alone would not show.
  EXPECT_EQ(a.port.pending_bytes(), c.left_unread);
}

const Bytes kEcho = {0x52, 0x00};
// Lists the given number of foreign frames, all available at once, and then the echo, which alone
// carries the delay.
std::vector<std::pair<Bytes, uint32_t>> ForeignThenEcho(size_t foreign, uint32_t echo_delay = 0) {
  std::vector<std::pair<Bytes, uint32_t>> line;
  for (size_t i = 0; i < foreign; ++i) line.push_back({kForeign, 0});
  line.push_back({kEcho, echo_delay});
  return line;
}

// Two bounds end the wait. An echo at 550 ms falls into the sixth 100 ms read and counts; at 650
// ms it is too late and its two bytes stay queued. Foreign frames use up the same six reads, yet
// reading goes on while frames keep coming, so after six of them one silent read is enough to give
// up. At most 64 frames are read: 63 foreign ones and the echo succeed, while a stream of 500
// leaves 436 * 14 + 2 bytes. A payload of 254 makes the frame 256 bytes, which is 0 in one byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterLinkEcho,
    ::testing::Values(
        EchoCase{"EchoAtOnce", ForeignThenEcho(0), true, 0},
        EchoCase{"EchoWithPayload", {{Frame(0x52, {1, 2, 3}), 0}}, true, 0},
        EchoCase{"EchoAfterFiveSilentReads", {{kEcho, 550}}, true, 0},
        EchoCase{"EchoAfterSixSilentReadsIsTooLate", {{kEcho, 650}}, false, 2},
        EchoCase{"SixForeignFramesThenEcho", ForeignThenEcho(6), true, 0},
        EchoCase{"SixForeignFramesThenSilenceThenEcho", ForeignThenEcho(6, 250), false, 2},
        EchoCase{"SixtyThreeForeignFramesThenEcho", ForeignThenEcho(63), true, 0},
        EchoCase{"SixtyFourForeignFramesEndTheWait", ForeignThenEcho(64), false, 2},
        EchoCase{"EndlessForeignStream", ForeignThenEcho(500), false, (500 - 64) * 14 + 2},
        // Payload 254 wraps the size to 0, 255 to 1: neither is an echo.
        EchoCase{"Payload254IsNoEcho", {{Frame(0x52, Repeat(254, 0x11)), 0}, {kEcho, 0}}, true, 0},
        EchoCase{"Payload255IsNoEcho", {{Frame(0x52, Repeat(255, 0x11)), 0}}, false, 0},
        EchoCase{"CommandZeroIsNoFrame", {{Frame(0x00, {0x52}), 0}, {kEcho, 0}}, true, 0},
        EchoCase{"OtherCommandIsNoEcho", {{Frame(0x53, {}), 0}}, false, 0}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST(AdapterLinkEchoTiming, SilentAdapterCostsSixReadsOf100Ms) {
  FakeAdapter a;
  a.echo = false;
  const uint32_t start = a.clock.TickMs();
  EXPECT_FALSE(a.adapter.SendCommand(0x5F, 0, nullptr));  // the write itself succeeded
  EXPECT_EQ(a.Elapsed(start), 600u);
  EXPECT_EQ(a.port.read_calls, 6u);
  // Reads ask for one byte at a time, so a read never takes bytes beyond the frame being parsed.
  EXPECT_EQ(a.port.largest_read_request, 1u);
  EXPECT_TRUE(a.LinesWith("RxD").empty());
}

TEST(AdapterLinkEchoTiming, SeventhReadCarriesTheEchoAfterSixForeignFrames) {
  FakeAdapter a;
  a.echo = false;
  for (int i = 0; i < 6; ++i) a.port.Arrive(Frame(0x70, {0xEC, 0x0C}));
  a.port.Arrive(kEcho);
  EXPECT_TRUE(a.adapter.SendCommand(0x52, 0, nullptr));
  const auto rxd = a.LinesWith("RxD: ");
  // Every skipped frame gets its own line, so six foreign frames and the echo make seven.
  ASSERT_EQ(rxd.size(), 7u);
  EXPECT_EQ(rxd[0], "RxD: 70 02 EC 0C ");
  EXPECT_EQ(rxd[6], "RxD: 52 00 ");
}

// ---------------------------------------------------------------- ReadReply

TEST(AdapterLinkReadReply, ReportsTheFrameSizeInOneByte) {
  struct Case {
    Bytes line;
    uint8_t length;
    std::vector<std::string> log;
  };
  // The result counts command, length byte and payload in eight bits: 2 + 2 = 4, but 2 + 254 = 256
  // becomes 0 and 2 + 255 = 257 becomes 1. The log follows the wrapped size, which is why the last
  // of these shows a single byte. A result of 0 therefore stands for a wrapped size as well as for
  // no frame.
  const Case cases[] = {
      {{0x52, 0x02, 0xAA, 0xBB}, 4, {"RxD: 52 02 AA BB "}},
      {{0x00, 0x02, 0xAA, 0xBB}, 0, {"RxD: No Data"}},
      {Frame(0x52, Repeat(254, 0x11)), 0, {"RxD: No Data"}},
      {Frame(0x52, Repeat(255, 0x11)), 1, {"RxD: 52 "}},
      {{0x52, 0x03, 0xAA}, 0, {}},  // cut short: no line
      {{0x52}, 0, {}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    FakeAdapter a;
    a.port.Arrive(c.line);
    // The buffer has to hold far more than the returned length suggests, as a frame can be 257
    // bytes long. The 0xEE filler exposes bytes that were not cleared.
    std::vector<uint8_t> buffer(4096, 0xEE);
    EXPECT_EQ(a.adapter.ReadReply(buffer.data()), c.length);
    EXPECT_EQ(a.LinesWith("RxD"), c.log);
    EXPECT_EQ(a.port.largest_read_request, 1u);
    // Every byte is given 100 ms by its own read; the record stays as it is.
    ASSERT_FALSE(a.port.read_limits.empty());
    EXPECT_EQ(a.port.read_limits, std::vector<uint32_t>(a.port.read_limits.size(), 100u));
    EXPECT_TRUE(a.port.applied_timeouts.empty());
    // The first 18 bytes are cleared, then hold what was read.
    for (size_t i = 0; i < 18; ++i) {
      // The content is checked for failed rows too: 00 02 AA BB returns 0 but still leaves its
      // four bytes in the buffer.
      const uint8_t expected = i < c.line.size() ? c.line[i] : 0;
      ASSERT_EQ(buffer[i], expected) << i;
    }
  }
}

TEST(AdapterLinkReadReply, FailingFirstReadGivesNoFrame) {
  FakeAdapter a;
  a.port.Arrive({0x52, 0x00});
  a.port.FailStep(PortStep::Read, 5, 1);
  uint8_t buffer[4096];
  EXPECT_EQ(a.adapter.ReadReply(buffer), 0);
  EXPECT_EQ(a.port.read_calls, 1u);
  EXPECT_EQ(a.port.pending_bytes(), 2u);  // nothing taken from the line
  // A failure on the very first byte counts as no frame and does not raise this flag.
  EXPECT_FALSE(a.adapter.LastReadBroken());
}

// ---------------------------------------------------------------- ReadCanFrame

TEST(AdapterLinkReadCanFrame, DecodesFramesIntoImages) {
  struct Case {
    const char* name;
    Bytes line;
    bool ok;
    uint8_t length;
    Bytes out16;
    std::vector<std::string> log;
  };
  const Bytes d = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  const Bytes zeros16(16, 0);
  // Command 0x70 is decoded into an image: EC 0C becomes (0xEC << 3) | (0x0C >> 2) = 0x763, and
  // the two bytes after it (55 66) are dropped. Any other command hands over its payload
  // unchanged. The length is that of the payload without the two header bytes, so an empty frame
  // succeeds with length 0, whereas a frame cut short fails with length 0.
  const Case cases[] = {
      {"Reply763", Concat({{0x70, 0x0C, 0xEC, 0x0C, 0x55, 0x66}, d}), true, 12,
       Concat({{0, 0, 0x07, 0x63}, d, {0, 0, 0, 0}}),
       {"RxD: 70 0C EC 0C 55 66 D0 D1 D2 D3 D4 D5 D6 D7 "}},
      {"Id7FF", Concat({{0x70, 0x0C, 0xFF, 0x1C, 0, 0}, d}), true, 12,
       Concat({{0, 0, 0x07, 0xFF}, d, {0, 0, 0, 0}}), {"RxD: 70 0C FF 1C 00 00 D0 D1 D2 D3 D4 D5 D6 D7 "}},
      {"OtherCommandGivesRawPayload", {0x52, 0x02, 0xAA, 0xBB}, true, 2,
       Concat({{0xAA, 0xBB}, Repeat(14, 0)}), {"RxD: 52 02 AA BB "}},
      {"EmptyFrame", {0x70, 0x00}, true, 0, zeros16, {"RxD: 70 00 No Data"}},
      // Positions whose payload bytes did not come stay 0.
      {"ShortPayload", {0x70, 0x05, 0xEC, 0x0C, 0x00, 0x00, 0x31}, true, 5,
       Concat({{0, 0, 0x07, 0x63, 0x31}, Repeat(11, 0)}), {"RxD: 70 05 EC 0C 00 00 31 "}},
      {"CutShort", {0x70, 0x0C, 0xEC, 0x0C}, false, 0, zeros16, {}},
      {"LengthMissing", {0x70}, false, 0, zeros16, {}},
      {"Nothing", {}, false, 0, zeros16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapter a;
    a.port.Arrive(c.line);
    std::vector<uint8_t> out(4096, 0xEE);
    // Starting from a value no row expects shows that the length is set on failure too.
    uint8_t length = 0xEE;
    EXPECT_EQ(a.adapter.ReadCanFrame(out.data(), length, 500), c.ok);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), c.out16);
    EXPECT_EQ(a.LinesWith("RxD"), c.log);
    EXPECT_EQ(a.port.largest_read_request, 1u);
  }
}

// The first byte waits as long as the caller says, every later byte 100 ms,
// each read with its own limit.
TEST(AdapterLinkReadCanFrame, EachByteHasItsOwnTimeLimit) {
  struct Case {
    uint32_t first_limit;
    uint32_t first_delay;
    uint32_t gap;  // between the first and the remaining bytes
    bool ok;
  };
  // A byte that arrives exactly at its limit still counts: 500 of 500 ms passes and 501 fails, a
  // gap of 100 passes and 101 fails. The last row shows that a short first limit is not raised to
  // 100.
  const Case cases[] = {
      {500, 500, 0, true}, {500, 501, 0, false}, {1000, 999, 100, true},
      {1000, 0, 100, true}, {1000, 0, 101, false}, {50, 60, 0, false},
  };
  const Bytes frame = ReceivedFrame(0x763, {1, 2, 3, 4, 5, 6, 7, 8});
  for (const Case& c : cases) {
    FakeAdapter a;
    a.port.Arrive({frame[0]}, c.first_delay);
    a.port.Arrive(Bytes(frame.begin() + 1, frame.end()), c.first_delay + c.gap);
    uint8_t out[4096];
    uint8_t length = 0;
    const uint32_t start = a.clock.TickMs();
    EXPECT_EQ(a.adapter.ReadCanFrame(out, length, c.first_limit), c.ok) << c.first_limit << "/" << c.first_delay << "/" << c.gap;
    const std::vector<uint32_t>& limits = a.port.read_limits;
    // When the first byte misses its limit, the call must end at that moment after one read,
    // without spending 100 ms on a second.
    if (c.first_delay > c.first_limit) {
      EXPECT_EQ(a.Elapsed(start), c.first_limit);
      ASSERT_EQ(limits.size(), 1u);
    } else {
      ASSERT_GE(limits.size(), 2u);
      EXPECT_EQ(std::vector<uint32_t>(limits.begin() + 1, limits.end()),
                std::vector<uint32_t>(limits.size() - 1, 100u));
    }
    EXPECT_EQ(limits[0], c.first_limit);
    EXPECT_TRUE(a.port.applied_timeouts.empty());
    if (c.ok) {
      // One read per byte: command, length and twelve payload bytes.
      EXPECT_EQ(a.port.read_calls, 14u);
    }
  }
}

TEST(AdapterLinkReadCanFrame, FailingFirstReadFailsTheRead) {
  FakeAdapter a;
  const Bytes frame = ReceivedFrame(0x763, {});
  a.port.Arrive(frame);
  a.port.FailStep(PortStep::Read, 5, 1);
  uint8_t out[4096];
  // Set to a nonzero value so that the reset to 0 on failure can be seen.
  uint8_t length = 9;
  EXPECT_FALSE(a.adapter.ReadCanFrame(out, length, 500));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(a.port.read_calls, 1u);
  EXPECT_EQ(a.port.pending_bytes(), frame.size());  // nothing taken from the line
  EXPECT_FALSE(a.adapter.LastReadBroken());
}

}  // namespace
}  // namespace quelbrix::testing
