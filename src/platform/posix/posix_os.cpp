#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/os_backend.h"

namespace quelbrix {

std::string ErrorText(uint32_t code) {
  char buffer[256];
  // The XSI strerror_r fills the buffer; glibc's GNU variant returns a pointer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
#else
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer) == 0 ? buffer : "";
#endif
  if (text == nullptr || strlen(text) >= sizeof buffer) return std::string();
  return TrimErrorText(text);
}

// The C library's texts are English, ASCII: the same in either encoding.
std::string ErrorTextUtf8(uint32_t code) { return ErrorText(code); }

namespace {

// "ru_RU.UTF-8" out of "ru_RU.KOI8-R@x", so that the catalog's text comes
// out in UTF-8 whatever the user's locale's code set.
std::string Utf8LocaleOf(std::string_view name) {
  const size_t end = name.find_first_of(".@");
  return std::string(name.substr(0, end)) + ".UTF-8";
}

// The locale whose messages are Russian: the user's own when it is
// Russian, else ru_RU; none when neither is installed. Made once and kept
// for the program's life.
locale_t RussianMessages() {
  static const locale_t russian = [] {
    std::vector<std::string> names;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value == nullptr || *value == '\0') continue;
      if (UiLanguageFromLocale(value, nullptr, nullptr) == UiLanguage::Russian) names.push_back(Utf8LocaleOf(value));
      break;
    }
    names.push_back("ru_RU.UTF-8");
    for (const std::string& name : names) {
      if (const locale_t made = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0))) {
        return made;
      }
    }
    return static_cast<locale_t>(0);
  }();
  return russian;
}

}  // namespace

std::string ErrorTextIn(uint32_t code, UiLanguage language) {
  if (language != UiLanguage::Russian) return ErrorText(code);
  const locale_t russian = RussianMessages();
  if (russian == static_cast<locale_t>(0)) return ErrorText(code);
  const char* text = strerror_l(static_cast<int>(code), russian);
  if (text == nullptr || strlen(text) >= 256) return ErrorText(code);
  return TrimErrorText(text);
}

std::string ExecutableDir() {
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "./";
  std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
}

std::string FileVersion() { return QUELBRIX_VERSION; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
}

std::vector<std::string> ExpandWildcards(std::vector<std::string> args) { return args; }

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void UseUtf8Console() {}
void RestoreConsole() {}

namespace {

std::atomic<std::atomic<int>*> interrupt_count{nullptr};
std::atomic<int> abandon_with{1};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free, "used from a signal handler");

extern "C" void OnInterrupt(int) {
  std::atomic<int>* count = interrupt_count.load();
  if (count != nullptr && count->fetch_add(1) + 1 >= 3) std::_Exit(abandon_with.load());
}

}  // namespace

void CountInterrupts(std::atomic<int>& count, int abandon_status) {
  abandon_with.store(abandon_status);
  interrupt_count.store(&count);
  std::signal(SIGINT, OnInterrupt);
}

namespace os_backend {

namespace {

// Writes all of `bytes` to `fd` (one write(2) unless the system takes less)
// and closes it. Returns 0 or the OS error code.
uint32_t WriteAllAndClose(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return static_cast<uint32_t>(err);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) return static_cast<uint32_t>(errno);
  return 0;
}

}  // namespace

uint32_t CreateNewWithBytes(const std::string& path, std::string_view bytes, bool& taken) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    taken = errno == EEXIST;
    return static_cast<uint32_t>(errno);
  }
  return WriteAllAndClose(fd, bytes);
}

}  // namespace os_backend

namespace {

// Starts `program` with `argument`, never waiting for it: 0 when it was
// started, else the errno of the fork or the exec.
uint32_t StartDetached(const std::string& program, const std::string& argument) {
  // All the children use is made here: between fork and exec a child of a
  // threaded program may make async-signal-safe calls only.
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (quiet < 0) return static_cast<uint32_t>(errno);
  // The program's exec closes the write end; a failed exec writes its errno.
  int exec_status[2];
  if (pipe2(exec_status, O_CLOEXEC) != 0) {
    const int err = errno;
    close(quiet);
    return static_cast<uint32_t>(err);
  }
  const pid_t child = fork();
  if (child == 0) {
    // The browser's parent ends at once, so nobody waits for the browser
    // (init reaps it); its own session keeps the terminal's Ctrl-C away.
    const pid_t browser = fork();
    if (browser > 0) _exit(0);
    if (browser == 0) {
      setsid();
      dup2(quiet, STDIN_FILENO);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execvp(argv[0], argv);
    }
    const int err = errno;  // of the fork or of the exec
    const ssize_t written = write(exec_status[1], &err, sizeof err);
    _exit(written == sizeof err ? 127 : 126);
  }
  const int fork_error = child < 0 ? errno : 0;
  close(exec_status[1]);
  close(quiet);
  int exec_error = 0;
  ssize_t n = 0;
  if (child > 0) {
    do {
      n = read(exec_status[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(exec_status[0]);
  if (fork_error != 0) return static_cast<uint32_t>(fork_error);
  return n == static_cast<ssize_t>(sizeof exec_error) ? static_cast<uint32_t>(exec_error) : 0u;
}

// The program the environment variable `variable` names, else `fallback`.
std::string ChosenProgram(const char* variable, const char* fallback) {
  const char* chosen = std::getenv(variable);
  return chosen != nullptr && chosen[0] != '\0' ? chosen : fallback;
}

}  // namespace

uint32_t OpenInBrowser(const std::string& path) { return StartDetached(ChosenProgram("QUELBRIX_BROWSER", "xdg-open"), path); }

// Desktops' file managers take a folder, not a file to select.
uint32_t OpenFolder(const std::string& dir, const std::string&) {
  return StartDetached(ChosenProgram("QUELBRIX_FOLDER_OPENER", "xdg-open"), dir);
}

namespace {

// mkdir -p: 0 when `dir` exists as a folder afterwards, else the OS error.
uint32_t MakeFolders(const std::string& dir) {
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    const std::string part = dir.substr(0, at);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return static_cast<uint32_t>(errno);
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return static_cast<uint32_t>(errno);
  return S_ISDIR(st.st_mode) ? 0u : static_cast<uint32_t>(ENOTDIR);
}

// $XDG_STATE_HOME/quelbrix/logs/, ~/.local/state/quelbrix/logs/ without
// it; empty when neither the variable nor HOME gives an absolute path.
std::string StateLogDir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    base = std::string(home) + "/.local/state";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/quelbrix/logs/";
}

}  // namespace

uint32_t ProbeWritableFolder(const std::string& dir) {
  std::string name = dir.empty() ? std::string(".") : dir;
  if (name.back() != '/') name += '/';
  name += ".quelbrix-probe-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return static_cast<uint32_t>(errno);
  close(fd);
  unlink(name.c_str());
  return 0;
}

std::string UserMetersDir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    base = std::string(home) + "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/quelbrix/meters/";
}

LogFolder ChooseLogFolder() {
  const std::string exe_dir = ExecutableDir();
  const uint32_t exe_error = ProbeWritableFolder(exe_dir);
  if (exe_error == 0) return LogFolder{exe_dir, 0, {}, 0};
  const std::string state = StateLogDir();
  if (state.empty()) return LogFolder{exe_dir, exe_error, {}, 0};  // no HOME: nowhere else to go
  uint32_t error = MakeFolders(state.substr(0, state.size() - 1));
  if (error == 0) error = ProbeWritableFolder(state);
  return LogFolder{state, error, exe_dir, exe_error};
}

std::string DefaultLogDir() { return ChooseLogFolder().dir; }

}  // namespace quelbrix
