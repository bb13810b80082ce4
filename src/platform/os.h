// Small services of the operating system outside the serial port.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelbrix {

// The system's message text for an error code, trimmed by TrimErrorText.
// Empty when the system has no text or it does not fit 256 characters.
std::string ErrorText(uint32_t code);

// Removes trailing blanks, control characters and full stops.
std::string TrimErrorText(std::string_view raw);

// Folder of the running executable, ending in the path separator.
std::string ExecutableDir();

// Console programs print UTF-8: the Windows console is told so; elsewhere
// the terminal speaks UTF-8 already.
void UseUtf8Console();

// FileVersion of the running program ("1.0.0.1"); empty when unknown.
std::string FileVersion();

// Appends `bytes` to the file at `path`, creating it when absent.
// Returns 0 or the OS error code of the step that failed.
uint32_t AppendToFile(const std::string& path, std::string_view bytes);

}  // namespace quelbrix
