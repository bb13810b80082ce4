#include "meter/meter_definition.h"
#include "meter/shipped_meters.h"

namespace quelbrix {
namespace {

// The shipped file of the default meter names it; its read-out is the
// built-in one whatever the file says (a test holds the two equal).
MeterDefinition BuildDefault() {
  MeterDefinition d;
  if (const ShippedMeter* shipped = FindShippedMeter(kDefaultMeterKey)) {
    DefinitionLoad load = ParseMeterDefinition(shipped->text, shipped->key, shipped->key);
    if (load.definition) d = std::move(*load.definition);
  }
  d.key = std::string(kDefaultMeterKey);
  d.origin = std::string(kDefaultMeterKey);
  d.bus = MeterBus{};
  d.read_out = DefaultReadOut();
  d.identifiers.clear();
  return d;
}

}  // namespace

const MeterDefinition& DefaultMeterDefinition() {
  static const MeterDefinition definition = BuildDefault();
  return definition;
}

bool ReadsAsDefault(const MeterDefinition& definition) {
  const MeterDefinition& d = DefaultMeterDefinition();
  return definition.bus == d.bus && definition.read_out == d.read_out;
}

}  // namespace quelbrix
