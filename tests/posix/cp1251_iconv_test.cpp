// The code page against a table that is not ours: the C library's CP1251
// (iconv), every byte both ways.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/cp1251.h"

namespace quelbrix {
namespace {

std::string Hex(int byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

TEST(Cp1251, EveryByteAsTheCLibraryReadsIt) {
  const iconv_t to_utf8 = iconv_open("UTF-8", "CP1251");
  ASSERT_NE(to_utf8, reinterpret_cast<iconv_t>(-1)) << "the C library has no CP1251";
  std::vector<int> undefined;
  for (int b = 0x00; b <= 0xFF; ++b) {
    iconv(to_utf8, nullptr, nullptr, nullptr, nullptr);  // a fresh start for each byte
    char in = static_cast<char>(b);
    char out[8];
    char* in_at = &in;
    char* out_at = out;
    size_t in_left = 1, out_left = sizeof out;
    if (iconv(to_utf8, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
      EXPECT_EQ(errno, EILSEQ) << Hex(b);
      undefined.push_back(b);
      continue;
    }
    const std::string byte(1, in);
    const std::string utf8(out, out_at);
    EXPECT_EQ(Cp1251ToUtf8(byte), utf8) << Hex(b);
    EXPECT_EQ(Utf8ToCp1251(utf8), byte) << Hex(b);
  }
  iconv_close(to_utf8);

  // The one byte the code page leaves without a character (the C library
  // refuses it) reads as U+FFFD, which in turn has no CP1251 form.
  EXPECT_EQ(undefined, std::vector<int>{0x98});
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToCp1251("\xEF\xBF\xBD"), "?");
}

}  // namespace
}  // namespace quelbrix
