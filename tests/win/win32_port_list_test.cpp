// The SetupAPI port list, run under Wine. Wine's SetupAPI lists few COM
// ports, or none: what is checked is that the listing runs through and
// that what it gives is well formed. The hardware-id parsing behind it is
// tested on every system (discover_adapters_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/port_list.h"

namespace quelbrix {
namespace {

TEST(Win32PortList, ListsComPortsWithTheirNames) {
  const auto list = CreateSystemPortList();
  const std::vector<ListedPort> ports = list->SerialPorts();
  long last = -1;
  for (const ListedPort& port : ports) {
    ASSERT_FALSE(port.port.empty());
    if (port.port.rfind("COM", 0) != 0) continue;
    const long number = std::strtol(port.port.c_str() + 3, nullptr, 10);
    EXPECT_GT(number, last) << port.port;  // COM3 before COM10
    last = number;
    EXPECT_FALSE(port.bluetooth && port.vendor_id != 0) << port.port;
  }
  std::printf("SetupAPI listed %zu port(s)\n", ports.size());
  EXPECT_TRUE(list->CanInterfaces().empty());
  // A refused COM port is held, never a lack of rights: no permission help.
  ListedPort any;
  any.port = "COM3";
  EXPECT_FALSE(list->Denied(any, 5).has_value());  // ERROR_ACCESS_DENIED
}

}  // namespace
}  // namespace quelbrix
