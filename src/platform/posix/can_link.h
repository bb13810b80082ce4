// What the kernel's routing netlink says of one network interface: the
// driver's kind of link (IFLA_INFO_KIND: "can" for a CAN controller's
// driver, "vcan" and "vxcan" for the virtual ones) and, for a controller,
// the bit rate it was set to. sysfs tells neither.
#pragma once

#include <cstdint>
#include <string>

namespace quelbrix {

struct CanLink {
  bool found = false;     // the kernel knows the interface in this namespace
  std::string kind;       // empty when the driver names none
  uint32_t bit_rate = 0;  // 0: none reported (vcan, or not set)
};

CanLink ReadCanLink(const std::string& interface_name);

// A virtual CAN bus (vcan, vxcan): a developer's, never an adapter.
bool IsVirtualCanKind(const std::string& kind);

}  // namespace quelbrix
