// Fuzz target: the simulator's profile reader on any text. It either
// refuses the text with one message (one line naming the origin) or gives a
// profile, and such a profile then runs: the host's initialisation and a few
// requests (one of them segmented) go through adapter and meter in virtual
// time (checks in sim_checks.h).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim_checks.h"

namespace quelbrix::fuzzing {
namespace {

const std::vector<uint8_t>& HostScript() {
  static const std::vector<uint8_t> script = [] {
    std::vector<uint8_t> s{0x5F, 0x00, 0x52, 0x00, 0x55, 0x03, 0x81, 0xFE, 0x03, 0x53, 0x20};
    // Acceptance code 0x763, mask 0xFFF, the other entries open.
    const uint8_t filter[32] = {0xEC, 0x0C, 0, 0, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF,
                                0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF,
                                0xFF, 0x1C, 0,    0,    0xFF, 0x1F, 0xFF, 0xFF};
    s.insert(s.end(), filter, filter + 32);
    s.insert(s.end(), {0x52, 0x00});
    return s;
  }();
  return script;
}

// A 0x60 frame to the meter (0x743) with the data bytes.
std::vector<uint8_t> ToMeter(std::initializer_list<uint8_t> data) {
  std::vector<uint8_t> f{0x60, 0x0C, 0xE8, 0x0C, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  size_t i = 6;
  for (uint8_t b : data) f[i++] = b;
  return f;
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quelbrix;
  using fuzzing::SimFail;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const sim::ProfileLoad load = sim::ParseProfile(text, "fuzz.json");
  if (load.profile.has_value() == !load.error.empty()) SimFail("neither or both of a profile and a message");
  if (!load.profile) {
    if (load.error.rfind("fuzz.json: ", 0) != 0 || load.error.size() == 11) SimFail("message: " + load.error);
    if (load.error.find('\n') != std::string::npos) SimFail("a message of more than one line: " + load.error);
    return 0;
  }
  fuzzing::SimRun run(*load.profile, false, fuzzing::FaultsKnown(text));
  using std::chrono::milliseconds;
  run.Write(fuzzing::HostScript());
  run.RunFor(milliseconds(10));
  for (auto request : {fuzzing::ToMeter({0x02, 0x10, 0xC0}), fuzzing::ToMeter({0x02, 0x21, 0x83}),
                       fuzzing::ToMeter({0x02, 0x21, 0x01})}) {
    run.Write(request);
    run.RunFor(milliseconds(20));
    run.Write(fuzzing::ToMeter({0x30, 0x00, 0x00}));  // flow control for a long reply
    run.RunFor(milliseconds(200));
  }
  // A segmented request: first frame, then the rest after the meter's flow control.
  run.Write(fuzzing::ToMeter({0x10, 0x09, 0x3B, 0x01, 0x02, 0x03, 0x04, 0x05}));
  run.RunFor(milliseconds(50));
  run.Write(fuzzing::ToMeter({0x21, 0x06, 0x07, 0x08}));
  run.RunFor(milliseconds(1500));
  return 0;
}
