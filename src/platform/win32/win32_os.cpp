#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/os_backend.h"
#include "platform/win32/win32_text.h"

namespace quelbrix {
namespace {

// The system's text for `code` in the language `lang_id` (0: the user's),
// whatever the ANSI code page; empty when there is none or it is longer
// than 255 characters.
std::wstring SystemMessage(uint32_t code, DWORD lang_id = 0) {
  wchar_t buffer[256];
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 code, lang_id, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  return std::wstring(buffer, n);
}

}  // namespace

std::string ErrorText(uint32_t code) { return TrimErrorText(ToCodePage(SystemMessage(code), 1251)); }

std::string ErrorTextUtf8(uint32_t code) { return TrimErrorText(Utf8(SystemMessage(code))); }

// The texts of the language asked for where that language is installed
// (a Russian Windows has no English texts, as a rule), else the user's
// display language's.
std::string ErrorTextIn(uint32_t code, UiLanguage language) {
  const DWORD asked = language == UiLanguage::Russian ? MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA)
                                                      : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const std::wstring text = SystemMessage(code, asked);
  return text.empty() ? ErrorTextUtf8(code) : TrimErrorText(Utf8(text));
}

namespace {

std::atomic<UINT> saved_output_cp{0};
std::atomic<std::atomic<int>*> interrupt_count{nullptr};
std::atomic<int> abandon_with{1};

// Runs on a thread of its own, which the system starts for each event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // the default: end
  std::atomic<int>* count = interrupt_count.load();
  if (count == nullptr) return FALSE;
  if (count->fetch_add(1) + 1 >= 3) {
    RestoreConsole();
    std::_Exit(abandon_with.load());
  }
  return TRUE;
}

}  // namespace

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

void UseUtf8Console() {
  const UINT current = GetConsoleOutputCP();  // 0 without a console
  if (current == 0 || current == CP_UTF8) return;
  UINT expected = 0;
  if (saved_output_cp.compare_exchange_strong(expected, current)) std::atexit(RestoreConsole);
  SetConsoleOutputCP(CP_UTF8);
}

void RestoreConsole() {
  const UINT saved = saved_output_cp.exchange(0);
  if (saved != 0) SetConsoleOutputCP(saved);
}

void CountInterrupts(std::atomic<int>& count, int abandon_status) {
  abandon_with.store(abandon_status);
  interrupt_count.store(&count);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

std::vector<std::string> ExpandWildcards(std::vector<std::string> args) {
  std::vector<std::string> expanded;
  for (std::string& arg : args) {
    if (arg.find_first_of("*?") == std::string::npos || arg.rfind("-", 0) == 0) {
      expanded.push_back(std::move(arg));
      continue;
    }
    // The folder part stays as given; the matches replace the last part.
    const size_t slash = arg.find_last_of("\\/:");
    const std::string folder = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
    std::vector<std::string> matches;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(Utf16(arg).c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          matches.push_back(folder + Utf8(found.cFileName));
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    if (matches.empty()) {
      expanded.push_back(std::move(arg));  // the program then names it as unreadable
      continue;
    }
    std::sort(matches.begin(), matches.end());
    expanded.insert(expanded.end(), matches.begin(), matches.end());
  }
  return expanded;
}

std::string ExecutablePath() {
  // Long paths: the buffer grows until the name fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::string();
    if (n < path.size()) {
      path.resize(n);
      return Utf8(path);
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string full = ExecutablePath();
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : full.substr(0, slash + 1);
}

namespace os_backend {

namespace {

// Writes all of `bytes` (one WriteFile unless the system takes less) and
// closes the handle. Returns 0 or the OS error code.
uint32_t WriteAllAndClose(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
      const DWORD err = GetLastError();
      CloseHandle(h);
      return err;
    }
    done += n;
  }
  CloseHandle(h);
  return 0;
}

}  // namespace

uint32_t AppendBytes(const std::string& path, std::string_view bytes) {
  HANDLE h = CreateFileW(Utf16(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  return WriteAllAndClose(h, bytes);
}

uint32_t CreateNewWithBytes(const std::string& path, std::string_view bytes, bool& taken) {
  // Readers on this or another PC may open the file while it is written.
  HANDLE h = CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    return err;
  }
  return WriteAllAndClose(h, bytes);
}

}  // namespace os_backend

namespace {

// The program the environment variable `variable` names; empty when unset.
std::wstring ChosenProgram(const wchar_t* variable) {
  wchar_t chosen[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(variable, chosen, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(chosen, n) : std::wstring();
}

// Starts the command line, never waiting for it: 0, else the error.
uint32_t StartDetached(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return GetLastError();
  }
  CloseHandle(process.hThread);  // started, not waited for
  CloseHandle(process.hProcess);
  return 0;
}

}  // namespace

uint32_t OpenInBrowser(const std::string& path) {
  const std::wstring file = Utf16(path);
  if (const std::wstring chosen = ChosenProgram(L"QUELBRIX_BROWSER"); !chosen.empty()) {
    // Paths hold no quotes on Windows: quoting each is enough.
    return StartDetached(L"\"" + chosen + L"\" \"" + file + L"\"");
  }
  // The handler behind "open" may be a shell extension that wants COM.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SetLastError(0);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD error = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (result > 32) return 0;
  return error != 0 ? error : static_cast<uint32_t>(result);
}

uint32_t OpenFolder(const std::string& dir, const std::string& file) {
  // Explorer's own syntax: /select,"FILE" opens the folder with the file
  // selected. Paths hold no quotes on Windows.
  const std::wstring argument = file.empty() ? L"\"" + Utf16(dir) + L"\"" : L"/select,\"" + Utf16(file) + L"\"";
  const std::wstring chosen = ChosenProgram(L"QUELBRIX_FOLDER_OPENER");
  return StartDetached((chosen.empty() ? std::wstring(L"explorer.exe") : L"\"" + chosen + L"\"") + L" " + argument);
}

uint32_t ProbeWritableFolder(const std::string& dir) {
  std::string name = dir.empty() ? std::string(".\\") : dir;
  if (name.back() != '\\' && name.back() != '/') name += '\\';
  name += ".quelbrix-probe-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(Utf16(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(h);
  return 0;
}

namespace {

// A folder named by the environment, ending in a backslash; empty when unset.
std::string EnvironmentFolder(const char* name) {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  if (n == 0 || n > MAX_PATH) return std::string();
  std::string dir(buffer, n);
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

// %LOCALAPPDATA%\QUELBRIX\logs\, created: its path ending in a backslash
// (empty when the system names no such folder) and 0, or the error of the
// step that failed.
std::string LocalAppDataLogDir(uint32_t& error) {
  PWSTR base = nullptr;
  const HRESULT known = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(known)) {
    CoTaskMemFree(base);
    error = static_cast<uint32_t>(HRESULT_CODE(known));
    return std::string();
  }
  std::wstring dir(base);
  CoTaskMemFree(base);
  const std::wstring logs = dir + L"\\QUELBRIX\\logs";
  error = 0;
  for (const wchar_t* part : {L"\\QUELBRIX", L"\\logs"}) {
    dir += part;
    if (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      error = GetLastError();
      break;
    }
  }
  if (error == 0) {
    const DWORD attributes = GetFileAttributesW(logs.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) error = GetLastError();
    if (error == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) error = ERROR_DIRECTORY;
  }
  return Utf8(logs) + '\\';
}

}  // namespace

std::string KeepUnwrittenFile(const std::string& path, std::string_view bytes) {
  const size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> folders;
  if (const std::string local = EnvironmentFolder("LOCALAPPDATA"); !local.empty()) {
    CreateDirectoryA((local + "QUELBRIX").c_str(), nullptr);  // may exist already
    CreateDirectoryA((local + "QUELBRIX\\logs").c_str(), nullptr);
    folders.push_back(local + "QUELBRIX\\logs\\");
  }
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);  // ends in a backslash
  if (n > 0 && n <= MAX_PATH) folders.emplace_back(temp, n);
  for (const std::string& folder : folders) {
    const std::string kept = folder + name;
    if (kept != path && os_backend::AppendBytes(kept, bytes) == 0) return kept;
  }
  return std::string();
}

std::string UserMetersDir() {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &base))) {
    CoTaskMemFree(base);
    return std::string();
  }
  std::wstring dir(base);
  CoTaskMemFree(base);
  return Utf8(dir + L"\\QUELBRIX\\meters") + '\\';
}

// Beside the program, as Windows programs of this kind keep their logs;
// installed under Program Files, where a user may not write, in the user's
// local application data.
LogFolder ChooseLogFolder() {
  const std::string exe_dir = ExecutableDir();
  const uint32_t exe_error = ProbeWritableFolder(exe_dir);
  if (exe_error == 0) return LogFolder{exe_dir, 0, {}, 0};
  uint32_t error = 0;
  const std::string local = LocalAppDataLogDir(error);
  if (local.empty()) return LogFolder{exe_dir, exe_error, {}, 0};
  if (error == 0) error = ProbeWritableFolder(local);
  return LogFolder{local, error, exe_dir, exe_error};
}

std::string DefaultLogDir() { return ChooseLogFolder().dir; }

}  // namespace quelbrix
