#include "event_loop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace quelbrix::sim {
namespace {

// Unread output beyond this means nobody reads the port: drop it rather
// than grow without bound (a host purges stale input on open anyway).
constexpr size_t kMaxPendingOutput = 1 << 20;
// After a hang-up or read error the master is left alone this long, so a
// persistent condition cannot make poll spin.
constexpr Micros kErrorBackoff{50'000};
// A hang-up discards what the host has not read yet; the line stays up this
// long after the fault fires so the last frame can still reach it.
constexpr Micros kHangupGrace{100'000};

class Elapsed {
 public:
  Micros Now() const {
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Writes as much as the terminal takes now; returns false on a hard error.
bool Flush(int fd, Bytes& pending) {
  size_t done = 0;
  while (done < pending.size()) {
    const ssize_t n = write(fd, pending.data() + done, pending.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(done));
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }
  pending.clear();
  return true;
}

}  // namespace

int RunEventLoop(Simulation& simulation, PseudoTerminal& terminal, int signal_fd) {
  const Elapsed clock;
  Bytes pending;
  Micros quiet_until{0};  // master not polled before this, after an error
  std::optional<Micros> hangup_at;
  uint8_t buffer[4096];

  for (;;) {
    Micros now = clock.Now();
    // The host may have set its end to another rate without writing.
    if (terminal.IsOpen()) simulation.HostRate(terminal.HostBaud());
    simulation.Advance(now);
    Bytes output = simulation.TakeHostOutput();
    pending.insert(pending.end(), output.begin(), output.end());
    if (terminal.IsOpen() && !pending.empty()) {
      if (!Flush(terminal.master(), pending) || pending.size() > kMaxPendingOutput) {
        std::fprintf(stderr, "quelbrix-sim: %zu bytes for the host discarded\n", pending.size());
        pending.clear();
      }
    }
    if (simulation.LineDropped() && terminal.IsOpen()) {
      if (!hangup_at) hangup_at = now + kHangupGrace;
      if (now >= *hangup_at) {
        terminal.Close();
        pending.clear();
      }
    }

    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {-1, 0, 0}};
    const bool watch_master = terminal.IsOpen() && now >= quiet_until;
    if (watch_master) {
      fds[1] = {terminal.master(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    }
    std::optional<Micros> wake = simulation.NextDeadline();
    if (terminal.IsOpen() && !watch_master) wake = wake ? std::min(*wake, quiet_until) : quiet_until;
    if (terminal.IsOpen() && hangup_at) wake = wake ? std::min(*wake, *hangup_at) : *hangup_at;
    timespec timeout{};
    timespec* timeout_ptr = nullptr;
    if (wake) {
      const Micros wait = std::max(Micros{0}, *wake - now);
      timeout.tv_sec = static_cast<time_t>(wait.count() / 1'000'000);
      timeout.tv_nsec = static_cast<long>(wait.count() % 1'000'000) * 1000;
      timeout_ptr = &timeout;
    }
    if (ppoll(fds, 2, timeout_ptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quelbrix-sim: poll: %s\n", std::strerror(errno));
      return 1;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return 0;
    }
    if (fds[1].fd < 0 || fds[1].revents == 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = read(terminal.master(), buffer, sizeof buffer);
      if (n > 0) {
        simulation.HostBytes(std::span<const uint8_t>(buffer, static_cast<size_t>(n)), clock.Now(),
                             terminal.HostBaud());
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLIN)) != 0) quiet_until = clock.Now() + kErrorBackoff;
  }
}

}  // namespace quelbrix::sim
