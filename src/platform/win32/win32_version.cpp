// FileVersion from the executable's version resource, read with the W
// functions: the program's folder may hold any character.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "platform/win32/win32_text.h"

namespace quelbrix {

std::string FileVersion() {
  try {
    const std::wstring path = Utf16(ExecutablePath());
    if (path.empty()) return std::string();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::string();
    void* translation = nullptr;
    UINT translation_len = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &translation, &translation_len) ||
        translation_len < sizeof(DWORD)) {
      return std::string();
    }
    DWORD first = 0;
    memcpy(&first, translation, sizeof first);
    wchar_t sub_block[64];
    swprintf(sub_block, sizeof sub_block / sizeof sub_block[0], L"\\StringFileInfo\\%04x%04x\\FileVersion",
             static_cast<unsigned>(first & 0xFFFF), static_cast<unsigned>(first >> 16));
    void* value = nullptr;
    UINT value_len = 0;  // characters, with the terminating zero
    if (!VerQueryValueW(data.data(), sub_block, &value, &value_len) || value == nullptr) {
      return std::string();
    }
    std::string text = Utf8(static_cast<const wchar_t*>(value));
    if (text.size() > 255) text.resize(255);
    return text;
  } catch (...) {
    return std::string();  // reading the version never fails the caller
  }
}

}  // namespace quelbrix
