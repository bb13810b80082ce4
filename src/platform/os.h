// Small services of the operating system outside the serial port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui_language.h"

namespace quelbrix {

// The system's message text for an error code, trimmed by TrimErrorText:
// ErrorText in code page 1251, as the exchange log holds it (characters the
// code page lacks become their nearest letter or '?'), ErrorTextUtf8 for the
// window and the console. Empty when the system has no text or it does not
// fit 256 characters.
std::string ErrorText(uint32_t code);
std::string ErrorTextUtf8(uint32_t code);
// The same text for a person reading `language`, UTF-8, where the system
// has it in that language: Windows' in the user's display language unless
// English is asked for and installed; on Linux the C library's translation
// under the user's locale (a Russian one when Russian is asked for and the
// user's is not), when that locale is installed. Else ErrorTextUtf8's. The
// log never takes this text: its lines stay as they are.
std::string ErrorTextIn(uint32_t code, UiLanguage language);

// Removes trailing blanks, control characters and full stops.
std::string TrimErrorText(std::string_view raw);

// The separator a path ends in when this system names a folder ('/' is also
// taken on Windows).
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Folder of the running executable, ending in the path separator.
std::string ExecutableDir();

// Console programs print UTF-8: the Windows console is told so, and its
// code page is given back when the program ends (RestoreConsole, also run at
// exit); elsewhere the terminal speaks UTF-8 already.
void UseUtf8Console();
void RestoreConsole();

// Whether the program's standard error is a terminal (a console on
// Windows), not a file or a pipe.
bool StandardErrorIsTerminal();

// Counts the console's interrupts into `count` from here on: Ctrl-C (SIGINT;
// on Windows Ctrl-C and Ctrl-Break through the console's control handler).
// The third ends the process at once with `abandon_status`, the console
// restored. `count` must outlive the program's run.
void CountInterrupts(std::atomic<int>& count, int abandon_status);

// The program's arguments after its name, UTF-8: on Windows read from the
// wide command line (argv holds them in the ANSI code page), elsewhere argv.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Arguments with wildcards (* or ?) replaced by the files they match, sorted,
// as a Windows user expects of a program that takes files (the Windows shell
// leaves them to the program); one that matches nothing stays as it is.
// Elsewhere the shell has expanded them: the list as it is.
std::vector<std::string> ExpandWildcards(std::vector<std::string> args);

// FileVersion of the running program ("1.0.0.1"); empty when unknown.
std::string FileVersion();

// Creates the file at `path` only when no file of that name exists, in one
// step of the file system (O_EXCL, CREATE_NEW: atomic on a local disk and on
// an SMB share), so two programs, on one PC or on two writing into one
// shared folder, never get the same file; then writes `bytes` in one write
// where the system takes them whole, so that a reader elsewhere sees the
// file complete or, at worst, cut short. Returns 0 or the OS error code of
// the step that failed. A name that is taken sets `taken`, leaves the file
// as it was and hands nothing on; the bytes of any other failure go to the
// unwritten-file sink, when one is set.
uint32_t WriteNewFile(const std::string& path, std::string_view bytes, bool& taken);

// Receives the bytes of a file that WriteNewFile could not write, so that a
// front-end without a window can hand them on (quelbrix-scan prints them).
// Set it before any other thread writes files; an empty sink drops them.
using UnwrittenFileSink =
    std::function<void(const std::string& path, std::string_view bytes, uint32_t error)>;
void SetUnwrittenFileSink(UnwrittenFileSink sink);
void ReportUnwrittenFile(const std::string& path, std::string_view bytes, uint32_t error);

// Windows: keeps the bytes of a file WriteNewFile could not write where this
// user may write, under the same name: in %LOCALAPPDATA%\QUELBRIX\logs
// (created), else in %TEMP%. Returns the path written, empty when neither
// took them. (Linux has no such step: its programs print the lines on
// standard error.)
std::string KeepUnwrittenFile(const std::string& path, std::string_view bytes);

// Opens the file at `path` in the system's browser and returns at once,
// never waiting for the browser: Windows hands it to the shell
// (ShellExecute "open"), Linux to xdg-open, started detached. The
// environment's QUELBRIX_BROWSER, when set, names a program started instead,
// with the path as its one argument. 0 when started, else the OS error code
// (the program not found, say).
uint32_t OpenInBrowser(const std::string& path);

// 0 when a file can be created in `dir` (tried with a probe file that is
// removed again), else the OS error code.
uint32_t ProbeWritableFolder(const std::string& dir);

// The folder the logs go to, ending in the path separator: the executable's
// folder when a file can be created there; otherwise (an installed program)
// the fall-back, created when needed: Linux $XDG_STATE_HOME/quelbrix/logs, by
// default ~/.local/state/quelbrix/logs; Windows %LOCALAPPDATA%\QUELBRIX\logs.
// `error` is 0 when a file can be created in `dir`, else why not: then `dir`
// is the last folder tried (the fall-back, unless there is none: no HOME).
// When the executable's folder was passed over, `passed_over` names it and
// `passed_over_error` says why.
struct LogFolder {
  std::string dir;
  uint32_t error = 0;
  std::string passed_over;
  uint32_t passed_over_error = 0;
};
LogFolder ChooseLogFolder();
// ChooseLogFolder's folder.
std::string DefaultLogDir();

// Opens the folder `dir` in the system's file manager and returns at once:
// Windows Explorer with `file` selected when one is given (explorer
// /select,FILE), else the folder; Linux xdg-open on the folder, started
// detached. The environment's QUELBRIX_FOLDER_OPENER, when set, names a
// program started instead with the same argument. 0 when started, else the
// OS error code.
uint32_t OpenFolder(const std::string& dir, const std::string& file);

// The folder of the user's own meter definitions, ending in the path
// separator, whether or not it exists: $XDG_CONFIG_HOME/quelbrix/meters, by
// default ~/.config/quelbrix/meters (Linux); %APPDATA%\QUELBRIX\meters
// (Windows). Empty when the system names no such place.
std::string UserMetersDir();

}  // namespace quelbrix
