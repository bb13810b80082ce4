/*
 * Converts text by calling the system converter twice, first with no buffer to get the length,
 * then to fill a string of exactly that size.
 */
#include "platform/win32/win32_text.h"

#include <windows.h>

namespace quelbrix {

std::wstring Utf16(std::string_view utf8) {
  // The converter treats a zero length as an error, so empty input returns here.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // An explicit input length keeps a terminating zero out of the count.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring text(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), n);
  return text;
}

std::string ToCodePage(std::wstring_view utf16, unsigned code_page) {
  if (utf16.empty()) return std::string();
  const int size = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(code_page, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, utf16.data(), size, text.data(), n, nullptr, nullptr);
  return text;
}

std::string Utf8(std::wstring_view utf16) { return ToCodePage(utf16, CP_UTF8); }

}  // namespace quelbrix
