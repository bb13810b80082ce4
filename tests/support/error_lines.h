// The cycle's error lines as the log holds them: CP1251 bytes written out by
// hand, so that a fault in the program's own converter shows in the lines.
#pragma once

namespace quelbrix::testing_support {

// Device отсутствует
inline constexpr char kDeviceMissingLine[] = "Device \xEE\xF2\xF1\xF3\xF2\xF1\xF2\xE2\xF3\xE5\xF2";
// ECU не отвечает
inline constexpr char kEcuSilentLine[] = "ECU \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2";
// Кадр не передан, адаптер перезапущен
inline constexpr char kAdapterResetLine[] =
    "\xCA\xE0\xE4\xF0 \xED\xE5 \xEF\xE5\xF0\xE5\xE4\xE0\xED, \xE0\xE4\xE0\xEF\xF2\xE5\xF0 "
    "\xEF\xE5\xF0\xE5\xE7\xE0\xEF\xF3\xF9\xE5\xED";

}  // namespace quelbrix::testing_support
