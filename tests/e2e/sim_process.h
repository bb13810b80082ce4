// Runs the simulator as a child process for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quelbrix::e2e {

class SimProcess {
 public:
  // Starts quelbrix-sim with `args` and waits for the pseudo-terminal path it
  // prints first. Check ok() before use.
  explicit SimProcess(const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !pty_path_.empty(); }
  const std::string& pty_path() const { return pty_path_; }
  // SIGTERM, then the exit status (-1 when it had to be killed).
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pty_path_;
};

// A profile shipped with the simulator.
std::string Profile(const std::string& name);

// Lines of a file; CR LF ends are removed.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace quelbrix::e2e
