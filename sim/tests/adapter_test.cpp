// Adapter framing, identifier encoding, bit timing and acceptance filter.
#include <gtest/gtest.h>

#include "adapter_frame.h"
#include "adapter_settings.h"
#include "can_frame.h"

namespace quelbrix::sim {
namespace {

Bytes HostFilterBlock() {
  Bytes block{0xEC, 0x0C, 0x00, 0x00};
  for (int i = 0; i < 5; ++i) block.insert(block.end(), {0xFF, 0x1F, 0xFF, 0xFF});
  block.insert(block.end(), {0xFF, 0x1C, 0x00, 0x00, 0xFF, 0x1F, 0xFF, 0xFF});
  return block;
}

std::vector<AdapterFrame> HostInit() {
  return {{0x5F, {}}, {0x52, {}}, {0x55, {0x81, 0xFE, 0x03}}, {0x53, HostFilterBlock()}, {0x52, {}},
          {0x60, {0xE8, 0x0C, 0, 0, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}}};
}

TEST(SimAdapterFrame, ReadsFramesWhateverTheChunking) {
  Bytes stream;
  for (const AdapterFrame& frame : HostInit()) {
    Bytes encoded = Encode(frame);
    stream.insert(stream.end(), encoded.begin(), encoded.end());
  }
  ASSERT_EQ(stream.size(), 2U + 2 + 5 + 34 + 2 + 14);
  for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    AdapterFrameReader reader;
    std::vector<AdapterFrame> frames;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      for (size_t i = at; i < std::min(stream.size(), at + chunk); ++i) {
        if (auto frame = reader.Push(stream[i])) frames.push_back(*frame);
      }
    }
    EXPECT_EQ(frames, HostInit()) << "chunk " << chunk;
    EXPECT_EQ(reader.Pending(), 0U);
  }
}

TEST(SimAdapterFrame, TrustsTheLengthByteAndNeverResynchronises) {
  // A stray AA swallows the next frame as its payload: framing is kept,
  // nothing is skipped or reordered.
  const Bytes stream{0xAA, 0x02, 0x5F, 0x00, 0x52, 0x00};
  AdapterFrameReader reader;
  std::vector<AdapterFrame> frames;
  for (uint8_t byte : stream) {
    if (auto frame = reader.Push(byte)) frames.push_back(*frame);
  }
  const std::vector<AdapterFrame> expected{{0xAA, {0x5F, 0x00}}, {0x52, {}}};
  EXPECT_EQ(frames, expected);
}

TEST(SimIdentifierEncoding, Table) {
  struct Case {
    uint16_t id;
    std::array<uint8_t, 4> encoded;
  };
  const Case cases[] = {
      {0x743, {0xE8, 0x0C, 0, 0}}, {0x763, {0xEC, 0x0C, 0, 0}}, {0x000, {0x00, 0x00, 0, 0}},
      {0x7FF, {0xFF, 0x1C, 0, 0}}, {0x5A1, {0xB4, 0x04, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeId(c.id), c.encoded) << std::hex << c.id;
    EXPECT_EQ(DecodeId(c.encoded[0], c.encoded[1]), c.id) << std::hex << c.id;
  }
  // Bits outside the identifier field of E1 do not change it.
  EXPECT_EQ(DecodeId(0xEC, 0x0F), 0x763);
  EXPECT_EQ(DecodeId(0xEC, 0xEC), 0x763);
}

TEST(SimBitTiming, Table) {
  struct Case {
    Bytes payload;
    const char* description;
  };
  const Case cases[] = {
      {{0x81, 0xFE, 0x03}, "bitrate=500000 sample=80% sjw=15%"},
      {{0x00, 0xFA, 0x07}, "bitrate=1000000 sample=60% sjw=5%"},
      {{0x47, 0xFB, 0x06}, "bitrate=125000 sample=65% sjw=10%"},
      {{0xC3, 0xFC, 0x05}, "bitrate=250000 sample=70% sjw=20%"},
      {{0x3F, 0xFD, 0x04}, "bitrate=15625 sample=75% sjw=5%"},
      {{0x81, 0xFF, 0x02}, "bitrate=500000 sample=85% sjw=15%"},
      {{0x81, 0xFE, 0x02}, "bitrate=500000 sample=? sjw=15%"},
  };
  for (const Case& c : cases) {
    auto timing = DecodeBitTiming(c.payload);
    ASSERT_TRUE(timing.has_value());
    EXPECT_EQ(Describe(*timing), c.description);
  }
  EXPECT_FALSE(DecodeBitTiming(Bytes{0x81, 0xFE}).has_value());
  EXPECT_FALSE(DecodeBitTiming(Bytes{0x81, 0xFE, 0x03, 0x00}).has_value());
}

TEST(SimAcceptanceFilter, HostBlockPassesOnlyTheMetersReplies) {
  auto filter = DecodeFilter(HostFilterBlock());
  ASSERT_TRUE(filter.has_value());
  EXPECT_EQ(Describe(*filter), "code=763 mask=7FF");
  EXPECT_TRUE(filter->Accepts(0x763));
  for (uint16_t id : {0x743, 0x762, 0x767, 0x5A0, 0x000, 0x7FF}) EXPECT_FALSE(filter->Accepts(id)) << std::hex << id;
  EXPECT_FALSE(DecodeFilter(Bytes(31, 0xFF)).has_value());
}

TEST(SimAcceptanceFilter, MaskBitsSetMustMatch) {
  const AcceptanceFilter group{0x700, 0x700};  // any identifier 0x700-0x7FF
  EXPECT_TRUE(group.Accepts(0x700));
  EXPECT_TRUE(group.Accepts(0x7FF));
  EXPECT_FALSE(group.Accepts(0x6FF));
  EXPECT_FALSE(group.Accepts(0x300));
  const AcceptanceFilter open{0x763, 0x000};
  for (uint16_t id : {0x000, 0x5A0, 0x763, 0x7FF}) EXPECT_TRUE(open.Accepts(id));
}

TEST(SimCanFrame, BitCountIncludesStuffing) {
  const CanFrame zeros{0x000, {}};
  const CanFrame alternating{0x555, {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
  const CanFrame request{0x743, {0x02, 0x10, 0xC0, 0, 0, 0, 0, 0}};
  for (const CanFrame& frame : {zeros, alternating, request}) {
    EXPECT_GE(CanFrameBits(frame), 111);
    EXPECT_LE(CanFrameBits(frame), 135);
  }
  // 64 zero data bits alone force a stuff bit after every fifth one.
  EXPECT_GE(CanFrameBits(zeros) - CanFrameBits(alternating), 12);
  EXPECT_EQ(CanFrameDuration(request, 500'000), Micros(2 * CanFrameBits(request)));
}

}  // namespace
}  // namespace quelbrix::sim
