/*
 * Builds and copies a list whose requests hold only offsets into three shared vectors. Add opens a
 * request's runs at the vectors' current ends; AddSend, AddEvent and DropLastEvent then change a
 * vector and the last request's count together, so Add must come first.
 */
#include "requests.h"

namespace quelbrix::report {

ByteStore::ByteStore(size_t capacity) : bytes_(new uint8_t[capacity > 0 ? capacity : 1]), capacity_(capacity) {}

namespace {

template <typename T>
std::unique_ptr<std::vector<T>> CopyOf(const std::unique_ptr<std::vector<T>>& all) {
  // A moved-from list has null vectors; its copy gets empty ones.
  return all ? std::make_unique<std::vector<T>>(*all) : std::make_unique<std::vector<T>>();
}

}  // namespace

RequestList::RequestList()
    : sends_(std::make_unique<std::vector<Message>>()),
      events_(std::make_unique<std::vector<Event>>()),
      replies_(std::make_unique<std::vector<Message>>()) {}

RequestList::RequestList(const RequestList& other)
    : bytes(other.bytes),
      requests_(other.requests_),
      sends_(CopyOf(other.sends_)),
      events_(CopyOf(other.events_)),
      replies_(CopyOf(other.replies_)) {
  // The offsets hold in the copied vectors, but the pointers still lead to `other`'s and would
  // dangle once it is gone.
  for (Request& r : requests_) {
    r.sends.all_ = sends_.get();
    r.events.all_ = events_.get();
    r.reply.all_ = replies_.get();
    r.late_reply.all_ = replies_.get();
  }
}

RequestList& RequestList::operator=(const RequestList& other) {
  // The move keeps the temporary's vectors in place, so the pointers its constructor set stay
  // valid.
  if (this != &other) *this = RequestList(other);
  return *this;
}

void RequestList::Reserve(size_t requests) {
  requests_.reserve(requests);
  sends_->reserve(requests);
  replies_->reserve(requests);
}

Request& RequestList::Add(const Message& first_send) {
  // Copied from a blank one: cheaper than clearing a new one field by field.
  static const Request kBlank{};
  Request& r = requests_.emplace_back(kBlank);
  r.sends.all_ = sends_.get();
  // Taken before the push: with 5 sends stored, the run begins at 5, where `first_send` lands.
  r.sends.begin_ = static_cast<uint32_t>(sends_->size());
  r.sends.size_ = 1;
  r.events.all_ = events_.get();
  r.events.begin_ = static_cast<uint32_t>(events_->size());
  r.reply.all_ = replies_.get();
  r.late_reply.all_ = replies_.get();
  sends_->push_back(first_send);
  return r;
}

void RequestList::AddSend(const Message& send) {
  sends_->push_back(send);
  ++requests_.back().sends.size_;
}

void RequestList::AddEvent(const Event& event) {
  events_->push_back(event);
  ++requests_.back().events.size_;
}

void RequestList::DropLastEvent() {
  // The last request must have an event, or an earlier request's is removed and the unsigned count
  // wraps.
  events_->pop_back();
  --requests_.back().events.size_;
}

}  // namespace quelbrix::report

namespace quelbrix::report {

void RequestList::SetReply(Slot<Message>& slot, const Message& reply) {
  replies_->push_back(reply);
  // The size after the push is the 1-based index: the first reply gets 1.
  slot.index_ = static_cast<uint32_t>(replies_->size());
}

}  // namespace quelbrix::report
