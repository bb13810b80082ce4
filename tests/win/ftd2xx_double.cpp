// FTD2XX.DLL stand-in for tests: the five functions discovery calls, with
// one kind of device whose EEPROM holds our adapter's strings. The test sets
// the situation through the environment, read on every call:
//   QUELBRIX_FTD2XX_DEVICES   number of devices listed (default 1)
//   QUELBRIX_FTD2XX_BUSY      comma-separated indices that fail to open
//   QUELBRIX_FTD2XX_COM_PORT  COM port number of device 0 (default 5; -1: no
//                             port; "fail": the call fails and writes nothing);
//                             device n has this number + n
//   QUELBRIX_FTD2XX_PORTLESS  comma-separated indices the driver gives no port
// FT_EE_Read accepts only the Version 2 header (0, 0xFFFFFFFF, 2) and then,
// as the real library does, writes the whole Version 2 record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__i386__)
#define D2XX_API extern "C" __declspec(dllexport) __stdcall
#else
#define D2XX_API extern "C" __declspec(dllexport)  // x64 has one convention
#endif

namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kInvalidHandle = 1;
constexpr uint32_t kDeviceNotOpened = 3;
constexpr uint32_t kIoError = 4;
constexpr uint32_t kInvalidParameter = 6;
constexpr uint32_t kListNumberOnly = 0x80000000;

// The head of FT_PROGRAM_DATA; the rest of the Version 2 record follows up
// to byte 103 (RIsD2XX at 102).
struct ProgramDataHead {
  uint32_t Signature1;
  uint32_t Signature2;
  uint32_t Version;
  uint16_t VendorId;
  uint16_t ProductId;
  char* Manufacturer;
  char* ManufacturerId;
  char* Description;
  char* SerialNumber;
  uint16_t MaxPower;
};
constexpr size_t kVersion2Size = 103;
constexpr size_t kRIsD2XXOffset = 102;

struct Device {
  int index;
  bool open;
};
Device devices[16];

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

int DeviceCount() {
  const long n = EnvNumber("QUELBRIX_FTD2XX_DEVICES", 1);
  return n < 0 ? 0 : (n > 16 ? 16 : static_cast<int>(n));
}

// Whether `index` is in the comma-separated list of variable `name`.
bool Listed(const char* name, int index) {
  const char* text = std::getenv(name);
  while (text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text) break;
    if (n == index) return true;
    text = *end == ',' ? end + 1 : end;
  }
  return false;
}

bool Busy(int index) { return Listed("QUELBRIX_FTD2XX_BUSY", index); }

Device* Find(void* handle) {
  for (Device& d : devices) {
    if (&d == handle && d.open) return &d;
  }
  return nullptr;
}

void Put(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr) return;
  std::strncpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
}

}  // namespace

D2XX_API uint32_t FT_ListDevices(void* arg1, void* /*arg2*/, uint32_t flags) {
  if (flags != kListNumberOnly || arg1 == nullptr) return kInvalidParameter;
  *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(DeviceCount());
  return kOk;
}

D2XX_API uint32_t FT_Open(int index, void** handle) {
  if (index < 0 || index >= DeviceCount() || Busy(index) || devices[index].open) {
    return kDeviceNotOpened;
  }
  devices[index] = Device{index, true};
  *handle = &devices[index];
  return kOk;
}

D2XX_API uint32_t FT_EE_Read(void* handle, ProgramDataHead* data) {
  if (Find(handle) == nullptr) return kInvalidHandle;
  if (data->Signature1 != 0 || data->Signature2 != 0xFFFFFFFF || data->Version != 2) {
    return kInvalidParameter;
  }
  data->VendorId = 0x0403;
  data->ProductId = 0x6001;
  Put(data->Manufacturer, 64, "QUELBRIX");
  Put(data->ManufacturerId, 16, "QZ");
  Put(data->Description, 64, "USB CAN adapter");
  Put(data->SerialNumber, 16, "QZ0000012345");
  data->MaxPower = 90;
  // The end of the Version 2 record: a caller with a shorter one loses here.
  static_assert(kRIsD2XXOffset < kVersion2Size);
  reinterpret_cast<unsigned char*>(data)[kRIsD2XXOffset] = 1;
  return kOk;
}

#ifndef QUELBRIX_DOUBLE_WITHOUT_PORT_NUMBER
D2XX_API uint32_t FT_GetComPortNumber(void* handle, int32_t* number) {
  const Device* device = Find(handle);
  if (device == nullptr) return kInvalidHandle;
  const char* text = std::getenv("QUELBRIX_FTD2XX_COM_PORT");
  if (text != nullptr && std::strcmp(text, "fail") == 0) return kIoError;
  const long base = EnvNumber("QUELBRIX_FTD2XX_COM_PORT", 5);
  const bool portless = base < 0 || Listed("QUELBRIX_FTD2XX_PORTLESS", device->index);
  *number = portless ? -1 : static_cast<int32_t>(base + device->index);
  return kOk;
}
#endif

D2XX_API uint32_t FT_Close(void* handle) {
  Device* device = Find(handle);
  if (device == nullptr) return kInvalidHandle;
  device->open = false;
  return kOk;
}
