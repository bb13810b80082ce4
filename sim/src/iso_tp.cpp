#include "iso_tp.h"

#include <algorithm>
#include <utility>

namespace quelbrix::sim {
namespace {

constexpr uint8_t kSingle = 0x0;
constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kConsecutive = 0x2;
constexpr uint8_t kFlowControl = 0x3;

constexpr uint8_t kContinue = 0x30;
constexpr uint8_t kWait = 0x31;
constexpr uint8_t kOverflow = 0x32;

}  // namespace

Micros DecodeStMin(uint8_t st_min) {
  if (st_min <= 0x7F) return std::chrono::milliseconds(st_min);
  if (st_min >= 0xF1 && st_min <= 0xF9) return Micros((st_min - 0xF0) * 100);
  return std::chrono::milliseconds(0x7F);
}

void IsoTpEndpoint::OnFrame(const CanFrame& frame, Micros now) {
  if (frame.id != config_.rx_id) return;
  switch (frame.data[0] >> 4) {
    case kSingle: OnSingleFrame(frame); break;
    case kFirst: OnFirstFrame(frame, now); break;
    case kConsecutive: OnConsecutiveFrame(frame, now); break;
    case kFlowControl: OnFlowControl(frame, now); break;
    default: Note("ignored frame with PCI " + HexByte(frame.data[0])); break;
  }
}

void IsoTpEndpoint::OnSingleFrame(const CanFrame& frame) {
  size_t length = frame.data[0] & 0x0F;
  if (length == 0 || length > 7) {
    Note("ignored single frame of length " + std::to_string(length));
    return;
  }
  if (rx_state_ != RxState::kIdle) Note("segmented request abandoned for a single frame");
  rx_state_ = RxState::kIdle;
  messages_.emplace_back(frame.data.begin() + 1, frame.data.begin() + 1 + length);
}

void IsoTpEndpoint::OnFirstFrame(const CanFrame& frame, Micros now) {
  size_t length = (size_t{frame.data[0] & 0x0FU} << 8) | frame.data[1];
  if (length < 8) {
    Note("ignored first frame of length " + std::to_string(length));
    return;
  }
  if (rx_state_ != RxState::kIdle) Note("segmented request abandoned for a new first frame");
  if (config_.flow_control_overflow) {
    rx_state_ = RxState::kIdle;
    SendFlowControl(kOverflow);
    return;
  }
  rx_buffer_.assign(frame.data.begin() + 2, frame.data.end());
  rx_length_ = length;
  rx_next_sn_ = 1;
  rx_block_count_ = 0;
  rx_waits_left_ = config_.flow_control_wait;
  if (rx_waits_left_ > 0) {
    // The first FC.WAIT goes out at once; Poll sends the rest and the CTS.
    --rx_waits_left_;
    SendFlowControl(kWait);
    rx_state_ = RxState::kWaitSending;
    rx_deadline_ = now + kWaitSpacing;
    return;
  }
  SendFlowControl(kContinue);
  rx_state_ = RxState::kReceiving;
  rx_deadline_ = now + kTimeout;
}

void IsoTpEndpoint::OnConsecutiveFrame(const CanFrame& frame, Micros now) {
  if (rx_state_ != RxState::kReceiving) {
    Note("ignored unexpected consecutive frame");
    return;
  }
  uint8_t sn = frame.data[0] & 0x0F;
  if (sn != rx_next_sn_) {
    Note("segmented request abandoned: sequence number " + std::to_string(sn) + ", expected " +
         std::to_string(rx_next_sn_));
    rx_state_ = RxState::kIdle;
    return;
  }
  rx_next_sn_ = (rx_next_sn_ + 1) & 0x0F;
  size_t take = std::min<size_t>(7, rx_length_ - rx_buffer_.size());
  rx_buffer_.insert(rx_buffer_.end(), frame.data.begin() + 1, frame.data.begin() + 1 + take);
  if (rx_buffer_.size() == rx_length_) {
    rx_state_ = RxState::kIdle;
    messages_.push_back(std::move(rx_buffer_));
    rx_buffer_.clear();
    return;
  }
  rx_deadline_ = now + kTimeout;
  if (config_.block_size > 0 && ++rx_block_count_ == config_.block_size) {
    rx_block_count_ = 0;
    SendFlowControl(kContinue);
  }
}

void IsoTpEndpoint::OnFlowControl(const CanFrame& frame, Micros now) {
  if (tx_state_ != TxState::kAwaitingFlowControl) {
    Note("ignored unexpected flow control " + HexByte(frame.data[0]));
    return;
  }
  switch (frame.data[0]) {
    case kContinue:
      tx_block_size_ = frame.data[1];
      tx_block_left_ = tx_block_size_;
      tx_st_min_ = DecodeStMin(frame.data[2]);
      tx_state_ = TxState::kSending;
      tx_deadline_ = now;  // the first consecutive frame may follow at once
      break;
    case kWait:
      tx_deadline_ = now + kTimeout;
      break;
    case kOverflow:
      Note("segmented reply abandoned: the host reports overflow");
      tx_state_ = TxState::kIdle;
      break;
    default:
      Note("segmented reply abandoned: invalid flow status " + HexByte(frame.data[0]));
      tx_state_ = TxState::kIdle;
      break;
  }
}

void IsoTpEndpoint::Send(const Bytes& message, Micros now) {
  if (message.empty() || message.size() > 4095) {
    Note("reply of " + std::to_string(message.size()) + " bytes cannot be sent");
    return;
  }
  if (tx_state_ != TxState::kIdle) Note("segmented reply abandoned for a newer one");
  if (message.size() <= 7) {
    tx_state_ = TxState::kIdle;
    Bytes single{static_cast<uint8_t>(message.size())};
    single.insert(single.end(), message.begin(), message.end());
    Emit(single);
    return;
  }
  tx_message_ = message;
  Bytes first{static_cast<uint8_t>((kFirst << 4) | (message.size() >> 8)),
              static_cast<uint8_t>(message.size() & 0xFF)};
  first.insert(first.end(), message.begin(), message.begin() + 6);
  Emit(first);
  tx_offset_ = 6;
  tx_sn_ = config_.wrong_sequence ? 2 : 1;
  tx_state_ = TxState::kAwaitingFlowControl;
  tx_deadline_ = now + kTimeout;
}

void IsoTpEndpoint::SendFirstFrame(const Bytes& message, uint16_t announced) {
  if (tx_state_ != TxState::kIdle) Note("segmented reply abandoned for a newer one");
  tx_state_ = TxState::kIdle;
  Bytes first{static_cast<uint8_t>((kFirst << 4) | ((announced >> 8) & 0x0F)), static_cast<uint8_t>(announced & 0xFF)};
  first.insert(first.end(), message.begin(), message.begin() + static_cast<ptrdiff_t>(std::min<size_t>(6, message.size())));
  Emit(first);
}

void IsoTpEndpoint::SendConsecutiveFrame(Micros now) {
  size_t take = std::min<size_t>(7, tx_message_.size() - tx_offset_);
  Bytes frame{static_cast<uint8_t>((kConsecutive << 4) | tx_sn_)};
  frame.insert(frame.end(), tx_message_.begin() + static_cast<ptrdiff_t>(tx_offset_),
               tx_message_.begin() + static_cast<ptrdiff_t>(tx_offset_ + take));
  Emit(frame);
  tx_offset_ += take;
  tx_sn_ = (tx_sn_ + 1) & 0x0F;
  if (tx_offset_ == tx_message_.size()) {
    tx_state_ = TxState::kIdle;
  } else if (tx_block_size_ > 0 && --tx_block_left_ == 0) {
    tx_state_ = TxState::kAwaitingFlowControl;
    tx_deadline_ = now + kTimeout;
  } else {
    tx_deadline_ = now + tx_st_min_;
  }
}

void IsoTpEndpoint::Poll(Micros now) {
  while (rx_state_ == RxState::kWaitSending && rx_deadline_ <= now) {
    if (rx_waits_left_ > 0) {
      --rx_waits_left_;
      SendFlowControl(kWait);
      rx_deadline_ = now + kWaitSpacing;
    } else {
      SendFlowControl(kContinue);
      rx_state_ = RxState::kReceiving;
      rx_deadline_ = now + kTimeout;
    }
  }
  if (rx_state_ == RxState::kReceiving && rx_deadline_ <= now) {
    Note("segmented request abandoned: no consecutive frame in time");
    rx_state_ = RxState::kIdle;
  }
  while (tx_state_ == TxState::kSending && tx_deadline_ <= now) SendConsecutiveFrame(now);
  if (tx_state_ == TxState::kAwaitingFlowControl && tx_deadline_ <= now) {
    Note("segmented reply abandoned: no flow control in time");
    tx_state_ = TxState::kIdle;
  }
}

std::optional<Micros> IsoTpEndpoint::NextDeadline() const {
  std::optional<Micros> next;
  if (rx_state_ != RxState::kIdle) next = rx_deadline_;
  if (tx_state_ != TxState::kIdle) next = next ? std::min(*next, tx_deadline_) : tx_deadline_;
  return next;
}

void IsoTpEndpoint::SendFlowControl(uint8_t status) {
  const uint8_t frame[] = {status, config_.block_size, config_.st_min};
  Emit(frame);
}

void IsoTpEndpoint::Emit(std::span<const uint8_t> bytes) {
  CanFrame frame{config_.tx_id, {}};
  frame.data.fill(config_.padding);
  std::copy(bytes.begin(), bytes.end(), frame.data.begin());
  frames_.push_back(frame);
}

}  // namespace quelbrix::sim
