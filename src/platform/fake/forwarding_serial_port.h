// A serial port that hands every call to another one. Tests wrap the fake
// port in it to keep the fake while the worker owns (and frees) the wrapper,
// or override a few calls to watch them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_port.h"

namespace quelbrix {

class ForwardingSerialPort : public SerialPort {
 public:
  explicit ForwardingSerialPort(SerialPort& inner) : in_(inner) {}

  bool Open(const std::string& name) override { return in_.Open(name); }
  bool Purge(uint32_t flags) override { return in_.Purge(flags); }
  bool SetEventMask(uint32_t mask) override { return in_.SetEventMask(mask); }
  bool GetSettings(Dcb& dcb) override { return in_.GetSettings(dcb); }
  bool SetSettings(const Dcb& dcb) override { return in_.SetSettings(dcb); }
  bool EscapeFunction(LineFunction fn) override { return in_.EscapeFunction(fn); }
  bool SetQueues(uint32_t in_size, uint32_t out_size) override { return in_.SetQueues(in_size, out_size); }
  bool SetTimeouts(const CommTimeouts& timeouts) override { return in_.SetTimeouts(timeouts); }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override {
    return in_.Read(buffer, size, got, timeout_ms);
  }
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override {
    return in_.Write(buffer, size, written);
  }
  void Close() override { in_.Close(); }
  uint32_t LastError() const override { return in_.LastError(); }

 private:
  SerialPort& in_;
};

}  // namespace quelbrix
