// D2XX on Linux: the kernel's ftdi_sio driver owns the chips, so the device
// list, the EEPROM strings and the serial port come from sysfs, and "open"
// means holding the device's ttyUSB node exclusively.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/d2xx.h"

namespace quelbrix {

// The name of a device node's group (its number when the group has no
// name); empty when the node is unknown.
std::string NodeGroup(const std::string& path);

class SysfsD2XX final : public D2XXUnit {
 public:
  // sys_root stands for /sys, dev_dir for /dev (both without trailing '/').
  SysfsD2XX(std::string sys_root, std::string dev_dir);
  ~SysfsD2XX() override;
  SysfsD2XX(const SysfsD2XX&) = delete;
  SysfsD2XX& operator=(const SysfsD2XX&) = delete;

  FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) override;
  FT_STATUS FT_Open(int index, FT_HANDLE* handle) override;
  FT_STATUS FT_EE_Read(FT_HANDLE handle, FT_PROGRAM_DATA* data) override;
  FT_STATUS FT_GetComPortNumber(FT_HANDLE handle, std::string& port_name) override;
  FT_STATUS FT_Close(FT_HANDLE handle) override;
  std::optional<DeniedDevice> LastOpenDenied() const override { return denied_; }
  std::optional<RefusedPort> LastOpenRefused() const override { return refused_; }

  // One FTDI device (one ttyUSB node, or a chip without one).
  struct Device {
    std::string tty;  // "ttyUSB0"; empty when no tty is bound
    std::string manufacturer;
    std::string product;
    std::string serial;
  };
  // The FTDI devices under sys_root: those with a tty in the numeric order
  // of their tty numbers, then those without one.
  std::vector<Device> Enumerate() const;

 private:
  struct OpenDevice;
  OpenDevice* Find(FT_HANDLE handle) const;

  std::string sys_root_;
  std::string dev_dir_;
  std::vector<Device> devices_;  // as of the last FT_ListDevices
  bool listed_ = false;
  std::vector<std::unique_ptr<OpenDevice>> open_;
  std::optional<DeniedDevice> denied_;  // of the last FT_Open
  std::optional<RefusedPort> refused_;
};

}  // namespace quelbrix
