// What each OS back-end provides to the portable part of os.h (os_text.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelbrix::os_backend {

// Appends `bytes` to the file at `path`, creating it when absent. Returns 0
// or the OS error code of the step that failed. AppendToFile calls it and
// hands the bytes of a failed write to the unwritten-file sink.
uint32_t AppendBytes(const std::string& path, std::string_view bytes);

}  // namespace quelbrix::os_backend
