#pragma once

#include <functional>
#include <string>

#include "platform/serial_port.h"

namespace quelbrix {

// /dev/<name>, or $QUELBRIX_DEV/<name> when that variable is set; a name
// with a '/' in it is a path and stays as it is.
std::string PortPath(const std::string& name);

// The tty requests that reach the adapter's hardware (modem lines, the
// driver's serial settings) pass through one function, so that tests can
// stand in for a tty that has modem lines; a pseudo-terminal has none.
using TtyIoctl = std::function<int(int fd, unsigned long request, void* arg)>;

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort() = default;
  explicit PosixSerialPort(TtyIoctl line_ioctl) : line_ioctl_(std::move(line_ioctl)) {}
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
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override;
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override;
  void Close() override;
  uint32_t LastError() const override { return last_error_; }

  int fd() const { return fd_; }

 private:
  bool Fail(int err);
  int LineIoctl(unsigned long request, void* arg);
  bool LowerModemLines();
  void AskForLowLatency();

  int fd_ = -1;
  bool exclusive_set_ = false;  // this port put the tty in exclusive mode
  uint32_t last_error_ = 0;
  CommTimeouts timeouts_{};  // only its write limits apply here
  TtyIoctl line_ioctl_;  // empty: the real ioctl
};

}  // namespace quelbrix
