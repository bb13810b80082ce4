// A port list for tests: whatever the test puts in it.
#pragma once

#include "platform/port_list.h"

namespace quelbrix {

class FakePortList final : public PortList {
 public:
  std::vector<ListedPort> ports;
  std::vector<ListedCanInterface> can_interfaces;
  uint32_t permission_error = 13;  // an open failing with this is a refusal
  std::vector<ListedPort> SerialPorts() override { return ports; }
  std::vector<ListedCanInterface> CanInterfaces() override { return can_interfaces; }
  std::optional<DeniedDevice> Denied(const ListedPort& port, uint32_t error) const override {
    if (error != permission_error) return std::nullopt;
    return DeniedDevice{port.port, "/dev/" + port.port, "dialout", port.product, error};
  }
};

}  // namespace quelbrix
