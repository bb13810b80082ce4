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
// What an ELM327 interface answers instead of a reply (its own error texts),
// and a request it cannot carry.
constexpr int32_t ekElmCanError = 20;       // CAN ERROR, BUS ERROR, BUS BUSY, FB ERROR: no usable bus
constexpr int32_t ekElmBufferFull = 21;     // BUFFER FULL: the line could not keep up, reply lost
constexpr int32_t ekElmDataError = 22;      // DATA ERROR, <DATA ERROR, <RX ERROR: a garbled frame
constexpr int32_t ekElmNoProtocol = 23;     // UNABLE TO CONNECT, BUS INIT: ...ERROR
constexpr int32_t ekElmStopped = 24;        // STOPPED: the interface broke its answer off
constexpr int32_t ekElmRefused = 25;        // ?: the interface did not understand the request line
constexpr int32_t ekElmInternal = 26;       // ERRxx, LV RESET, ACT/LP ALERT: the interface's own trouble
constexpr int32_t ekElmRequestRefused = 27; // a request the interface cannot send as one frame to 0x743
// An ELM327 that refuses a command the scan cannot run without.
constexpr int32_t ekElmNoIso15765 = 28;     // ATSP6: no ISO 15765-4 CAN 11 bit 500 kbit/s
constexpr int32_t ekElmNoHeader = 29;       // ATSH: the request's identifier cannot be set
// A CAN network interface of the kernel (SocketCAN).
constexpr int32_t ekNoCanSupport = 30;      // the kernel has no CAN support
constexpr int32_t ekNoCanInterface = 31;    // no CAN interface of that name
constexpr int32_t ekCanInterfaceDown = 32;  // the interface is down
constexpr int32_t ekCanBusOff = 33;         // the controller went bus-off
constexpr int32_t ekCanBusErrors = 34;      // error frames: no acknowledgement, bus errors
constexpr int32_t ekElmNoFilter = 35;       // ATCRA, ATCF/ATCM: the meter's replies cannot be picked out
// A meter definition's bus that the adapter or the transport cannot run.
constexpr int32_t ekBusNotSupported = 36;   // its CAN bit rate, or 29-bit identifiers

// The text of an error kind in UTF-8, as the window shows it and the log
// records it; nullptr for ekNone and unknown values.
const char* ErrorKindText(int32_t kind);

}  // namespace quelbrix
