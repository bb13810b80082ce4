#include "adapters/elm327/elm327_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/elm327/elm327_reply_reader.h"
#include "base/error_kind.h"

namespace quelbrix {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kRequest2181 = {0x21, 0x81};

// One answer to 21 81 read by a reader that has seen nothing yet.
ElmAnswer Fresh(std::string_view text, std::string_view echo = "21811", const Bytes& request = kRequest2181) {
  ElmReplyReader reader;
  return ParseElmAnswer(text, echo, request, reader);
}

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
  std::vector<Bytes> messages;
  int32_t error_kind;
  bool no_data;
  bool broken;
  int passed = 0;
};

// Answers as the interface sends them with ATE0 ATL0 ATS0 ATH1 ATCAF1, to the
// request line "21811" (the echo of a clone that keeps echo on included).
TEST(Elm327Answer, AnswerTextsGiveTheirImagesAndOutcomes) {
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
       "763100F61834B4F4D42\r7632149313233343536\r763223738AAAAAAAAAA\r\r>",
       {id83},
       ekNone,
       false,
       false},
      {"another identifier is not the meter", "7E80641000000000000\r\r>", {}, ekNone, false, false, 1},
      {"flow control frame is no reply", "7633000000000000000\r\r>", {}, ekNone, false, false, 1},
      // A clone that lets every frame of a busy bus through, and a line
      // that lost its end: only the meter's frame is its reply.
      {"other senders and a fragment around the reply",
       "245 00\r247 06 00 20 02 83 00\r0AA 1A 6F 1A 6F\rC4 \r245\r7630361810F\r\r>",
       {Image({0x61, 0x81, 0x0F})},
       ekNone,
       false,
       false,
       4},  // 245 alone: a length line to come, which the meter's first frame ends
      // A line whose length does not fit its PCI is noise: a single frame
      // short of its length, one of 7 bytes (neither padded nor exact), a
      // first frame short of 8, digits that are no whole bytes.
      {"single frame short of its length", "7630661810102\r\r>", {}, ekNone, false, false, 1},
      {"single frame neither padded nor exact", "76302618101020304\r\r>", {}, ekNone, false, false, 1},
      {"first frame short of 8 bytes", "763100F618341\r\r>", {}, ekNone, false, false, 1},
      {"half a byte", "7630361810\r\r>", {}, ekNone, false, false, 1},
      {"a line that lost its head and its identifier", "61025A2E000000\r763025\r\r>", {}, ekNone, false, false, 2},
      {"consecutive frame short of what is left, not the last",
       "763101461834B4F4D42\r76321493132\r\r>",
       {},
       ekNone,
       false,
       false,
       1},
      {"consecutive frame out of sequence", "763100F61834B4F4D42\r7632249313233343536\r\r>", {}, ekNone, false, true},
      {"consecutive frame without first frame", "76321493132333435\r\r>", {}, ekNone, false, false, 1},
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
      {"last consecutive frame exact, unpadded",
       "763100F61834B4F4D42\r7632149313233343536\r763223738\r\r>",
       {id83},
       ekNone,
       false,
       false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ElmAnswer answer = Fresh(c.text);
    EXPECT_EQ(answer.messages, c.messages);
    EXPECT_EQ(answer.error_kind, c.error_kind);
    EXPECT_EQ(answer.no_data, c.no_data);
    EXPECT_EQ(answer.broken, c.broken);
    EXPECT_EQ(answer.passed, c.passed);
  }
}

TEST(Elm327Answer, RefusalAndPromptAreSeen) {
  const ElmAnswer refused = Fresh("?\r\r>");
  EXPECT_TRUE(refused.refused);
  EXPECT_TRUE(refused.prompt);
  EXPECT_FALSE(Fresh("7630261810000000000\r").prompt);
}

// The longest reply a first frame can announce: 4095 payload bytes, 586
// frames, the sequence number wrapping many times.
TEST(Elm327Answer, LongestReplyIsReassembledAcrossSequenceWraps) {
  static const char kHex[] = "0123456789ABCDEF";
  auto hex = [](uint8_t b) { return std::string{kHex[b >> 4], kHex[b & 0x0F]}; };
  Bytes payload(4095);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  std::string text = "7631FFF";
  for (size_t i = 0; i < 6; ++i) text += hex(payload[i]);
  text += '\r';
  size_t at = 6;
  for (uint8_t sn = 1; at < payload.size(); sn = static_cast<uint8_t>((sn + 1) & 0x0F)) {
    text += "7632" + std::string{kHex[sn]};
    for (int k = 0; k < 7; ++k) text += at < payload.size() ? hex(payload[at++]) : "AA";
    text += '\r';
  }
  text += "\r>";
  const ElmAnswer answer = Fresh(text, "");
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
  // Without the command to compare, the same digits are a line of hex.
  const ElmLine hex = ClassifyElmLine("21 8 11", "");
  EXPECT_EQ(hex.kind, ElmLine::Kind::Hex);
  EXPECT_EQ(hex.digits, "21811");
  const ElmLine segment = ClassifyElmLine("1: 05 06 0a", "");
  EXPECT_EQ(segment.kind, ElmLine::Kind::Segment);
  EXPECT_EQ(segment.index, 1);
  EXPECT_EQ(segment.digits, "05060A");
  EXPECT_EQ(ClassifyElmLine("ELM327 v1.5", "ATI").kind, ElmLine::Kind::Other);
  EXPECT_EQ(ClassifyElmLine("   ", "ATI").kind, ElmLine::Kind::Empty);
}

// What an interface without headers shows is read only inside the answer to
// a request, and only once a reply in that form answered the request it
// came to; after a header line of the meter's no bare line is a reply. Each
// case is a sequence of answers read by one reader.
TEST(Elm327Answer, BareLinesAreRepliesOnlyOnceTheyAnsweredARequest) {
  struct Step {
    const char* text;
    Bytes request;  // empty: the interface monitors
    std::vector<Bytes> messages;
  };
  struct Case {
    const char* name;
    bool whole_frames;
    std::vector<Step> steps;
  };
  const Bytes r10c0 = {0x10, 0xC0};
  const Bytes r2102 = {0x21, 0x02};
  const Case cases[] = {
      {"a clone that ignores ATH1",
       false,
       {{"50C0\r\r>", r10c0, {Image({0x50, 0xC0})}},
        {"61025A2E\r\r>", r2102, {Image({0x61, 0x02, 0x5A, 0x2E})}},
        // A late reply in an answer is read once the form is decided.
        {"61810F\r61025A2E\r\r>", r2102, {Image({0x61, 0x81, 0x0F}), Image({0x61, 0x02, 0x5A, 0x2E})}}}},
      {"a segmented reply decides it too",
       false,
       {{"00F\r0:61834B4F4D42\r1:49313233343536\r2:3738\r\r>",
         {0x21, 0x83},
         {Image({0x61, 0x83, 'K', 'O', 'M', 'B', 'I', '1', '2', '3', '4', '5', '6', '7', '8'})}}}},
      {"a line that answers nothing decides nothing",
       false,
       {{"C4\r7F2131\r\r>", r10c0, {}}, {"50C0\r\r>", r10c0, {Image({0x50, 0xC0})}}}},
      {"monitoring lines are never read without headers",
       false,
       {{"50C0\r\r>", r10c0, {Image({0x50, 0xC0})}},
        {"00\r06 00 20 02 83 00\r1A 6F 1A 6F\r7F 21 31\r61025A2E\r", {}, {}}}},
      {"after a header line of the meter's a bare line is noise",
       false,
       {{"76302 50 C0\r\r>", r10c0, {Image({0x50, 0xC0})}},
        {"61025A2E000000\r\r>", r2102, {}},
        {"7630461025A2E000000\r\r>", r2102, {Image({0x61, 0x02, 0x5A, 0x2E})}}}},
      {"a header line of the meter's ends the headerless form",
       false,
       {{"50C0\r\r>", r10c0, {Image({0x50, 0xC0})}},
        {"7630461025A2E000000\r\r>", r2102, {Image({0x61, 0x02, 0x5A, 0x2E})}},
        {"61025A2E\r\r>", r2102, {}}}},
      {"formatting off: whole frames without headers",
       true,
       {{"0250C00000000000\r\r>", r10c0, {Image({0x50, 0xC0})}},
        {"0461025A2E\r\r>", r2102, {Image({0x61, 0x02, 0x5A, 0x2E})}},
        {"0261025A2E\r\r>", r2102, {}}}},  // 5 bytes for a length of 2: neither padded nor exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElmReplyReader reader(0x763, c.whole_frames);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const ElmAnswer answer = ParseElmAnswer(c.steps[i].text, "", c.steps[i].request, reader);
      EXPECT_EQ(answer.messages, c.steps[i].messages);
    }
  }
}

// The frame log gets the meter's frames as they were read: with headers,
// and without them when they come whole (formatting off), but never a
// frame of a message that came to nothing.
TEST(Elm327Answer, FramesForTheFrameLogAreTheMetersOnly) {
  ElmReplyReader headers;
  ParseElmAnswer("245 00\r763 03 61 81 0F\r", "", kRequest2181, headers);
  std::vector<ElmFrame> frames = headers.TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 0x763u);
  EXPECT_EQ(Bytes(frames[0].data, frames[0].data + frames[0].size), Bytes({0x03, 0x61, 0x81, 0x0F}));

  ElmReplyReader whole(0x763, true);
  ParseElmAnswer("037F3131\r", "", kRequest2181, whole);  // answers another request: no reply, no frame
  EXPECT_TRUE(whole.TakeFrames().empty());
  const Bytes r2183 = {0x21, 0x83};
  ParseElmAnswer("101461834B4F4D42\r2149313233343536\r22373839303132AA\r\r>", "", r2183, whole);
  EXPECT_EQ(whole.TakeFrames().size(), 3u);
  EXPECT_EQ(whole.form(), ElmReplyReader::Form::Headerless);
}

TEST(Elm327Answer, TrafficTextShowsControlCharacters) {
  EXPECT_EQ(VisibleElmText("ATZ\r"), "ATZ<CR>");
  // CR, LF and BEL are shown by name, other control characters as two hex digits. The last '>' is
  // the prompt itself, printed unchanged after "<01>".
  EXPECT_EQ(VisibleElmText(std::string("OK\r\n\a\x01>", 7)), "OK<CR><LF><BEL><01>>");
}

}  // namespace
}  // namespace quelbrix
