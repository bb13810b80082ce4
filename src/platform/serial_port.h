// One serial port, with the operations the serial link and the adapter frame
// exchange need. The settings follow the Win32 communications API, which the
// tool was designed around; every back-end maps them onto its own OS. A read
// carries its own time limit, as libserialport's blocking reads do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quelbrix {

// The fields of a DCB that the link reads or writes.
struct Dcb {
  uint32_t BaudRate = 0;
  uint32_t Flags = 0;  // the DCB's bit-field word; 0x1 is fBinary
  uint8_t ByteSize = 0;
  uint8_t Parity = 0;    // 0 = none
  uint8_t StopBits = 0;  // 0 = one stop bit
};

constexpr uint32_t kDcbBinary = 0x1;

struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// Purge flags, with the values of the Win32 PURGE_ flags.
constexpr uint32_t kPurgeTxAbort = 0x01;
constexpr uint32_t kPurgeRxAbort = 0x02;
constexpr uint32_t kPurgeTxClear = 0x04;
constexpr uint32_t kPurgeRxClear = 0x08;
constexpr uint32_t kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;
// What the driver holds of the line in: pending reads and received bytes.
constexpr uint32_t kPurgeReceive = kPurgeRxAbort | kPurgeRxClear;

// EscapeCommFunction codes.
enum class LineFunction : uint32_t { SetRts = 3, SetDtr = 5, ClrDtr = 6 };

class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the port by its name (COM5, ttyUSB0) for this program alone. On
  // failure LastError() is non-zero.
  virtual bool Open(const std::string& name) = 0;
  virtual bool Purge(uint32_t flags) = 0;
  virtual bool SetEventMask(uint32_t mask) = 0;
  virtual bool GetSettings(Dcb& dcb) = 0;
  virtual bool SetSettings(const Dcb& dcb) = 0;
  virtual bool EscapeFunction(LineFunction fn) = 0;
  virtual bool SetQueues(uint32_t in_size, uint32_t out_size) = 0;
  // Sets the write time limits, and on Win32 the whole record the driver
  // keeps; the opening sets it once. Reads bring their own limit.
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
  // Reads up to `size` bytes: at once what has arrived, else the first bytes
  // that arrive within `timeout_ms`; none when the line stays silent that
  // long, which is no failure. Returns false on an OS failure; `got` is the
  // number of bytes read.
  virtual bool Read(uint8_t* buffer, uint32_t size, uint32_t& got, uint32_t timeout_ms) = 0;
  virtual bool Write(const uint8_t* buffer, uint32_t size, uint32_t& written) = 0;
  // Releases the port; harmless when it is not open.
  virtual void Close() = 0;
  // OS error code of the last failed operation (errno, GetLastError).
  virtual uint32_t LastError() const = 0;
};

std::unique_ptr<SerialPort> CreateSystemSerialPort();

// The path the system's serial port opens for a port name: a bare name
// (ttyUSB0, COM4) lies where this OS keeps its ports (Linux: /dev, or
// $QUELBRIX_DEV; Windows: \\.\COM4); a path (Linux: anything with a '/';
// Windows: a name starting with \\.\) is taken as given.
std::string SerialPortPath(const std::string& name);

}  // namespace quelbrix
