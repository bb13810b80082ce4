#include "platform/fake/fake_serial_port.h"

namespace quelbrix {

void FakeSerialPort::Arrive(std::vector<uint8_t> bytes, uint32_t delay_ms) {
  const uint32_t at = clock_.TickMs() + delay_ms;
  // Bytes keep their order on the line: nothing overtakes what is queued.
  uint32_t when = at;
  if (!incoming_.empty() && static_cast<int32_t>(incoming_.back().first - when) > 0) {
    when = incoming_.back().first;
  }
  for (uint8_t b : bytes) incoming_.emplace_back(when, b);
}

void FakeSerialPort::CancelScheduled() {
  const uint32_t now = clock_.TickMs();
  while (!incoming_.empty() && static_cast<int32_t>(incoming_.back().first - now) > 0) incoming_.pop_back();
}

void FakeSerialPort::FailStep(PortStep step, uint32_t code, int times, int after) {
  failures_[step] = Failure{code, times, after};
}

bool FakeSerialPort::Fails(PortStep step) {
  auto it = failures_.find(step);
  if (it == failures_.end()) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  last_error_ = it->second.code;
  if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
  return true;
}

bool FakeSerialPort::Step(PortStep step, const std::string& journal) {
  calls.push_back(journal);
  return !Fails(step);
}

bool FakeSerialPort::Open(const std::string& name) {
  if (!Step(PortStep::Open, "Open " + name)) return false;
  open_ = true;
  last_error_ = 0;
  return true;
}

bool FakeSerialPort::Purge(uint32_t flags) {
  if (!Step(PortStep::Purge, "Purge " + std::to_string(flags))) return false;
  // Like a driver's queue: only what has arrived by now is dropped.
  const uint32_t now = clock_.TickMs();
  while (!incoming_.empty() && static_cast<int32_t>(incoming_.front().first - now) <= 0) {
    incoming_.pop_front();
  }
  return true;
}

bool FakeSerialPort::SetEventMask(uint32_t mask) {
  return Step(PortStep::SetEventMask, "SetEventMask " + std::to_string(mask));
}

bool FakeSerialPort::GetSettings(Dcb& dcb) {
  if (!Step(PortStep::GetSettings, "GetSettings")) return false;
  dcb = dcb_;
  if (reported_baud != 0) dcb.BaudRate = reported_baud;
  return true;
}

bool FakeSerialPort::SetSettings(const Dcb& dcb) {
  if (!Step(PortStep::SetSettings, "SetSettings " + std::to_string(dcb.BaudRate))) return false;
  dcb_ = dcb;
  return true;
}

bool FakeSerialPort::EscapeFunction(LineFunction fn) {
  switch (fn) {
    case LineFunction::SetRts: return Step(PortStep::SetRts, "SetRts");
    case LineFunction::SetDtr: return Step(PortStep::SetDtr, "SetDtr");
    case LineFunction::ClrDtr: return Step(PortStep::ClrDtr, "ClrDtr");
  }
  return false;
}

bool FakeSerialPort::SetQueues(uint32_t in_size, uint32_t out_size) {
  return Step(PortStep::SetQueues,
              "SetQueues " + std::to_string(in_size) + " " + std::to_string(out_size));
}

bool FakeSerialPort::SetTimeouts(const CommTimeouts& timeouts) {
  if (!Step(PortStep::SetTimeouts, "SetTimeouts")) return false;
  applied_timeouts.push_back(timeouts);
  return true;
}

bool FakeSerialPort::Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) {
  got = 0;
  ++read_calls;
  read_limits.push_back(timeout_ms);
  if (size > largest_read_request) largest_read_request = size;
  if (Fails(PortStep::Read)) return false;
  if (size == 0) return true;
  const uint32_t now = clock_.TickMs();
  // What has arrived comes at once, else the first byte within the limit.
  const uint32_t limit = timeout_ms;
  if (incoming_.empty() || static_cast<int32_t>(incoming_.front().first - now) > static_cast<int32_t>(limit)) {
    clock_.Advance(limit);
    return true;
  }
  if (static_cast<int32_t>(incoming_.front().first - now) > 0) {
    clock_.Advance(incoming_.front().first - now);
  }
  const uint32_t at = clock_.TickMs();
  while (got < size && !incoming_.empty() && static_cast<int32_t>(incoming_.front().first - at) <= 0) {
    buffer[got++] = incoming_.front().second;
    incoming_.pop_front();
  }
  return true;
}

bool FakeSerialPort::Write(const uint8_t* buffer, uint32_t size, uint32_t& written) {
  written = 0;
  if (Fails(PortStep::Write)) {
    writes.emplace_back();
    if (on_write) on_write(writes.back());
    return false;
  }
  written = (write_limit != 0 && write_limit < size) ? write_limit : size;
  writes.emplace_back(buffer, buffer + written);
  if (on_write) on_write(writes.back());
  return true;
}

void FakeSerialPort::Close() {
  calls.push_back("Close");
  open_ = false;
}

}  // namespace quelbrix
