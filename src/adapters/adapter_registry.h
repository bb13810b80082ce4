// The adapter list as the programs read it: the chooser, the options and
// their help, discovery's order, the report's reading of the log.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "adapters/adapter_descriptor.h"
#include "discovery/discover_adapters.h"

namespace quelbrix {

// Every model, in discovery's order; the first is the default.
std::span<const AdapterDescriptor* const> AdapterRegistry();
// The model --adapter `name` names; nullptr when there is none.
const AdapterDescriptor* FindAdapterDescriptor(std::string_view name);
// The model `name` names, else the default.
const AdapterDescriptor& AdapterOrDefault(std::string_view name);
// Whether the model runs on this system (SocketCAN: Linux only).
bool RunsHere(const AdapterDescriptor& adapter);
// Every model's finder, in the list's order.
std::vector<ModelFinder> AdapterFinders();

}  // namespace quelbrix
