#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.h"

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

std::string ExecutableDir() {
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "./";
  std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
}

std::string FileVersion() { return QUELBRIX_VERSION; }

void UseUtf8Console() {}

uint32_t AppendToFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return static_cast<uint32_t>(errno);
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

}  // namespace quelbrix
