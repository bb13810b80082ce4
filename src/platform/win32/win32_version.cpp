// FileVersion from the executable's version resource.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/os.h"

namespace quelbrix {

std::string FileVersion() {
  try {
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0) return std::string();
    path[n] = '\0';
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return std::string();
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path, 0, size, data.data())) return std::string();
    void* translation = nullptr;
    UINT translation_len = 0;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &translation, &translation_len) ||
        translation_len < sizeof(DWORD)) {
      return std::string();
    }
    DWORD first = 0;
    memcpy(&first, translation, sizeof first);
    char sub_block[128];
    snprintf(sub_block, sizeof sub_block, "%s%.4x%.4x\\%s%s", "\\StringFileInfo\\",
             static_cast<unsigned>(first & 0xFFFF), static_cast<unsigned>(first >> 16), "FileVersion",
             "");
    void* value = nullptr;
    UINT value_len = 0;
    if (!VerQueryValueA(data.data(), sub_block, &value, &value_len) || value == nullptr) {
      return std::string();
    }
    std::string text(static_cast<const char*>(value));
    if (text.size() > 255) text.resize(255);
    return text;
  } catch (...) {
    return std::string();  // reading the version never fails the caller
  }
}

}  // namespace quelbrix
