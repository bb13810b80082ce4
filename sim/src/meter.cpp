#include "meter.h"

#include <algorithm>

namespace quelbrix::sim {
namespace {

IsoTpConfig TransportConfig(const Profile& profile) {
  IsoTpConfig config;
  config.rx_id = profile.request_id;
  config.tx_id = profile.reply_id;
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

// The first entry of `faults` whose request starts `request`.
template <typename Fault>
const Fault* Matching(const std::vector<Fault>& faults, const Bytes& request) {
  for (const Fault& fault : faults) {
    if (StartsWith(request, fault.request)) return &fault;
  }
  return nullptr;
}

constexpr uint8_t kBusyRepeatRequest = 0x21;
constexpr uint8_t kResponsePending = 0x78;

}  // namespace

Meter::Meter(const Profile& profile)
    : profile_(profile),
      transport_(TransportConfig(profile)),
      server_(profile),
      busy_given_(profile.faults.busy.size(), 0) {}

void Meter::OnFrame(const CanFrame& frame, Micros now) {
  if (profile_.faults.meter_silent) return;
  transport_.OnFrame(frame, now);
  Accept(transport_.TakeMessages(), now);
  Poll(now);
}

void Meter::Accept(const std::vector<Bytes>& requests, Micros now) {
  for (const Bytes& request : requests) {
    EndPendingStream(request);
    const std::vector<Bytes>& silent = profile_.faults.no_reply;
    if (std::any_of(silent.begin(), silent.end(), [&](const Bytes& prefix) { return StartsWith(request, prefix); })) {
      notes_.push_back("meter leaves " + HexBytes(request) + " unanswered");
      continue;
    }
    Answer(request, now);
  }
}

// The meter works on one request at a time: a new one ends the pending
// replies of the last, which then gets no reply at all.
void Meter::EndPendingStream(const Bytes& request) {
  const size_t before = replies_.size();
  std::erase_if(replies_, [](const Scheduled& s) { return s.pending_stream; });
  if (replies_.size() == before && !endless_) return;
  endless_.reset();
  notes_.push_back("meter stops its pending replies for " + HexBytes(request));
}

void Meter::Answer(const Bytes& request, Micros now) {
  const Faults& faults = profile_.faults;
  const uint8_t service = request.front();
  Micros due = now + profile_.reply_delay;
  // Replies leave in the order their requests came.
  if (!replies_.empty()) due = std::max(due, replies_.back().due);

  // Busy `count` times in a row; any other request starts the count again.
  bool busy = false;
  bool decided = false;  // the first matching entry decides
  for (size_t i = 0; i < faults.busy.size(); ++i) {
    if (!StartsWith(request, faults.busy[i].request)) {
      busy_given_[i] = 0;
    } else if (!decided) {
      decided = true;
      busy = busy_given_[i] < faults.busy[i].count;
      busy_given_[i] = busy ? busy_given_[i] + 1 : 0;
    }
  }
  if (busy) {
    replies_.push_back({due, {kwp::kNegativeResponse, service, kBusyRepeatRequest}});
    return;
  }

  if (const LateReplyFault* late = Matching(faults.late_reply, request)) {
    due = std::max(due, now + late->delay);
  }
  Bytes reply = server_.Answer(request);
  if (const FirstFrameFloodFault* flood = Matching(faults.first_frame_flood, request)) {
    endless_ = EndlessPending{due, flood->interval, std::move(reply), flood->length};
    return;
  }
  const PendingFault* pending = Matching(faults.response_pending, request);
  if (pending == nullptr) {
    replies_.push_back({due, std::move(reply)});
    return;
  }
  const Bytes wait{kwp::kNegativeResponse, service, kResponsePending};
  if (!pending->count) {
    endless_ = EndlessPending{due, pending->interval, wait};
    return;
  }
  for (unsigned k = 0; k < *pending->count; ++k) replies_.push_back({due + pending->interval * k, wait, true});
  replies_.push_back({due + pending->interval * *pending->count, std::move(reply), true});
}

void Meter::Poll(Micros now) {
  for (;;) {
    const bool reply_due = !replies_.empty() && replies_.front().due <= now;
    const bool endless_due = endless_ && endless_->due <= now;
    if (reply_due && (!endless_due || replies_.front().due <= endless_->due)) {
      transport_.Send(replies_.front().reply, now);
      replies_.pop_front();
    } else if (endless_due && endless_->flood_length != 0) {
      transport_.SendFirstFrame(endless_->reply, endless_->flood_length);
      endless_->due += endless_->interval;
    } else if (endless_due) {
      transport_.Send(endless_->reply, now);
      endless_->due += endless_->interval;
    } else {
      break;
    }
  }
  transport_.Poll(now);
}

std::optional<Micros> Meter::NextDeadline() const {
  std::optional<Micros> next = transport_.NextDeadline();
  auto earliest = [&next](Micros at) { next = next ? std::min(*next, at) : at; };
  if (!replies_.empty()) earliest(replies_.front().due);
  if (endless_) earliest(endless_->due);
  return next;
}

bool Meter::Quiet() const { return replies_.empty() && !endless_ && !transport_.Transmitting(); }

std::vector<std::string> Meter::TakeNotes() {
  std::vector<std::string> notes = std::exchange(notes_, {});
  for (std::string& note : transport_.TakeNotes()) notes.push_back(std::move(note));
  return notes;
}

}  // namespace quelbrix::sim
