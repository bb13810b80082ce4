/*
 * Defines the shared scan block and ShortString's truncating copy.
 */
#include "worker/scan_block.h"

#include <cstring>

namespace quelbrix {

TScanBlock ScanBlock;

void ShortString::Assign(std::string_view text) {
  const size_t n = text.size() > sizeof Chars ? sizeof Chars : text.size();
  // Older bytes past n stay; only Length marks the end.
  std::memcpy(Chars, text.data(), n);
  Length = static_cast<uint8_t>(n);
}

}  // namespace quelbrix
