// One sysfs attribute (idVendor, product, a net device's type ...) as text.
#pragma once

#include <filesystem>
#include <string>

namespace quelbrix {

// The attribute's first line without its line end; empty when missing.
std::string ReadSysfsAttribute(const std::filesystem::path& file);

}  // namespace quelbrix
