#include "adapters/adapter_registry.h"

namespace quelbrix {

#define QUELBRIX_ADAPTER(descriptor) extern const AdapterDescriptor descriptor;
#include "adapters/adapter_list.h"
#undef QUELBRIX_ADAPTER

namespace {

constexpr const AdapterDescriptor* kAdapters[] = {
#define QUELBRIX_ADAPTER(descriptor) &descriptor,
#include "adapters/adapter_list.h"
#undef QUELBRIX_ADAPTER
};

}  // namespace

std::span<const AdapterDescriptor* const> AdapterRegistry() { return kAdapters; }

const AdapterDescriptor* FindAdapterDescriptor(std::string_view name) {
  for (const AdapterDescriptor* adapter : kAdapters) {
    if (name == adapter->name) return adapter;
  }
  return nullptr;
}

const AdapterDescriptor& AdapterOrDefault(std::string_view name) {
  const AdapterDescriptor* adapter = FindAdapterDescriptor(name);
  return adapter ? *adapter : *kAdapters[0];
}

bool RunsHere(const AdapterDescriptor& adapter) {
#ifdef _WIN32
  return !adapter.linux_only;
#else
  static_cast<void>(adapter);
  return true;
#endif
}

std::vector<ModelFinder> AdapterFinders() {
  std::vector<ModelFinder> finders;
  for (const AdapterDescriptor* adapter : kAdapters) finders.push_back(ModelFinder{adapter->name, adapter->finder});
  return finders;
}

}  // namespace quelbrix
