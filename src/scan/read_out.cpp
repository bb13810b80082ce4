/*
 * Builds the default read-out on the first call to DefaultReadOut and returns the same constant
 * object from then on.
 */
#include "scan/read_out.h"

namespace quelbrix {
namespace {

ReadOut BuildDefault() {
  ReadOut r;
  r.identification.push_back(MeterIdentification{0x83, false, "XXXXX-", 5});
  // `required` stays false, so no unanswered request ends the default scan early.
  auto step = [&r](StepKind kind, std::vector<uint16_t> values = {}) {
    ReadStep s;
    s.kind = kind;
    s.values = std::move(values);
    r.steps.push_back(std::move(s));
  };
  step(StepKind::Session, {0xC0});  // StartDiagnosticSession
  step(StepKind::ReadLocal, {0x81, 0x82, 0x83});
  step(StepKind::ReadLocal, {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0});  // the support maps
  step(StepKind::ServiceProbes);
  // Has to follow the map reads, whose replies decide what it sends.
  step(StepKind::SupportedReads);
  step(StepKind::Session, {0x81});  // back to the standard session
  return r;
}

}  // namespace

const ReadOut& DefaultReadOut() {
  static const ReadOut read_out = BuildDefault();
  return read_out;
}

}  // namespace quelbrix
