// The meter's KWP2000 answers on their own.
#include <gtest/gtest.h>

#include <cctype>

#include "kwp_server.h"
#include "test_profiles.h"

namespace quelbrix::sim {
namespace {

using testing_support::MustLoad;
using testing_support::MustParse;

const char* const kProfile = R"({
  "sessions": ["0x81", "0xC0"],
  "identification": {"text": "12ABC-XYZ"},
  "identifiers": {
    "0x01": {"data": "11 22"},
    "0x08": {"data": ""},
    "0x09": {"data": "09"},
    "0x20": {"data": "20 20"},
    "0x21": {"data": "21"},
    "0xFF": {"data": "FF"},
    "0x00": {"data": "00"}
  },
  "overrides": [{"request": "31 20", "reply": "71 20"}]
})";

TEST(SimKwpServer, RequestsAndReplies) {
  const Profile profile = MustParse(kProfile);
  const KwpServer server(profile);
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x10, 0xC0}, {0x50, 0xC0}},
      {{0x10, 0x81}, {0x50, 0x81}},
      {{0x10, 0x85}, {0x7F, 0x10, 0x12}},  // session the profile does not offer
      {{0x10}, {0x7F, 0x10, 0x12}},
      {{0x10, 0xC0, 0x00}, {0x7F, 0x10, 0x12}},
      {{0x21, 0x01}, {0x61, 0x01, 0x11, 0x22}},
      {{0x21, 0x08}, {0x61, 0x08}},
      {{0x21, 0x83}, {0x61, 0x83, '1', '2', 'A', 'B', 'C', '-', 'X', 'Y', 'Z'}},
      {{0x21, 0x02}, {0x7F, 0x21, 0x31}},
      {{0x21, 0x81}, {0x7F, 0x21, 0x31}},
      {{0x21}, {0x7F, 0x21, 0x12}},
      {{0x21, 0x01, 0x01}, {0x7F, 0x21, 0x12}},
      {{0x3B, 0x00}, {0x7F, 0x3B, 0x11}},
      {{0x3B, 0xE0}, {0x7F, 0x3B, 0x11}},
      {{0x31, 0x00}, {0x7F, 0x31, 0x11}},
      {{0x31, 0x20}, {0x71, 0x20}},  // the profile's override
      {{0x30, 0x40}, {0x7F, 0x30, 0x11}},
      {{0x1A, 0x80}, {0x7F, 0x1A, 0x11}},
      {{0x3E}, {0x7F, 0x3E, 0x11}},
  };
  for (const Case& c : cases) EXPECT_EQ(server.Answer(c.request), c.reply) << HexBytes(c.request);
}

TEST(SimKwpServer, SupportMapsFlagEachListedIdentifierInItsBlock) {
  const Profile profile = MustParse(kProfile);
  const KwpServer server(profile);
  struct Case {
    uint8_t block;
    std::array<uint8_t, 4> map;
  };
  const Case cases[] = {
      // 0x01 first bit, 0x08 last of byte 0, 0x09 first of byte 1, 0x20 the very last.
      {0x00, {0x81, 0x80, 0x00, 0x01}},
      {0x20, {0x80, 0x00, 0x00, 0x00}},  // 0x21; 0x20 itself belongs to the block before
      {0x40, {0x00, 0x00, 0x00, 0x00}},
      {0x60, {0x00, 0x00, 0x00, 0x00}},
      {0x80, {0x20, 0x00, 0x00, 0x00}},  // 0x83
      {0xA0, {0x00, 0x00, 0x00, 0x00}},
      {0xC0, {0x00, 0x00, 0x00, 0x00}},
      {0xE0, {0x00, 0x00, 0x00, 0x03}},  // 0xFF and, in the last bit, 0x00
  };
  for (const Case& c : cases) {
    const Bytes expected{0x61, c.block, c.map[0], c.map[1], c.map[2], c.map[3]};
    EXPECT_EQ(server.Answer({0x21, c.block}), expected) << HexByte(c.block);
  }
}

TEST(SimKwpServer, MapIdentifiersAreFlaggedOnlyWhenListed) {
  const Profile profile = MustParse(R"({"identifiers": {"0x1F": {"data": "01"}, "0xE1": {"data": "02"}}})");
  const KwpServer server(profile);
  EXPECT_EQ(server.SupportMap(0x00), (std::array<uint8_t, 4>{0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(server.SupportMap(0xE0), (std::array<uint8_t, 4>{0x80, 0x00, 0x00, 0x00}));
}

TEST(SimKwpServer, EmptyMapsCanBeRefused) {
  const Profile answering = MustParse(R"({"identifiers": {"0x01": {"data": "01"}}})");
  const Profile refusing =
      MustParse(R"({"answer_empty_maps": false, "identifiers": {"0x01": {"data": "01"}}})");
  EXPECT_EQ(KwpServer(answering).Answer({0x21, 0x40}), (Bytes{0x61, 0x40, 0, 0, 0, 0}));
  EXPECT_EQ(KwpServer(refusing).Answer({0x21, 0x40}), (Bytes{0x7F, 0x21, 0x31}));
  EXPECT_EQ(KwpServer(refusing).Answer({0x21, 0x00}), (Bytes{0x61, 0x00, 0x80, 0, 0, 0}));
}

// What the host's scan relies on in the shipped default profile.
TEST(SimKwpServer, DefaultProfileServesTheHostsScan) {
  const Profile profile = MustLoad("default.json");
  const KwpServer server(profile);
  EXPECT_EQ(server.Answer({0x10, 0xC0}), (Bytes{0x50, 0xC0}));
  EXPECT_EQ(server.Answer({0x10, 0x81}), (Bytes{0x50, 0x81}));

  const Bytes identification = server.Answer({0x21, 0x83});
  ASSERT_GT(identification.size(), 7U) << "must need a segmented reply";
  EXPECT_LE(identification.size(), 2U + 30);
  for (size_t i = 2; i < 7; ++i) EXPECT_TRUE(std::isalnum(identification[i])) << i;

  int blocks_in_use = 0;
  for (unsigned block = 0; block < 0x100; block += 0x20) {
    std::array<uint8_t, 4> map = server.SupportMap(static_cast<uint8_t>(block));
    if (map != std::array<uint8_t, 4>{}) ++blocks_in_use;
    // Every flagged identifier reads positively.
    for (unsigned bit = 0; bit < 32; ++bit) {
      if ((map[bit / 8] & (0x80U >> (bit % 8))) == 0) continue;
      const uint8_t id = static_cast<uint8_t>(block + bit + 1);
      EXPECT_EQ(server.Answer({0x21, id}).at(0), 0x61) << HexByte(id);
    }
  }
  EXPECT_GE(blocks_in_use, 3);
  EXPECT_EQ(server.SupportMap(0x80)[0] & 0xE0, 0xE0) << "0x81-0x83 all present";
  for (uint8_t probe : {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}) {
    EXPECT_EQ(server.Answer({0x3B, probe}).at(0), 0x7F);
    EXPECT_EQ(server.Answer({0x31, probe}).at(0), 0x7F);
    EXPECT_EQ(server.Answer({0x30, probe}).at(0), 0x7F);
  }
}

// The UDS cluster: sessions with their times, tester present, data
// identifiers one or several at a time, the fault memory by status mask;
// KWP2000's local identifiers are no UDS service.
TEST(SimKwpServer, AUdsClusterAnswersByDataIdentifierAndStatusMask) {
  const Profile profile = MustParse(R"({
    "protocol": "UDS", "request_id": "0x7C0", "reply_id": "0x7C8", "sessions": ["0x01", "0x03"],
    "data_identifiers": {"0xF187": {"text": "AB"}, "0xF18C": {"data": "01 02"}},
    "fault_memory": {"status_availability": "0x7F",
                     "codes": [{"code": "0x56789A", "status": "0x2F"}, {"code": "0x014300", "status": "0x08"}]}
  })");
  EXPECT_EQ(profile.request_id, 0x7C0);
  EXPECT_EQ(profile.reply_id, 0x7C8);
  const KwpServer server(profile);
  struct Case {
    Bytes request;
    Bytes reply;
  };
  const Case cases[] = {
      {{0x10, 0x03}, {0x50, 0x03, 0x00, 0x32, 0x01, 0xF4}},
      {{0x10, 0x02}, {0x7F, 0x10, 0x12}},
      {{0x3E, 0x00}, {0x7E, 0x00}},
      {{0x3E, 0x80}, {0x7F, 0x3E, 0x12}},
      {{0x22, 0xF1, 0x87}, {0x62, 0xF1, 0x87, 'A', 'B'}},
      {{0x22, 0xF1, 0x87, 0xF1, 0x8C}, {0x62, 0xF1, 0x87, 'A', 'B', 0xF1, 0x8C, 0x01, 0x02}},
      {{0x22, 0xF1, 0x90}, {0x7F, 0x22, 0x31}},
      {{0x22, 0xF1}, {0x7F, 0x22, 0x12}},
      {{0x19, 0x02, 0xFF}, {0x59, 0x02, 0x7F, 0x56, 0x78, 0x9A, 0x2F, 0x01, 0x43, 0x00, 0x08}},
      {{0x19, 0x02, 0x01}, {0x59, 0x02, 0x7F, 0x56, 0x78, 0x9A, 0x2F}},
      {{0x19, 0x02, 0x40}, {0x59, 0x02, 0x7F}},
      {{0x19, 0x01, 0x08}, {0x59, 0x01, 0x7F, 0x01, 0x00, 0x02}},
      {{0x19, 0x0A}, {0x7F, 0x19, 0x12}},
      {{0x18, 0x02, 0xFF, 0x00}, {0x7F, 0x18, 0x11}},
      {{0x21, 0x01}, {0x7F, 0x21, 0x11}},
      {{0x14, 0xFF, 0xFF, 0xFF}, {0x7F, 0x14, 0x11}},
  };
  for (const Case& c : cases) EXPECT_EQ(server.Answer(c.request), c.reply) << HexBytes(c.request);
}

// Our meter family with a fault memory: 18 gives the count and each code's
// two bytes and status, whatever status and group are asked for.
TEST(SimKwpServer, TheDefaultMeterWithAFaultMemoryReportsItsCodes) {
  const Profile with = MustParse(R"({"fault_memory": {"codes": [{"code": "0x0143", "status": "0x20"}]}})");
  EXPECT_EQ(KwpServer(with).Answer({0x18, 0x02, 0xFF, 0x00}), (Bytes{0x58, 0x01, 0x01, 0x43, 0x20}));
  EXPECT_EQ(KwpServer(with).Answer({0x18, 0x00, 0xFF, 0x00}), (Bytes{0x58, 0x01, 0x01, 0x43, 0x20}));
  EXPECT_EQ(KwpServer(with).Answer({0x19, 0x02, 0xFF}), (Bytes{0x7F, 0x19, 0x11}));
  const Profile without = MustParse("{}");
  EXPECT_EQ(KwpServer(without).Answer({0x18, 0x02, 0xFF, 0x00}), (Bytes{0x7F, 0x18, 0x11}));
  EXPECT_EQ(KwpServer(without).Answer({0x22, 0xF1, 0x90}), (Bytes{0x7F, 0x22, 0x11}));
}

}  // namespace
}  // namespace quelbrix::sim
