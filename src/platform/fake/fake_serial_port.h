// A scripted serial port for tests, on a VirtualClock: bytes arrive at
// given virtual times, writes are recorded and may trigger scripted answers,
// and any step can be made to fail with a given error code.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fake/virtual_clock.h"
#include "platform/serial_port.h"

namespace quelbrix {

enum class PortStep {
  Open, Purge, SetEventMask, GetSettings, SetSettings, SetRts, SetDtr, ClrDtr,
  SetQueues, SetTimeouts, Read, Write
};

class FakeSerialPort final : public SerialPort {
 public:
  explicit FakeSerialPort(VirtualClock& clock) : clock_(clock) {}

  // --- scripting ---
  // Bytes that become readable `delay_ms` after the current virtual time.
  void Arrive(std::vector<uint8_t> bytes, uint32_t delay_ms = 0);
  // Forgets the bytes that have not arrived yet: the peer breaks off what
  // it was going to send.
  void CancelScheduled();
  // Makes `step` fail with `code` after `after` successful calls; `times`
  // failures, then it succeeds again (0 = every time).
  void FailStep(PortStep step, uint32_t code, int times = 0, int after = 0);
  // Called after each write with the bytes the write took.
  std::function<void(const std::vector<uint8_t>& written)> on_write;
  // The rate GetSettings reports; 0 reports whatever was last set.
  uint32_t reported_baud = 0;
  // How many bytes a write takes at most (to script short writes); 0 = all.
  uint32_t write_limit = 0;

  // --- what happened ---
  std::vector<std::string> calls;                // "Open COM5", "SetRts", ...
  std::vector<std::vector<uint8_t>> writes;      // every write, as taken
  std::vector<CommTimeouts> applied_timeouts;    // every SetTimeouts
  std::vector<uint32_t> read_limits;             // every read's time limit
  uint32_t read_calls = 0;
  uint32_t largest_read_request = 0;
  bool is_open() const { return open_; }
  const Dcb& settings() const { return dcb_; }
  size_t pending_bytes() const { return incoming_.size(); }

  // --- SerialPort ---
  bool Open(const std::string& name) override;
  bool Purge(uint32_t flags) override;
  bool SetEventMask(uint32_t mask) override;
  bool GetSettings(Dcb& dcb) override;
  bool SetSettings(const Dcb& dcb) override;
  bool EscapeFunction(LineFunction fn) override;
  bool SetQueues(uint32_t in_size, uint32_t out_size) override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override;
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override;
  void Close() override;
  uint32_t LastError() const override { return last_error_; }

 private:
  struct Failure {
    uint32_t code;
    int remaining;  // 0 = forever
    int skip;       // successful calls still to pass first
  };
  bool Fails(PortStep step);
  bool Step(PortStep step, const std::string& journal);

  VirtualClock& clock_;
  std::deque<std::pair<uint32_t, uint8_t>> incoming_;  // (arrival tick, byte)
  std::map<PortStep, Failure> failures_;
  Dcb dcb_{9600, kDcbBinary, 8, 0, 0};
  uint32_t last_error_ = 0;
  bool open_ = false;
};

}  // namespace quelbrix
