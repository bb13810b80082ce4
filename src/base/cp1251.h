// Windows code page 1251: the system's texts are single bytes in it, in the
// scan block and in the log; screens and the source speak UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quelbrix {

// Characters without a CP1251 form become '?'.
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);

}  // namespace quelbrix
