// The adapter's byte-level encodings, free of any I/O: the four-byte
// identifier form the adapter uses on the line and in its acceptance filter,
// and the translation between CAN frame images and 0x60 / 0x70 payloads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "can/can_channel.h"

namespace quelbrix {

// Adapter commands.
constexpr uint8_t kCmdReset = 0x5F;
constexpr uint8_t kCmdSync = 0x52;
constexpr uint8_t kCmdBitTiming = 0x55;
constexpr uint8_t kCmdFilter = 0x53;
constexpr uint8_t kCmdTransmit = 0x60;  // host -> adapter: one CAN frame
constexpr uint8_t kCmdReceived = 0x70;  // adapter -> host: one CAN frame

constexpr size_t kCanPayloadSize = 12;   // E0..E3 + D0..D7
constexpr size_t kTransmitFrameSize = 2 + kCanPayloadSize;

// An 11-bit identifier as E0..E3: bits 10-3, then bits 2-0 in bits 4-2,
// then two zero bytes. Higher bits of `id` fall off E0.
inline void EncodeAdapterId(uint32_t id, uint8_t* out4) {
  out4[0] = static_cast<uint8_t>((id >> 3) & 0xFF);
  out4[1] = static_cast<uint8_t>((id & 7) * 4);
  out4[2] = 0;
  out4[3] = 0;
}

// Builds the 14-byte 0x60 frame for a CAN frame image. Only the low three
// bits of image byte 2 and image byte 3 make the identifier; bytes 0 and 1
// are ignored, so the adapter never sees more than 11 bits.
inline void EncodeTransmitFrame(const uint8_t* image12, uint8_t* frame14) {
  frame14[0] = kCmdTransmit;
  frame14[1] = static_cast<uint8_t>(kCanPayloadSize);
  frame14[2] = static_cast<uint8_t>(((image12[2] & 7) << 5) + (image12[3] >> 3));
  frame14[3] = static_cast<uint8_t>((image12[3] & 7) * 4);
  frame14[4] = 0;
  frame14[5] = 0;
  for (size_t i = 0; i < 8; ++i) frame14[6 + i] = image12[4 + i];
}

// Turns a 0x70 payload (E0, E1, two unused bytes, D0..D7) into a CAN frame
// image. E1 is taken unmasked, as the adapter delivers it.
inline void DecodeReceivedFrame(const uint8_t* payload12, uint8_t* image12) {
  image12[0] = 0;
  image12[1] = 0;
  image12[2] = static_cast<uint8_t>(payload12[0] >> 5);
  image12[3] = static_cast<uint8_t>(payload12[0] * 8 + (payload12[1] >> 2));
  for (size_t i = 4; i < kCanImageSize; ++i) image12[i] = payload12[i];
}

}  // namespace quelbrix
