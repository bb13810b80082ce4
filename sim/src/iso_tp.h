// The meter's ISO 15765-2 layer (normal addressing, D0 is the PCI byte).
// Fed bus frames and the time, it hands out whole requests and the frames
// it wants on the bus; it never touches a clock or a file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bytes.h"
#include "can_frame.h"
#include "sim_time.h"

namespace quelbrix::sim {

struct IsoTpConfig {
  uint16_t rx_id = 0x743;
  uint16_t tx_id = 0x763;
  uint8_t block_size = 0;  // our BS for the peer's consecutive frames
  uint8_t st_min = 0;      // our STmin byte for the peer
  uint8_t padding = 0x00;
  // Faults.
  unsigned flow_control_wait = 0;  // FC.WAIT frames before FC.CTS
  bool flow_control_overflow = false;
  bool wrong_sequence = false;
};

// Receiver's STmin byte as a time: 0x00-0x7F ms, 0xF1-0xF9 100-900 us,
// reserved values as the longest, 127 ms.
Micros DecodeStMin(uint8_t st_min);

class IsoTpEndpoint {
 public:
  // How long one side waits for the other's next frame (N_Bs, N_Cr) and the
  // spacing of our FC.WAIT frames.
  static constexpr Micros kTimeout{1'000'000};
  static constexpr Micros kWaitSpacing{20'000};

  explicit IsoTpEndpoint(IsoTpConfig config) : config_(config) {}

  void OnFrame(const CanFrame& frame, Micros now);
  // Starts sending a message; one still being sent is abandoned.
  void Send(const Bytes& message, Micros now);
  // Sends only the first frame of `message` (padded with 00), announcing
  // `announced` bytes, and nothing after it; one still being sent is
  // abandoned. A fault: the host's flow control then finds no reply.
  void SendFirstFrame(const Bytes& message, uint16_t announced);
  // Sends whatever is due by now (consecutive frames, flow control).
  void Poll(Micros now);
  std::optional<Micros> NextDeadline() const;
  // Frames still to come without a word from the peer: consecutive frames
  // of a reply, or flow-control waits before the clear-to-send.
  bool Transmitting() const { return tx_state_ == TxState::kSending || rx_state_ == RxState::kWaitSending; }

  std::vector<CanFrame> TakeFrames() { return std::exchange(frames_, {}); }
  std::vector<Bytes> TakeMessages() { return std::exchange(messages_, {}); }
  // Abandoned transfers and ignored frames, for the trace.
  std::vector<std::string> TakeNotes() { return std::exchange(notes_, {}); }

 private:
  enum class RxState { kIdle, kWaitSending, kReceiving };
  enum class TxState { kIdle, kAwaitingFlowControl, kSending };

  void OnSingleFrame(const CanFrame& frame);
  void OnFirstFrame(const CanFrame& frame, Micros now);
  void OnConsecutiveFrame(const CanFrame& frame, Micros now);
  void OnFlowControl(const CanFrame& frame, Micros now);
  void SendFlowControl(uint8_t status);
  void SendConsecutiveFrame(Micros now);
  void Emit(std::span<const uint8_t> bytes);
  void Note(std::string text) { notes_.push_back(std::move(text)); }

  IsoTpConfig config_;

  RxState rx_state_ = RxState::kIdle;
  Bytes rx_buffer_;
  size_t rx_length_ = 0;
  uint8_t rx_next_sn_ = 1;
  unsigned rx_block_count_ = 0;
  unsigned rx_waits_left_ = 0;
  Micros rx_deadline_{0};  // next FC.WAIT/CTS in kWaitSending, N_Cr in kReceiving

  TxState tx_state_ = TxState::kIdle;
  Bytes tx_message_;
  size_t tx_offset_ = 0;
  uint8_t tx_sn_ = 1;
  unsigned tx_block_size_ = 0;
  unsigned tx_block_left_ = 0;
  Micros tx_st_min_{0};
  Micros tx_deadline_{0};  // next consecutive frame, or N_Bs while awaiting FC

  std::vector<CanFrame> frames_;
  std::vector<Bytes> messages_;
  std::vector<std::string> notes_;
};

}  // namespace quelbrix::sim
