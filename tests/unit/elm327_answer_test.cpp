/*
 * Feeds canned ELM327 text to the answer parser and the smaller pieces it is used alongside: the
 * line splitter, the line classifier, the reader of frames without headers and the formatter for
 * traffic text. The large table runs whole answers through the parser and compares the messages
 * with the four separate outcomes, error, no data, broken and, in its own test, refusal. The later
 * tests take the pieces singly, with input at the edges: a maximum length reply, a line split over
 * two pushes, an echo that looks like a frame.
 */
#include "adapters/elm327/elm327_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error_kind.h"

namespace quelbrix {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a message as the parser returns it: the identifier 0x763 as four bytes, high byte first,
// then the payload. Image({0x61, 0x81}) is 00 00 07 63 61 81. Frame length bytes and padding do
// not belong in it.
std::vector<uint8_t> Image(std::initializer_list<uint8_t> payload) {
  Bytes image = {0x00, 0x00, 0x07, 0x63};
  for (uint8_t b : payload) image.push_back(b);
  return image;
}

struct AnswerCase {
  const char* name;
  const char* text;
  // In order of arrival. A "pending" reply is kept as a message of its own ahead of the final one.
  std::vector<Bytes> messages;
  int32_t error_kind;
  // Separate from error_kind: NO DATA sets this and leaves ekNone.
  bool no_data;
  // Set when a reply that has begun continues with the wrong sequence number. A consecutive frame
  // with no first frame before it is dropped without setting it.
  bool broken;
};

// Answers as the interface sends them with ATE0 ATL0 ATS0 ATH1 ATCAF1, to the
// request line "21811" (the echo of a clone that keeps echo on included).
TEST(Elm327Answer, AnswerTextsGiveTheirImagesAndOutcomes) {
  // The length 00F in the first frame announces 15 bytes: six come from that frame, six from frame
  // 21 and three from frame 22. The AA bytes after them lie beyond the length and are cut.
  const Bytes id83 = Image({0x61, 0x83, 'K', 'O', 'M', 'B', 'I', '1', '2', '3', '4', '5', '6', '7', '8'});
  const std::vector<AnswerCase> cases = {
      {"single frame", "7630661810102030405\r\r>", {Image({0x61, 0x81, 0x01, 0x02, 0x03, 0x04})}, ekNone, false, false},
      {"padding after the length is not payload",
       "763036181AA55555555\r\r>",
       {Image({0x61, 0x81, 0xAA})},
       ekNone,
       false,
       false},
      {"spaces and lower case of a clone",
       "763 06 61 81 0a 0b 0c 0d\r\r>",
       {Image({0x61, 0x81, 0x0A, 0x0B, 0x0C, 0x0D})},
       ekNone,
       false,
       false},
      {"echo and LF of a clone", "21811\r\n7630361810F\r\n\r\n>", {Image({0x61, 0x81, 0x0F})}, ekNone, false, false},
      {"negative reply", "763037F2111\r\r>", {Image({0x7F, 0x21, 0x11})}, ekNone, false, false},
      {"pending, then the reply",
       "763037F2178\r7630261810000000000\r\r>",
       {Image({0x7F, 0x21, 0x78}), Image({0x61, 0x81})},
       ekNone,
       false,
       false},
      {"segmented reply of 15 bytes",
       "763100F61834B4F4D42\r76321493132333435\r76322363738AAAAAAAA\r\r>",
       {id83},
       ekNone,
       false,
       false},
      {"another identifier is not the meter", "7E80641000000000000\r\r>", {}, ekNone, false, false},
      {"flow control frame is no reply", "7633000000000000000\r\r>", {}, ekNone, false, false},
      {"consecutive frame out of sequence", "763100F61834B4F4D42\r76322493132333435\r\r>", {}, ekNone, false, true},
      {"consecutive frame without first frame", "76321493132333435\r\r>", {}, ekNone, false, false},
      {"prompt ends the answer", "763100F61834B4F4D42\r>7632149313233343\r", {}, ekNone, false, false},
      {"NO DATA", "NO DATA\r\r>", {}, ekNone, true, false},
      {"CAN ERROR", "CAN ERROR\r\r>", {}, ekElmCanError, false, false},
      {"BUS ERROR", "BUS ERROR\r\r>", {}, ekElmCanError, false, false},
      {"BUS BUSY", "BUS BUSY\r\r>", {}, ekElmCanError, false, false},
      {"FB ERROR", "FB ERROR\r\r>", {}, ekElmCanError, false, false},
      {"BUFFER FULL", "7631FF061834B4F4D42\rBUFFER FULL\r\r>", {}, ekElmBufferFull, false, false},
      {"BUS INIT error", "BUS INIT: ...ERROR\r\r>", {}, ekElmNoProtocol, false, false},
      {"UNABLE TO CONNECT", "SEARCHING...\rUNABLE TO CONNECT\r\r>", {}, ekElmNoProtocol, false, false},
      {"STOPPED", "STOPPED\r\r>", {}, ekElmStopped, false, false},
      {"RX ERROR after a frame", "76306618101 <RX ERROR\r\r>", {}, ekElmDataError, false, false},
      {"DATA ERROR", "DATA ERROR\r\r>", {}, ekElmDataError, false, false},
      {"<DATA ERROR", "7630661810102030405<DATA ERROR\r\r>", {}, ekElmDataError, false, false},
      {"ERR94", "ERR94\r\r>", {}, ekElmInternal, false, false},
      {"LV RESET", "LV RESET\r\r>", {}, ekElmInternal, false, false},
      {"garbage is nothing", "\x7F\x13zz 12\r\r>", {}, ekNone, false, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The request is passed so that its echo can be told from a frame, and 0x763 so that replies
    // of other identifiers are left out.
    const ElmAnswer answer = ParseElmAnswer(c.text, "21811", 0x763);
    EXPECT_EQ(answer.messages, c.messages);
    EXPECT_EQ(answer.error_kind, c.error_kind);
    EXPECT_EQ(answer.no_data, c.no_data);
    EXPECT_EQ(answer.broken, c.broken);
  }
}

TEST(Elm327Answer, RefusalAndPromptAreSeen) {
  const ElmAnswer refused = ParseElmAnswer("?\r\r>", "21811", 0x763);
  EXPECT_TRUE(refused.refused);
  EXPECT_TRUE(refused.prompt);
  // Without the '>' the answer has not ended, even though its frame line is whole.
  EXPECT_FALSE(ParseElmAnswer("7630261810000000000\r", "21811", 0x763).prompt);
}

// The longest reply a first frame can announce: 4095 payload bytes, 586
// frames, the sequence number wrapping many times.
TEST(Elm327Answer, LongestReplyIsReassembledAcrossSequenceWraps) {
  static const char kHex[] = "0123456789ABCDEF";
  auto hex = [](uint8_t b) { return std::string{kHex[b >> 4], kHex[b & 0x0F]}; };
  Bytes payload(4095);
  // The values repeat only after 256 bytes, so a skipped round of 16 sequence numbers (112 bytes)
  // would shift them and show in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  // 763 is the identifier, 1 marks a first frame and FFF is the length, 4095.
  std::string text = "7631FFF";
  for (size_t i = 0; i < 6; ++i) text += hex(payload[i]);
  text += '\r';
  size_t at = 6;
  // Numbering starts at 1 and goes from 15 to 0. After the first six bytes 4089 remain: 584 full
  // frames and one that carries a single byte.
  for (uint8_t sn = 1; at < payload.size(); sn = static_cast<uint8_t>((sn + 1) & 0x0F)) {
    text += "7632" + std::string{kHex[sn]};
    // The last frame is filled up with AA, which must not reach the message.
    for (int k = 0; k < 7; ++k) text += at < payload.size() ? hex(payload[at++]) : "AA";
    text += '\r';
  }
  text += "\r>";
  const ElmAnswer answer = ParseElmAnswer(text, "", 0x763);
  ASSERT_EQ(answer.messages.size(), 1u);
  Bytes expected = {0x00, 0x00, 0x07, 0x63};
  for (uint8_t b : payload) expected.push_back(b);
  EXPECT_EQ(answer.messages[0], expected);
}

TEST(Elm327Answer, LinesAreCutAtCrLfAndPromptWithNulDroppedAndLengthBounded) {
  ElmLineSplitter splitter;
  std::vector<ElmToken> tokens;
  // The length is given because the text holds NUL bytes, at which a plain literal would end.
  const std::string part1 = std::string("OK\r\n\0\0NO DA", 11);
  splitter.Push(reinterpret_cast<const uint8_t*>(part1.data()), part1.size(), tokens);
  // CR and LF together end one line and give no empty token between them.
  ASSERT_EQ(tokens.size(), 1u);  // the partial line waits for its end
  // The prompt has no CR before it, so '>' must both end "NO DATA" and give a token of its own.
  const std::string part2 = "TA>" + std::string(500, '7') + "\r";
  splitter.Push(reinterpret_cast<const uint8_t*>(part2.data()), part2.size(), tokens);
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].text, "OK");
  EXPECT_EQ(tokens[1].text, "NO DATA");
  EXPECT_EQ(tokens[2].kind, ElmToken::Kind::Prompt);
  // The excess of the 500 digits is dropped, not handed on as a further line: the count above
  // stays at four.
  EXPECT_EQ(tokens[3].text.size(), kElmMaxLine);
}

TEST(Elm327Answer, EchoOnlyWhenItIsTheCommandJustSent) {
  EXPECT_EQ(ClassifyElmLine("21811", "21811").kind, ElmLine::Kind::Echo);
  EXPECT_EQ(ClassifyElmLine("ATE0", "ATE0").kind, ElmLine::Kind::Echo);
  // Without the command to compare, the same digits read as a frame of 0x218.
  const ElmLine frame = ClassifyElmLine("21811", "");
  EXPECT_EQ(frame.kind, ElmLine::Kind::Frame);
  // The first three digits are the identifier, and the remaining "11" is one data byte.
  EXPECT_EQ(frame.id, 0x218u);
  EXPECT_EQ(ClassifyElmLine("ELM327 v1.5", "ATI").kind, ElmLine::Kind::Other);
  EXPECT_EQ(ClassifyElmLine("   ", "ATI").kind, ElmLine::Kind::Empty);
  EXPECT_EQ(ClassifyElmLine("76306618101020304050607", "").kind, ElmLine::Kind::Other);  // 10 data bytes
}

// With formatting off and no headers a frame is its data bytes alone: read
// as the given identifier's; anything else is left as it was.
TEST(Elm327Answer, BareFrameIsReadAsTheGivenIdentifiers) {
  struct Case {
    const char* line;
    bool frame;
    Bytes data;
  };
  const Case cases[] = {
      {"0250C00000000000", true, {0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}},
      {"10 1f 61 83 31 32 41 42", true, {0x10, 0x1F, 0x61, 0x83, 0x31, 0x32, 0x41, 0x42}},
      {"0250C0", true, {0x02, 0x50, 0xC0}},
      {"0250C000000000000000", false, {}},  // ten bytes
      {"0250C", false, {}},                 // an odd count of digits
      {"NO DATA", false, {}},
      {"OK", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ElmLine line;
    // Set beforehand so that a rejected line can be seen to keep its kind.
    line.kind = ElmLine::Kind::Other;
    // Spaces and lower case are accepted, as are frames shorter than eight bytes.
    EXPECT_EQ(ParseBareElmFrame(c.line, 0x763, line), c.frame);
    if (!c.frame) {
      EXPECT_EQ(line.kind, ElmLine::Kind::Other);
      continue;
    }
    EXPECT_EQ(line.kind, ElmLine::Kind::Frame);
    EXPECT_EQ(line.id, 0x763u);
    EXPECT_EQ(Bytes(line.data, line.data + line.size), c.data);
  }
}

TEST(Elm327Answer, TrafficTextShowsControlCharacters) {
  EXPECT_EQ(VisibleElmText("ATZ\r"), "ATZ<CR>");
  // CR, LF and BEL are shown by name, other control characters as two hex digits. The last '>' is
  // the prompt itself, printed unchanged after "<01>".
  EXPECT_EQ(VisibleElmText(std::string("OK\r\n\a\x01>", 7)), "OK<CR><LF><BEL><01>>");
}

}  // namespace
}  // namespace quelbrix
