// Win32 serial back-end: the communications API as the tool was built on.
#include <windows.h>

#include "platform/serial_port.h"

namespace quelbrix {
namespace {

class Win32SerialPort final : public SerialPort {
 public:
  ~Win32SerialPort() override { Close(); }

  bool Open(const std::string& name) override {
    Close();
    const std::string path = SerialPortPath(name);
    SetLastError(0);
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    timeouts_known_ = false;  // a new handle starts with the driver's record
    last_error_ = GetLastError();
    if (handle_ == INVALID_HANDLE_VALUE) {
      handle_ = nullptr;
      // An invalid handle is a failed open even when no code was set.
      if (last_error_ == 0) last_error_ = ERROR_INVALID_HANDLE;
      return false;
    }
    return last_error_ == 0;
  }

  bool Purge(uint32_t flags) override { return Check(PurgeComm(handle_, flags)); }
  bool SetEventMask(uint32_t mask) override { return Check(SetCommMask(handle_, mask)); }

  bool GetSettings(Dcb& out) override {
    dcb_ = DCB{};
    dcb_.DCBlength = sizeof(DCB);
    if (!Check(GetCommState(handle_, &dcb_))) return false;
    out.BaudRate = dcb_.BaudRate;
    memcpy(&out.Flags, reinterpret_cast<const char*>(&dcb_) + offsetof(DCB, BaudRate) + sizeof(DWORD),
           sizeof(uint32_t));
    out.ByteSize = dcb_.ByteSize;
    out.Parity = dcb_.Parity;
    out.StopBits = dcb_.StopBits;
    return true;
  }

  bool SetSettings(const Dcb& in) override {
    // Every field the link does not name keeps the value read from the driver.
    dcb_.DCBlength = sizeof(DCB);
    dcb_.BaudRate = in.BaudRate;
    memcpy(reinterpret_cast<char*>(&dcb_) + offsetof(DCB, BaudRate) + sizeof(DWORD), &in.Flags,
           sizeof(uint32_t));
    dcb_.ByteSize = in.ByteSize;
    dcb_.Parity = in.Parity;
    dcb_.StopBits = in.StopBits;
    return Check(SetCommState(handle_, &dcb_));
  }

  bool EscapeFunction(LineFunction fn) override {
    return Check(EscapeCommFunction(handle_, static_cast<DWORD>(fn)));
  }
  bool SetQueues(uint32_t in_size, uint32_t out_size) override {
    return Check(SetupComm(handle_, in_size, out_size));
  }
  bool SetTimeouts(const CommTimeouts& t) override {
    return Apply(COMMTIMEOUTS{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                              t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                              t.WriteTotalTimeoutConstant});
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) override {
    got = 0;
    // Windows ends such a read at its first byte; Wine (8.0), on a port
    // that is a pseudo-terminal, only when the whole limit has passed, so a
    // reply arriving in a long wait would be seen late. Reading in short
    // slices keeps a wait ending soon after the first byte on both.
    const ULONGLONG start = GetTickCount64();
    bool tried = false;
    for (;;) {
      const ULONGLONG elapsed = GetTickCount64() - start;
      if (tried && elapsed >= timeout_ms) return true;
      const ULONGLONG left = elapsed >= timeout_ms ? 0 : timeout_ms - elapsed;
      if (!ApplyReadLimit(static_cast<uint32_t>(left < kReadSliceMs ? left : kReadSliceMs))) return false;
      DWORD n = 0;
      if (!Check(ReadFile(handle_, buffer, size, &n, nullptr))) return false;
      tried = true;
      if (n != 0) {
        got = n;
        return true;
      }
    }
  }
  bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) override {
    DWORD n = 0;
    const bool ok = Check(WriteFile(handle_, buffer, size, &n, nullptr));
    written = n;
    return ok;
  }
  void Close() override {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
      handle_ = nullptr;
    }
  }
  uint32_t LastError() const override { return last_error_; }

 private:
  static constexpr ULONGLONG kReadSliceMs = 10;

  // The driver keeps one time-out record for reads and writes. A read's limit
  // becomes its total constant, with interval and multiplier at MAXDWORD:
  // what has arrived comes at once, else the first byte within the limit (a
  // limit of 0: never wait). The record is applied only when its read fields
  // change; the write limits the opening set stay.
  bool ApplyReadLimit(uint32_t timeout_ms) {
    COMMTIMEOUTS c = timeouts_;
    c.ReadIntervalTimeout = MAXDWORD;
    c.ReadTotalTimeoutMultiplier = timeout_ms != 0 ? MAXDWORD : 0;
    c.ReadTotalTimeoutConstant = timeout_ms;
    if (timeouts_known_ && c.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
        c.ReadTotalTimeoutMultiplier == timeouts_.ReadTotalTimeoutMultiplier &&
        c.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant) {
      return true;
    }
    return Apply(c);
  }

  bool Apply(const COMMTIMEOUTS& c) {
    COMMTIMEOUTS copy = c;  // SetCommTimeouts takes a non-const pointer
    // After a failure the driver's record is unknown: the next read applies its own.
    timeouts_known_ = Check(SetCommTimeouts(handle_, &copy));
    if (timeouts_known_) timeouts_ = c;
    return timeouts_known_;
  }

  bool Check(BOOL ok) {
    if (ok) return true;
    last_error_ = GetLastError();
    if (last_error_ == 0) last_error_ = ERROR_GEN_FAILURE;
    return false;
  }

  HANDLE handle_ = nullptr;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};     // the record in force, when timeouts_known_
  bool timeouts_known_ = false;
  uint32_t last_error_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> CreateSystemSerialPort() { return std::make_unique<Win32SerialPort>(); }

std::string SerialPortPath(const std::string& name) {
  static const std::string kDevicePrefix = "\\\\.\\";
  return name.rfind(kDevicePrefix, 0) == 0 ? name : kDevicePrefix + name;
}

}  // namespace quelbrix
