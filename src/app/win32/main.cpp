// quelbrix.exe: the main window on Windows. No configuration and, in normal
// use, no arguments: the adapter is found through FTD2XX.DLL (or named by the
// adapter options), the worker started and the logs written beside the
// executable; a log that cannot be written there is kept in the user's local
// application data (else the temporary folder), and the window says where.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/form1.h"
#include "app/win32/win32_form.h"  // windows.h, before shellapi.h
#include <shellapi.h>
#include "app/window_args.h"
#include "base/cp1251.h"
#include "platform/os.h"
#include "worker/scan_block.h"

namespace {

// The command line's arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
    arg.resize(arg.size() - 1);  // the terminating zero
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show_command) {
  using namespace quelbrix;
  Win32Form1 window(instance);
  const std::vector<std::string> args = Arguments();
  // Before any text is made, the argument errors' too: nothing changes it later.
  SetUiLanguage(LanguageAskedFor(args).value_or(SystemUiLanguage()));
  std::string error;
  const auto options = ParseWindowArgs(args, error);
  // A window program has no console: the text goes into a message box, the
  // one error alone, the help only when asked for.
  if (!options) {
    window.MessageBox(error + "\n" + Format(TextId::UsagePointer, {"quelbrix.exe"}), kAppTitle);
    return 2;
  }
  if (options->help) {
    window.MessageBox(WindowHelpText(), kAppTitle);
    return 0;
  }
  std::shared_ptr<const MeterDefinition> meter;
  if (!ChooseMeter(options->meter, UserMetersDir(), meter, error)) {
    window.MessageBox(error, kAppTitle);
    return 2;
  }
  ScanBlock.Meter.Set(meter);
  TFormServices services = WithAdapterChoice(options->adapter, SystemFormServices(DiscoveredType(options->adapter)));
  // The worker calls it: the text is taken now.
  services.keep_unsaved_log = [said = std::string(Text(TextId::LogLinesKeptIn))](
                                  const std::string& path, std::string_view bytes, uint32_t) {
    const std::string kept = KeepUnwrittenFile(path, bytes);
    return kept.empty() ? std::string() : said + Cp1251ToUtf8(kept);
  };
  TForm1 form(ScanBlock, window, std::move(services));
  window.Attach(form, ScanBlock);
  if (!window.Create()) return 1;
  form.FormCreate();
  // No adapter, or no log folder to write to: the message was shown.
  if (form.Terminated()) return form.LogFolderRefused() ? 3 : 0;
  window.Show(show_command);
  return window.Run();
}
