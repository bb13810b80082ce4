// quelbrix: the main window on Linux. No configuration and, in normal use,
// no arguments: the adapter is found (or named by the adapter options), the
// worker started and the logs written into the log folder (DefaultLogDir).
// When the window closes after a scan it prints the meter's identification
// (METER:), what it changed since the meter's previous read-out (CHANGED:,
// when the window showed it) and the log file the last scan wrote (LOG:,
// empty when it could not be saved). A log it cannot save goes to standard
// error, as quelbrix-scan's does.
#include <FL/Fl.H>

#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/fltk/fltk_form.h"
#include "app/form1.h"
#include "app/scan_runner.h"
#include "app/window_args.h"
#include "platform/os.h"
#include "worker/scan_block.h"

int main(int argc, char** argv) {
  using namespace quelbrix;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Before any text is made, the argument errors' too: nothing changes it later.
  SetUiLanguage(LanguageAskedFor(args).value_or(SystemUiLanguage()));
  std::string error;
  const auto options = ParseWindowArgs(args, error);
  if (!options) {
    std::cerr << UsageErrorText("quelbrix", error);
    return 2;
  }
  if (options->help) {
    std::cout << WindowHelpText();
    return 0;
  }
  std::shared_ptr<const MeterDefinition> meter;
  if (!ChooseMeter(options->meter, UserMetersDir(), meter, error)) {
    std::cerr << "quelbrix: " << error << std::endl;
    return 2;
  }
  ScanBlock.Meter.Set(meter);
  FltkForm1 window;
  TFormServices services = WithAdapterChoice(options->adapter, SystemFormServices(DiscoveredType(options->adapter)));
  // The worker calls it: the text is taken now.
  services.keep_unsaved_log = [said = std::string(Text(TextId::LogLinesOnStderr))](
                                  const std::string& path, std::string_view bytes, uint32_t error) {
    std::cerr << UnsavedLogText("quelbrix", path, bytes, error) << std::flush;
    return said;
  };
  TForm1 form(ScanBlock, window, std::move(services));
  window.Attach(form);
  form.FormCreate();
  // No adapter, or no log folder to write to: the message was shown.
  if (form.Terminated()) return form.LogFolderRefused() ? 3 : 0;
  window.Show();
  const int status = Fl::run();
  // The close has waited for the worker: its last log is written. As
  // quelbrix-scan says it: LOG: empty when the log could not be saved.
  if (form.Scanned()) {
    const std::string log = SavedLogPath(ScanBlock);
    std::cout << MeterLine(ScanBlock) << "\n";
    // What changed, when the window showed it.
    if (const auto& changes = form.ShownChanges()) {
      if (const auto line = ChangedLine(*changes)) std::cout << *line << "\n";
    }
    std::cout << "LOG: " << log << std::endl;
  }
  return status;
}
