// Every adapter model the tool drives, one line each, in the order discovery
// tries them; the first is the default. Each descriptor is defined in its
// model's folder (adapter_descriptor.h). No include guard: read with
// QUELBRIX_ADAPTER defined, by adapter_registry.cpp only.
QUELBRIX_ADAPTER(kFtdiAdapter)
QUELBRIX_ADAPTER(kSlcanAdapter)
QUELBRIX_ADAPTER(kElm327Adapter)
QUELBRIX_ADAPTER(kSocketCanAdapter)
