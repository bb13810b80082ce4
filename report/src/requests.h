// The requests of one exchange log, stored for a log of 50,000 requests to be
// read near the cost of splitting its lines: no heap block per request or
// message. Every payload's bytes lie in one store decoded once, shared by the
// copies of a report (the bytes never change once read); each request's
// sends and events are runs of two vectors held with the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <optional>
#include <vector>

#include "byte_view.h"

namespace quelbrix::report {

// One KWP message the log shows ("TxD[KWP]: " or "RxD[KWP]: ").
struct Message {
  size_t line = 0;
  uint64_t ms = 0;  // since the log began, passes of one file added up
  uint32_t can_id = 0;
  ByteView payload;            // service byte first; in the report's byte store
  std::optional<uint64_t> us;  // from a frame log, when one was matched
};

enum class EventKind {
  kPending,         // 7F sid 78: the meter asks for more time
  kBusy,            // 7F sid 21: the request was sent again
  kReplyToEarlier,  // a late answer to an earlier request arrived here
  kUnexpected,      // a reply that answers no request of this log
};

struct Event {
  EventKind kind;
  Message reply;
  int other_request = 0;  // kReplyToEarlier: the request it answers
};

// A request's run of sends or events: where it begins in its RequestList's
// vector of them, and how many. The vector is reached through the run: it
// may grow while the log is read, and its place stays when the list moves.
template <typename T>
class Run {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) const { return (*all_)[begin_ + i]; }
  T& front() const { return (*all_)[begin_]; }
  T& back() const { return (*all_)[begin_ + size_ - 1]; }
  T* begin() const { return all_ == nullptr ? nullptr : all_->data() + begin_; }
  T* end() const { return begin() + size_; }

 private:
  friend class RequestList;
  std::vector<T>* all_ = nullptr;
  uint32_t begin_ = 0, size_ = 0;
};

// A request's reply or late reply: none, or one message of its RequestList,
// used as an optional one is (has_value, bool, *, ->).
template <typename T>
class Slot {
 public:
  bool has_value() const { return index_ != 0; }
  explicit operator bool() const { return index_ != 0; }
  T& operator*() const { return (*all_)[index_ - 1]; }
  T* operator->() const { return &(*all_)[index_ - 1]; }

 private:
  friend class RequestList;
  std::vector<T>* all_ = nullptr;
  uint32_t index_ = 0;  // 1-based; 0: none
};

enum class Outcome {
  kPositive,
  kNegative,  // `reply` is 7F sid code
  kNoReply,   // the wait ended without a reply of its own
  kUnknown,   // the log ends before the outcome was logged
};

struct Request {
  int number = 0;  // 1-based within the log
  int phase = 1;   // 1: the probes, 2: the reads and the closing 10 81
  ByteView payload;
  Run<Message> sends;  // one per TxD[KWP] line; more after busy replies
  Run<Event> events;   // what came during this request's wait, in order
  Outcome outcome = Outcome::kUnknown;
  Slot<Message> reply;       // the final reply that belongs to it
  Slot<Message> late_reply;  // an answer that came during a later request
  int late_during = 0;                // ... that request's number
  size_t end_line = 0;                // where the outcome was logged
  uint64_t end_ms = 0;
  int pending = 0, busy = 0;
  // How long it took: from its first send to its outcome.
  double duration_ms = 0;
  bool timed_by_frames = false;
};

// The decoded bytes of a log's KWP lines, in one block reserved for all of
// them before the first is decoded: it never moves, so views stay valid.
class ByteStore {
 public:
  explicit ByteStore(size_t capacity);
  // Room for `n` more bytes (false when the reserve was too small, which
  // Reserve's bound rules out), written through Free() and kept by Keep(n).
  bool Fits(size_t n) const { return capacity_ - used_ >= n; }
  uint8_t* Free() { return bytes_.get() + used_; }
  ByteView Keep(size_t n) {
    const ByteView kept{bytes_.get() + used_, n};
    used_ += n;
    return kept;
  }
  size_t used() const { return used_; }

 private:
  std::unique_ptr<uint8_t[]> bytes_;  // not zeroed: only what was decoded is read
  size_t capacity_ = 0, used_ = 0;
};

// The requests of a log, in order: a vector's reading interface (size,
// [], iteration, front/back), with the vectors behind the requests' runs.
// A copy is a copy (its runs are its own); a move keeps the runs valid.
class RequestList {
 public:
  RequestList();
  RequestList(const RequestList& other);
  RequestList& operator=(const RequestList& other);
  RequestList(RequestList&&) noexcept = default;
  RequestList& operator=(RequestList&&) noexcept = default;

  size_t size() const { return requests_.size(); }
  bool empty() const { return requests_.empty(); }
  Request& operator[](size_t i) { return requests_[i]; }
  const Request& operator[](size_t i) const { return requests_[i]; }
  Request& front() { return requests_.front(); }
  const Request& front() const { return requests_.front(); }
  Request& back() { return requests_.back(); }
  const Request& back() const { return requests_.back(); }
  std::vector<Request>::iterator begin() { return requests_.begin(); }
  std::vector<Request>::iterator end() { return requests_.end(); }
  std::vector<Request>::const_iterator begin() const { return requests_.begin(); }
  std::vector<Request>::const_iterator end() const { return requests_.end(); }

  // Building, in the log's order. Only the last request gains sends and
  // events, so each request's are one run of their vector.
  void Reserve(size_t requests);
  Request& Add(const Message& first_send);  // a new last request, its runs set
  void AddSend(const Message& send);        // to the last request
  void AddEvent(const Event& event);        // to the last request
  void DropLastEvent();                     // the last request's last event
  void SetReply(Slot<Message>& slot, const Message& reply);  // slot: a request's, unset

  // The bytes the payloads view; shared with copies, never changed once read.
  std::shared_ptr<const ByteStore> bytes;

 private:
  std::vector<Request> requests_;
  // Held apart so that their place stays when the list moves.
  std::unique_ptr<std::vector<Message>> sends_;
  std::unique_ptr<std::vector<Event>> events_;
  std::unique_ptr<std::vector<Message>> replies_;  // replies and late replies
};

}  // namespace quelbrix::report
