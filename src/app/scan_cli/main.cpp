// quelbrix-scan: one read-out of the meter without a window. See --help.
#include <atomic>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/form1.h"
#include "app/scan_runner.h"
#include "base/utf8_path.h"
#include "platform/os.h"
#include "worker/scan_block.h"

namespace {

std::atomic<int> interrupts{0};

}  // namespace

int main(int argc, char** argv) {
  using namespace quelbrix;
  UseUtf8Console();
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
  // Before any text is made, the argument errors' too: nothing changes it later.
  SetUiLanguage(LanguageAskedFor(args).value_or(SystemUiLanguage()));
  std::string error;
  const auto options = ParseScanArgs(args, error);
  if (!options) {
    std::cerr << UsageErrorText("quelbrix-scan", error);
    return kExitUsage;
  }
  if (options->help) {
    std::cout << ScanHelpText();
    return kExitScanRan;
  }
  if (options->meters) {
    std::cout << MetersListing(UserMetersDir());
    return kExitScanRan;
  }
  // A definition that is refused stops everything before the adapter is looked for.
  std::shared_ptr<const MeterDefinition> meter;
  if (!ChooseMeter(options->meter, UserMetersDir(), meter, error)) {
    std::cerr << "quelbrix-scan: " << error << std::endl;
    return kExitUsage;
  }
  ScanBlock.Meter.Set(meter);
  std::shared_ptr<FrameLogFile> frames;
  if (!options->candump.empty()) {
    frames = std::make_shared<FrameLogFile>(
        options->candump, std::make_unique<std::ofstream>(PathFromUtf8(options->candump), std::ios::binary | std::ios::trunc));
    if (!frames->Opened()) {
      std::cerr << "quelbrix-scan: " << Format(TextId::FrameLogNotOpened, {options->candump}) << std::endl;
      return kExitUsage;
    }
  }
  CountInterrupts(interrupts, kExitAbandoned);  // the third abandons at once
  // --find --port: the list is that port's alone.
  TFormServices system =
      SystemFormServices(DiscoveredType(options->adapter), options->adapter.port, options->adapter.options);
  ScanRunner runner(ScanBlock, ScanServices(*options, std::move(system), frames), *options, std::cout,
                    std::cerr, interrupts, frames);
  runner.ShowProgress(StandardErrorIsTerminal());
  return runner.Run();
}
