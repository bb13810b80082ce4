// The FTDI D2XX library as discovery uses it (the wrapper unit D2XXUnit):
// the device count, open by index, the EEPROM strings, the device's serial
// port and close. Each OS supplies a back-end: FTD2XX.DLL on Windows, sysfs
// and the ttyUSB nodes on Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quelbrix {

using FT_STATUS = uint32_t;
using FT_HANDLE = void*;

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_INVALID_HANDLE = 1;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
constexpr FT_STATUS FT_NOT_SUPPORTED = 17;

constexpr uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;

// Why the driver's library is unusable, for the no-adapter message; the
// program words it in the user's language.
struct D2xxLoadProblem {
  enum class Kind {
    kNone,
    kNotFound,         // no FTDI driver installed
    kNot64Bit,         // error 193: a copy for 32-bit programs was found first
    kNotLoaded,        // any other refusal: `error`, `reason`
    kMissingFunction,  // an old driver: `function`
  };
  Kind kind = Kind::kNone;
  uint32_t error = 0;    // the system's error code
  std::string reason;    // the system's text for it (UTF-8), may be empty
  std::string function;  // the function the DLL lacks
};

// The part of the library's FT_PROGRAM_DATA that discovery sets and reads.
// A back-end whose library wants the whole record zeroes a full one and
// copies the header and the four buffer pointers into it.
struct FT_PROGRAM_DATA {
  uint32_t Signature1 = 0x00000000;
  uint32_t Signature2 = 0xFFFFFFFF;
  uint32_t Version = 2;  // layout with the FT232R extensions
  char* Manufacturer = nullptr;    // 64 bytes
  char* ManufacturerId = nullptr;  // 16 bytes
  char* Description = nullptr;     // 64 bytes
  char* SerialNumber = nullptr;    // 16 bytes
};

constexpr size_t kManufacturerSize = 64;
constexpr size_t kManufacturerIdSize = 16;
constexpr size_t kDescriptionSize = 64;
constexpr size_t kSerialNumberSize = 16;

// A device whose open was refused because this user may not use it (Linux:
// the permissions of its tty node), for a message that says what to do.
struct DeniedDevice {
  std::string port;         // "ttyUSB0"
  std::string path;         // the node that refused, "/dev/ttyUSB0"
  std::string group;        // the node's group, "dialout"; empty when unknown
  std::string description;  // the device's product string, CP1251
  uint32_t error = 0;       // the OS error code (EACCES, EPERM)
};

// A device or port that would not open: held by another program, refused,
// gone. For the message when no adapter was found.
struct RefusedPort {
  std::string port;   // "ttyUSB0", "COM4"
  uint32_t error = 0;  // the OS error code of the open
};

class D2XXUnit {
 public:
  virtual ~D2XXUnit() = default;

  // With FT_LIST_NUMBER_ONLY, arg1 points to a uint32_t that receives the
  // number of attached devices; arg2 is unused.
  virtual FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) = 0;
  // FT_OK when this program now holds the device; any other status means it
  // is absent or held by another program.
  virtual FT_STATUS FT_Open(int index, FT_HANDLE* handle) = 0;
  // Fills the zero-terminated strings behind the record's pointers.
  virtual FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) = 0;
  // The device's serial port, by the name the serial link opens: "COM5" on
  // Windows (the driver's number with "COM" in front), "ttyUSB0" on Linux.
  // An empty name means the driver gave the device no port.
  virtual FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::string& port_name) = 0;
  virtual FT_STATUS FT_Close(FT_HANDLE handle) = 0;

  // Not part of FTDI's library: the device of the last FT_Open when it was
  // refused for lack of permission. Back-ends that cannot tell say nothing.
  virtual std::optional<DeniedDevice> LastOpenDenied() const { return std::nullopt; }
  // The same for any refusal of the last FT_Open (the port held by another
  // program, say), when the back-end knows the port.
  virtual std::optional<RefusedPort> LastOpenRefused() const { return std::nullopt; }
  // Not part of FTDI's library either: why the driver's library could not be
  // used; kNone when it could, and on systems without one.
  virtual D2xxLoadProblem LoadProblem() const { return {}; }
};

// The back-end of this OS.
std::unique_ptr<D2XXUnit> CreateSystemD2XX();

}  // namespace quelbrix
