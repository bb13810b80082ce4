// FTD2XX.DLL reached at run time: the five functions discovery uses, by
// name, with the DLL's calling convention (WINAPI, which is the only one on
// x64). The library's records and codes are declared here from FTDI's D2XX
// Programmer's Guide.
#include "platform/win32/win32_d2xx.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "platform/os.h"
#include "platform/win32/win32_text.h"

namespace quelbrix {
namespace {

// FT_PROGRAM_DATA as FT_EE_Read fills it, up to the end of Version 2 (the
// FT232R extensions); field names as in the guide.
struct DllProgramData {
  DWORD Signature1;
  DWORD Signature2;
  DWORD Version;
  WORD VendorId;
  WORD ProductId;
  char* Manufacturer;
  char* ManufacturerId;
  char* Description;
  char* SerialNumber;
  WORD MaxPower;
  WORD PnP;
  WORD SelfPowered;
  WORD RemoteWakeup;
  // Version 0: FT232B (Rev4)
  UCHAR Rev4;
  UCHAR IsoIn;
  UCHAR IsoOut;
  UCHAR PullDownEnable;
  UCHAR SerNumEnable;
  UCHAR USBVersionEnable;
  WORD USBVersion;
  // Version 1: FT2232 (Rev5)
  UCHAR Rev5;
  UCHAR IsoInA;
  UCHAR IsoInB;
  UCHAR IsoOutA;
  UCHAR IsoOutB;
  UCHAR PullDownEnable5;
  UCHAR SerNumEnable5;
  UCHAR USBVersionEnable5;
  WORD USBVersion5;
  UCHAR AIsHighCurrent;
  UCHAR BIsHighCurrent;
  UCHAR IFAIsFifo;
  UCHAR IFAIsFifoTar;
  UCHAR IFAIsFastSer;
  UCHAR AIsVCP;
  UCHAR IFBIsFifo;
  UCHAR IFBIsFifoTar;
  UCHAR IFBIsFastSer;
  UCHAR BIsVCP;
  // Version 2: FT232R (Rev6)
  UCHAR UseExtOsc;
  UCHAR HighDriveIOs;
  UCHAR EndPointSize;
  UCHAR PullDownEnableR;
  UCHAR SerNumEnableR;
  UCHAR InvertTXD;
  UCHAR InvertRXD;
  UCHAR InvertRTS;
  UCHAR InvertCTS;
  UCHAR InvertDTR;
  UCHAR InvertDSR;
  UCHAR InvertDCD;
  UCHAR InvertRI;
  UCHAR Cbus0;
  UCHAR Cbus1;
  UCHAR Cbus2;
  UCHAR Cbus3;
  UCHAR Cbus4;
  UCHAR RIsD2XX;
};
static_assert(offsetof(DllProgramData, Manufacturer) == 16);
static_assert(offsetof(DllProgramData, MaxPower) == 48);
static_assert(offsetof(DllProgramData, USBVersion) == 62);
static_assert(offsetof(DllProgramData, USBVersion5) == 72);
static_assert(offsetof(DllProgramData, RIsD2XX) == 102);

// What FT_EE_Read is handed: the record with room behind it, so that a DLL
// that writes a later layout than the one asked for writes into zeros of
// ours, not into the stack.
struct ProgramDataBuffer {
  DllProgramData data;
  unsigned char reserve[512];
};

using ListDevicesFn = ULONG(WINAPI*)(void* arg1, void* arg2, DWORD flags);
using OpenFn = ULONG(WINAPI*)(int device, void** handle);
using EeReadFn = ULONG(WINAPI*)(void* handle, DllProgramData* data);
using GetComPortNumberFn = ULONG(WINAPI*)(void* handle, LONG* number);
using CloseFn = ULONG(WINAPI*)(void* handle);

// Why LoadLibrary refused the DLL: FTDI's driver installs the 64-bit
// FTD2XX.DLL in System32; a copy for 32-bit programs beside the exe is
// found first and refused (error 193).
D2xxLoadProblem LoadFailure(DWORD error) {
  D2xxLoadProblem problem;
  switch (error) {
    case ERROR_MOD_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      problem.kind = D2xxLoadProblem::Kind::kNotFound;
      break;
    case ERROR_BAD_EXE_FORMAT:
      problem.kind = D2xxLoadProblem::Kind::kNot64Bit;
      break;
    default:
      problem.kind = D2xxLoadProblem::Kind::kNotLoaded;
      problem.reason = ErrorTextUtf8(error);
      break;
  }
  problem.error = error;
  return problem;
}

template <typename Fn>
Fn Function(HMODULE dll, const char* name) {
  // Through void*: GetProcAddress's type is not the function's.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

class DllD2XX final : public D2XXUnit {
 public:
  explicit DllD2XX(const std::string& path) {
    // No "insert a disk" box if the name ever points at a removable drive.
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    dll_ = LoadLibraryW(Utf16(path).c_str());
    const DWORD error = dll_ == nullptr ? GetLastError() : 0;
    SetErrorMode(mode);
    if (dll_ == nullptr) {
      problem_ = LoadFailure(error);
      return;
    }
    list_ = Function<ListDevicesFn>(dll_, "FT_ListDevices");
    open_ = Function<OpenFn>(dll_, "FT_Open");
    ee_read_ = Function<EeReadFn>(dll_, "FT_EE_Read");
    port_number_ = Function<GetComPortNumberFn>(dll_, "FT_GetComPortNumber");
    close_ = Function<CloseFn>(dll_, "FT_Close");
    const std::pair<const void*, const char*> functions[] = {
        {reinterpret_cast<void*>(list_), "FT_ListDevices"},
        {reinterpret_cast<void*>(open_), "FT_Open"},
        {reinterpret_cast<void*>(ee_read_), "FT_EE_Read"},
        {reinterpret_cast<void*>(port_number_), "FT_GetComPortNumber"},
        {reinterpret_cast<void*>(close_), "FT_Close"}};
    for (const auto& [function, name] : functions) {
      if (function == nullptr) {
        problem_.kind = D2xxLoadProblem::Kind::kMissingFunction;
        problem_.function = name;
        Unload();  // a DLL we cannot fully use counts as none
        return;
      }
    }
  }
  ~DllD2XX() override { Unload(); }
  DllD2XX(const DllD2XX&) = delete;
  DllD2XX& operator=(const DllD2XX&) = delete;

  FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) override {
    if (dll_ == nullptr) {
      if (flags == FT_LIST_NUMBER_ONLY && arg1 != nullptr) *static_cast<uint32_t*>(arg1) = 0;
      return FT_DEVICE_NOT_FOUND;
    }
    return list_(arg1, arg2, flags);
  }

  FT_STATUS FT_Open(int index, FT_HANDLE* handle) override {
    if (dll_ == nullptr) return FT_DEVICE_NOT_FOUND;
    return open_(index, handle);
  }

  FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) override {
    if (dll_ == nullptr) return FT_INVALID_HANDLE;
    ProgramDataBuffer buffer;
    memset(&buffer, 0, sizeof buffer);
    buffer.data.Signature1 = data->Signature1;
    buffer.data.Signature2 = data->Signature2;
    buffer.data.Version = data->Version;
    buffer.data.Manufacturer = data->Manufacturer;
    buffer.data.ManufacturerId = data->ManufacturerId;
    buffer.data.Description = data->Description;
    buffer.data.SerialNumber = data->SerialNumber;
    return ee_read_(handle, &buffer.data);
  }

  FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::string& port_name) override {
    port_name.clear();
    if (dll_ == nullptr) return FT_INVALID_HANDLE;
    LONG number = -1;  // stays "no port" if a failing driver writes nothing
    const FT_STATUS status = port_number_(handle, &number);
    if (status == FT_OK) port_name = ComPortName(number);
    return status;
  }

  FT_STATUS FT_Close(FT_HANDLE handle) override {
    if (dll_ == nullptr) return FT_INVALID_HANDLE;
    return close_(handle);
  }

  D2xxLoadProblem LoadProblem() const override { return problem_; }

 private:
  void Unload() {
    if (dll_ != nullptr) FreeLibrary(dll_);
    dll_ = nullptr;
  }

  HMODULE dll_ = nullptr;
  ListDevicesFn list_ = nullptr;
  OpenFn open_ = nullptr;
  EeReadFn ee_read_ = nullptr;
  GetComPortNumberFn port_number_ = nullptr;
  CloseFn close_ = nullptr;
  D2xxLoadProblem problem_;
};

}  // namespace

std::string ComPortName(int32_t number) {
  if (number < 0) return std::string();  // -1 (0xFFFFFFFF): the driver gave no port
  return "COM" + std::to_string(number);
}

std::unique_ptr<D2XXUnit> CreateDllD2XX(const std::string& dll_path) {
  return std::make_unique<DllD2XX>(dll_path);
}

std::unique_ptr<D2XXUnit> CreateSystemD2XX() { return CreateDllD2XX("FTD2XX.DLL"); }

}  // namespace quelbrix
