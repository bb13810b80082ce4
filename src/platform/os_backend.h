// What each OS back-end provides to the portable part of os.h (os_text.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelbrix::os_backend {

// Windows: appends `bytes` to the file at `path`, creating it when absent
// (KeepUnwrittenFile's copy). Returns 0 or the OS error code of the step
// that failed.
uint32_t AppendBytes(const std::string& path, std::string_view bytes);

// Creates the file at `path` only when no file of that name exists and
// writes `bytes` into it. Returns 0 or the OS error code of the step that
// failed; `taken` when that was the name being taken. WriteNewFile calls it
// and hands the bytes of a failed write to the unwritten-file sink.
uint32_t CreateNewWithBytes(const std::string& path, std::string_view bytes, bool& taken);

}  // namespace quelbrix::os_backend
