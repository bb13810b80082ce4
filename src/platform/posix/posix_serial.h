#pragma once

#include <string>

#include "platform/serial_port.h"

namespace quelbrix {

// /dev/<name>, or $QUELBRIX_DEV/<name> when that variable is set.
std::string PortPath(const std::string& name);

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort() = default;
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  bool Open(const std::string& name) override;
  bool Purge(uint32_t flags) override;
  bool SetEventMask(uint32_t mask) override;
  bool GetSettings(Dcb& dcb) override;
  bool SetSettings(const Dcb& dcb) override;
  bool EscapeFunction(LineFunction fn) override;
  bool SetQueues(uint32_t in_size, uint32_t out_size) override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got) override;
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override;
  void Close() override;
  uint32_t LastError() const override { return last_error_; }

  int fd() const { return fd_; }

 private:
  bool Fail(int err);

  int fd_ = -1;
  uint32_t last_error_ = 0;
  CommTimeouts timeouts_{};
};

}  // namespace quelbrix
