/*
 * Forks the simulator with its stdout on a pipe, and takes the first line it prints as the
 * pseudo-terminal path. That path stays empty on failure, which is how callers learn of it. The
 * destructor stops and reaps the child before closing the pipe.
 */
#include "e2e/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quelbrix::e2e {

SimProcess::SimProcess(const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The duplicate lacks close-on-exec, so stdout survives execv while both original pipe ends
    // close.
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    std::string path = QUELBRIX_SIM_PATH;
    argv.push_back(path.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's write end closed, a child that dies early gives end of file, not a
  // ten-second wait.
  close(out[1]);
  out_fd_ = out[0];
  if (pid_ < 0) return;
  // The first line is the pseudo-terminal's path.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(out_fd_, &c, 1) != 1) break;
    if (c == '\n') {
      pty_path_ = line;
      break;
    }
    line += c;
  }
}

int SimProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // 500 polls of 10 ms allow about 5 s before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Makes a later Stop(), including the destructor's, return -1 without signalling a reused
      // pid.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

SimProcess::~SimProcess() {
  Stop();
  if (out_fd_ >= 0) close(out_fd_);
}

std::string Profile(const std::string& name) { return std::string(QUELBRIX_SIM_PROFILES) + "/" + name; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace quelbrix::e2e
