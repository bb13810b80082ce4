#include "meter.h"

#include <algorithm>

namespace quelbrix::sim {
namespace {

IsoTpConfig TransportConfig(const Profile& profile) {
  IsoTpConfig config;
  config.rx_id = kRequestId;
  config.tx_id = kReplyId;
  config.block_size = profile.block_size;
  config.st_min = profile.st_min;
  config.flow_control_wait = profile.faults.flow_control_wait;
  config.flow_control_overflow = profile.faults.flow_control_overflow;
  config.wrong_sequence = profile.faults.wrong_sequence;
  return config;
}

bool StartsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

Meter::Meter(const Profile& profile)
    : profile_(profile), transport_(TransportConfig(profile)), server_(profile) {}

void Meter::OnFrame(const CanFrame& frame, Micros now) {
  if (profile_.faults.meter_silent) return;
  transport_.OnFrame(frame, now);
  Accept(transport_.TakeMessages(), now);
  Poll(now);
}

void Meter::Accept(const std::vector<Bytes>& requests, Micros now) {
  for (const Bytes& request : requests) {
    const bool ignored = std::any_of(profile_.faults.no_reply.begin(), profile_.faults.no_reply.end(),
                                     [&](const Bytes& prefix) { return StartsWith(request, prefix); });
    if (ignored) {
      notes_.push_back("meter leaves " + HexBytes(request) + " unanswered");
      continue;
    }
    pending_.push_back({now + profile_.reply_delay, server_.Answer(request)});
  }
}

void Meter::Poll(Micros now) {
  while (!pending_.empty() && pending_.front().due <= now) {
    transport_.Send(pending_.front().reply, now);
    pending_.pop_front();
  }
  transport_.Poll(now);
}

std::optional<Micros> Meter::NextDeadline() const {
  std::optional<Micros> next = transport_.NextDeadline();
  if (!pending_.empty()) next = next ? std::min(*next, pending_.front().due) : pending_.front().due;
  return next;
}

std::vector<std::string> Meter::TakeNotes() {
  std::vector<std::string> notes = std::exchange(notes_, {});
  for (std::string& note : transport_.TakeNotes()) notes.push_back(std::move(note));
  return notes;
}

}  // namespace quelbrix::sim
