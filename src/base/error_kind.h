// What went wrong in a pass, as the window and the log name it. Every layer
// that can fail a pass reports one of these values.
#pragma once

#include <cstdint>

namespace quelbrix {

constexpr int32_t ekNone = 0;
constexpr int32_t ekNoDevice = 1;     // the adapter does not answer
constexpr int32_t ekNoEcu = 2;        // the meter does not answer
constexpr int32_t ekFlowControl = 3;  // flow control failed
constexpr int32_t ekAdapterReset = 4; // the adapter dropped a frame and was re-initialised

// The text of an error kind in UTF-8, as the window shows it and the log
// records it; nullptr for ekNone and unknown values.
const char* ErrorKindText(int32_t kind);

}  // namespace quelbrix
