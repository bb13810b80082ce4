// Text between the program (UTF-8 throughout) and the W functions of the
// Windows API (UTF-16): paths, arguments, messages.
#pragma once

#include <string>
#include <string_view>

namespace quelbrix {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring Utf16(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8(std::wstring_view utf16);

// UTF-16 to a Windows code page (1251 for the log); characters it lacks
// become '?'.
std::string ToCodePage(std::wstring_view utf16, unsigned code_page);

// The running program's full path, UTF-8; empty when the system gives none.
std::string ExecutablePath();

}  // namespace quelbrix
