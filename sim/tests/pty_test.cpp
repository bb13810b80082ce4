// The real quelbrix-sim binary over its pseudo-terminal, driven by a small
// client of its own here: literal bytes, its own frame reader, and the
// port set up the way the host does (termios2 at 833333 baud, flock, purge).
#include <algorithm>
#include <iterator>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quelbrix::sim::testing_support::TempDir;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// The simulator as a child process with its standard output and error.
class SimProcess {
 public:
  // Runs with a live child when a failed assertion leaves a test early. Wait sets pid_ to -1 once
  // it has collected the child, which keeps this from signalling a process id that may belong to
  // another process by then. SIGKILL cannot be caught, so the blocking waitpid comes to an end.
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Starts it and returns the first line it prints (the terminal's path),
  // or "" if it printed none within two seconds.
  std::string Start(const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return "";
    pid_ = fork();
    if (pid_ == 0) {
      // The child's output goes into the write ends of the pipes, and the read ends stay with the
      // test.
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(out[0]);
      close(err[0]);
      std::vector<char*> argv{const_cast<char*>(QUELBRIX_SIM_BINARY)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(QUELBRIX_SIM_BINARY, argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, which exit would run and flush a second time.
      _exit(127);
    }
    // The parent has to drop its copies of the write ends. While one is open the pipes never
    // report end of file, and Stderr would wait for ever.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    std::string line;
    char c;
    pollfd fd{out_, POLLIN, 0};
    // Reads byte by byte so that nothing after the first newline is taken from the pipe. The 2000
    // ms apply to each byte. If the child exits without printing, the pipe closes, read returns 0
    // and the loop ends at once without waiting out the time.
    while (poll(&fd, 1, 2000) > 0 && read(out_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // Sends the signal and returns the exit status, -1 if killed or stuck.
  int Stop(int signal = SIGTERM) {
    kill(pid_, signal);
    return Wait();
  }
  int Wait() {
    int status = 0;
    // 300 rounds of 10 ms give the child about three seconds. If it is still running then, pid_ is
    // kept and the destructor kills it.
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return -1;
  }
  // Reads until end of file, which comes when the child has ended, so call it after Stop or Wait.
  // The pipe is emptied by this, and a second call returns "".
  std::string Stderr() {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  // User plus system CPU time so far, in clock ticks.
  long CpuTicks() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // brackets. Cutting after the last ')' and the space behind it makes the state, field 3, the
    // first word, which is why the loop counts from 3 up to utime (14) and stime (15).
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// One adapter message without its length byte, which is the payload's size.
struct Frame {
  uint8_t command;
  Bytes payload;
};

// The host's end of the serial line.
class Port {
 public:
  ~Port() { Close(); }

  bool Open(const std::string& path, unsigned baud = 833333) {
    // O_NOCTTY keeps the simulator's terminal from becoming the test's controlling terminal.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    // The lock is not waited for: a second Port on the same path fails here until the first is
    // closed. After any failure fd_ stays set, and the destructor closes it.
    if (fd_ < 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
    termios2 tio{};
    if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
    // With the input, output and local flags cleared the line is raw: no echo, no line buffering
    // and no translation of carriage returns, each of which would alter the bytes under test.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // BOTHER makes the kernel take the two speed fields as plain numbers, which 833333 needs
    // because it is not one of the standard rates.
    tio.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
    tio.c_ispeed = tio.c_ospeed = baud;
    // With both at 0 a read returns at once with what is there. The waiting is done by poll, which
    // is what gives Read and ReadText their time limits.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // The purge comes after the settings and drops whatever arrived before, such as a reply meant
    // for an earlier opening of the port.
    return ioctl(fd_, TCSETS2, &tio) == 0 && ioctl(fd_, TCFLSH, TCIOFLUSH) == 0;
  }
  // The host's end to another rate, as a host does after AT BRD.
  bool SetRate(unsigned baud) {
    // Starts from the current settings and changes just the speeds, so the raw mode made by Open
    // stays. Nothing is purged, and bytes already on their way are kept.
    termios2 tio{};
    if (ioctl(fd_, TCGETS2, &tio) != 0) return false;
    tio.c_ispeed = tio.c_ospeed = baud;
    return ioctl(fd_, TCSETS2, &tio) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
  }
  bool Write(const Bytes& bytes) { return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }

  // The next whole frame within `timeout`, or nullopt.
  std::optional<Frame> Read(milliseconds timeout = milliseconds(1000)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // A frame is the command, a length byte and that many payload bytes: 70 0C is followed by 12
      // more, 14 in all. The first test guards the access to buffer_[1]. Bytes beyond the frame
      // stay in buffer_ for the next call, as one read may bring several frames.
      if (buffer_.size() >= 2 && buffer_.size() >= 2U + buffer_[1]) {
        Frame frame{buffer_[0], Bytes(buffer_.begin() + 2, buffer_.begin() + 2 + buffer_[1])};
        buffer_.erase(buffer_.begin(), buffer_.begin() + 2 + buffer_[1]);
        return frame;
      }
      // The deadline is fixed on entry and the rest computed anew in each round, so bytes
      // trickling in cannot stretch the timeout.
      const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
      pollfd fd{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      uint8_t chunk[256];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      // poll has just reported the port ready, so a read without data means that the other end is
      // gone. The flag lets a test tell this from a timeout, since both return nullopt.
      if (n <= 0) {
        hung_up_ = true;
        return std::nullopt;
      }
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }
  // Writes a frame and expects its echo first.
  bool Command(const Bytes& frame) {
    // Takes the very next frame as the echo, so a reply left unread from an earlier request would
    // be mistaken for it. Read all replies before sending the next command.
    if (!Write(frame)) return false;
    auto echo = Read();
    if (!echo) return false;
    Bytes back{echo->command, static_cast<uint8_t>(echo->payload.size())};
    back.insert(back.end(), echo->payload.begin(), echo->payload.end());
    EXPECT_EQ(back, frame);
    return back == frame;
  }
  bool HungUp() const { return hung_up_; }
  // Text adapters: what arrives within `timeout`, up to and including the
  // first `end` character.
  std::string ReadText(char end, milliseconds timeout = milliseconds(1000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto at = std::find(buffer_.begin(), buffer_.end(), static_cast<uint8_t>(end));
      if (at != buffer_.end()) {
        std::string text(buffer_.begin(), at + 1);
        buffer_.erase(buffer_.begin(), at + 1);
        return text;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
      pollfd fd{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        // On timeout the incomplete text is handed out and removed from buffer_, so a failed
        // comparison shows what did arrive. Read, in contrast, keeps an incomplete frame for the
        // next call.
        std::string text(buffer_.begin(), buffer_.end());
        buffer_.clear();
        return text;
      }
      uint8_t chunk[256];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }
  bool WriteText(const std::string& text) { return Write(Bytes(text.begin(), text.end())); }

 private:
  int fd_ = -1;
  // Bytes received but not yet returned, shared by Read and ReadText.
  Bytes buffer_;
  bool hung_up_ = false;
};

// The start-up sequence, sent in this order by Initialise. Each entry is a whole frame with its
// length in the second byte, for example 0x20 for the 32 bytes of the fourth.
// LineDropHangsUpTheHost counts on there being five of them.
const Bytes kInit[] = {
    {0x5F, 0x00},
    {0x52, 0x00},
    {0x55, 0x03, 0x81, 0xFE, 0x03},
    {0x53, 0x20, 0xEC, 0x0C, 0x00, 0x00, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF,
     0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1F, 0xFF, 0xFF, 0xFF, 0x1C, 0x00, 0x00, 0xFF, 0x1F, 0xFF, 0xFF},
    {0x52, 0x00},
};

Bytes ToMeter(std::initializer_list<uint8_t> data) {
  // 14 bytes: command, length 0x0C, the two identifier bytes, two zero bytes and eight data bytes
  // from index 6, zero where `data` is shorter. It must hold at most eight bytes. E8 0C is
  // identifier 0x743: its upper eight bits are 0xE8, and its lower three, 3, are shifted left by
  // two to 0x0C.
  Bytes frame(14, 0x00);
  const uint8_t header[] = {0x60, 0x0C, 0xE8, 0x0C};
  std::copy(std::begin(header), std::end(header), frame.begin());
  std::copy(data.begin(), data.end(), frame.begin() + 6);
  return frame;
}

// The eight data bytes of a 0x70 frame from the meter's 0x763.
Bytes FromMeter(const std::optional<Frame>& frame) {
  EXPECT_TRUE(frame.has_value());
  // A gtest assertion cannot leave a function that returns a value, so a bad frame yields an empty
  // vector. The caller's comparison or size check then fails too.
  if (!frame) return {};
  EXPECT_EQ(frame->command, 0x70);
  EXPECT_EQ(frame->payload.size(), 12U);
  if (frame->payload.size() != 12) return {};
  // EC 0C is 0x763 packed as in ToMeter: 0x763 >> 3 is 0xEC, and the lower three bits, 3, shifted
  // left by two give 0x0C.
  EXPECT_EQ(frame->payload[0], 0xEC);
  EXPECT_EQ(frame->payload[1], 0x0C);
  return Bytes(frame->payload.begin() + 4, frame->payload.end());
}

void Initialise(Port& port) {
  // A failed assertion returns from this helper only; the calling test carries on and reports its
  // own failures after it. The cast makes gtest print the command as a number and not as a
  // character.
  for (const Bytes& command : kInit) ASSERT_TRUE(port.Command(command)) << "init command " << int{command[0]};
}

void ExpectSessionReply(Port& port) {
  // In the data the first byte is the length, 2, and a positive answer repeats the service plus
  // 0x40: 10 C0 is answered by 50 C0.
  ASSERT_TRUE(port.Command(ToMeter({0x02, 0x10, 0xC0})));
  EXPECT_EQ(FromMeter(port.Read()), (Bytes{0x02, 0x50, 0xC0, 0, 0, 0, 0, 0}));
}

std::string Profile(const char* name) { return std::string(QUELBRIX_SIM_PROFILE_DIR) + "/" + name; }

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& event) {
  for (const std::string& line : lines) {
    // A trace line starts with a time stamp in its first six columns, and the event begins at
    // column 7. The rest has to match completely.
    if (line.size() > 7 && line.substr(7) == event) return true;
  }
  return false;
}

TEST(SimPty, InitRequestAndSegmentedReply) {
  TempDir tmp;
  const std::string trace = tmp.path() + "/trace.txt";
  SimProcess sim;
  const std::string path = sim.Start({"--trace", trace});
  ASSERT_FALSE(path.empty());
  Port port;
  ASSERT_TRUE(port.Open(path));
  Initialise(port);
  ExpectSessionReply(port);

  ASSERT_TRUE(port.Command(ToMeter({0x02, 0x21, 0x83})));
  const Bytes first = FromMeter(port.Read());
  ASSERT_EQ(first.size(), 8U);
  ASSERT_EQ(first[0] >> 4, 1);
  // The length has 12 bits: four in the low half of the first byte and eight in the second. The
  // text below makes 31 bytes, so the frame starts 10 1F and carries the first six of them.
  const size_t length = ((first[0] & 0x0FU) << 8) | first[1];
  Bytes reply(first.begin() + 2, first.end());
  // The flow control frame: carry on, with no block limit and no pause. The consecutive frames are
  // read only after this has been sent.
  ASSERT_TRUE(port.Command(ToMeter({0x30, 0x00, 0x00})));
  for (uint8_t sn = 1; reply.size() < length; ++sn) {
    const Bytes cf = FromMeter(port.Read());
    ASSERT_EQ(cf.size(), 8U);
    EXPECT_EQ(cf[0], 0x20 | (sn & 0x0F));
    // After the first six bytes 25 remain, which take four frames of 7, 7, 7 and 4. The minimum
    // leaves out the padding of the last one.
    reply.insert(reply.end(), cf.begin() + 1, cf.begin() + 1 + std::min<size_t>(7, length - reply.size()));
  }
  // The literal is split because a hex escape takes every hex digit that follows, so "\x8312AB"
  // would not end after 83.
  EXPECT_EQ(std::string(reply.begin(), reply.end()), "\x61\x83" "12ABC-34567 KOMBI HW04 SW0312");
  EXPECT_FALSE(port.Read(milliseconds(100)).has_value()) << "nothing more";

  // The trace is read once the simulator has exited, when the file is complete.
  EXPECT_EQ(sim.Stop(), 0);
  const std::vector<std::string> lines = Lines(trace);
  for (const char* event : {"H>A 5F 00", "A>H 5F 00", "SET bitrate=500000 sample=80% sjw=15%",
                            "FILTER code=763 mask=7FF", "H>A 60 0C E8 0C 00 00 02 10 C0 00 00 00 00 00",
                            "BUS 743 02 10 C0 00 00 00 00 00", "BUS 763 02 50 C0 00 00 00 00 00",
                            "A>H 70 0C EC 0C 08 00 02 50 C0 00 00 00 00 00", "BUS 743 30 00 00 00 00 00 00 00"}) {
    EXPECT_TRUE(HasLine(lines, event)) << event;
  }
  long previous = 0;
  for (const std::string& line : lines) {
    ASSERT_GE(line.size(), 8U);
    const long stamp = std::stol(line.substr(0, 6));
    EXPECT_GE(stamp, previous) << line;
    previous = stamp;
  }
}

TEST(SimPty, OtherTrafficIsFilteredOut) {
  TempDir tmp;
  const std::string trace = tmp.path() + "/trace.txt";
  SimProcess sim;
  const std::string path = sim.Start({"--profile", Profile("busy-bus.json"), "--trace", trace});
  ASSERT_FALSE(path.empty());
  Port port;
  ASSERT_TRUE(port.Open(path));
  std::this_thread::sleep_for(milliseconds(60));  // traffic before the host is there
  Initialise(port);
  EXPECT_FALSE(port.Read(milliseconds(150)).has_value());
  ExpectSessionReply(port);
  EXPECT_EQ(sim.Stop(), 0);
  // Silence at the port would also come from a bus without traffic. The dropped frames in the
  // trace prove that there was some. 762 differs from the wanted 763 in one bit, so it shows that
  // the filter compares the lowest bit as well.
  bool dropped_5a0 = false;
  bool dropped_762 = false;
  for (const std::string& line : Lines(trace)) {
    dropped_5a0 = dropped_5a0 || line.find(" DROP 5A0 00 1E") != std::string::npos;
    dropped_762 = dropped_762 || line.find(" DROP 762 03 7F 21 31") != std::string::npos;
  }
  EXPECT_TRUE(dropped_5a0);
  EXPECT_TRUE(dropped_762);
}

TEST(SimPty, ReopenedPortKeepsWorkingAndIdleCostsNothing) {
  SimProcess sim;
  const std::string path = sim.Start({});
  ASSERT_FALSE(path.empty());
  {
    Port port;
    ASSERT_TRUE(port.Open(path));
    Initialise(port);
    // Leave with a reply still in flight: the next open purges it.
    ASSERT_TRUE(port.Write(ToMeter({0x02, 0x10, 0xC0})));
  }
  // Gives the simulator time to notice the closed port, so that this work is not counted as
  // idling.
  std::this_thread::sleep_for(milliseconds(50));
  const long ticks = sim.CpuTicks();
  std::this_thread::sleep_for(milliseconds(500));
  // At the usual 100 ticks a second, a loop spinning through the 500 ms would use about 50 ticks.
  // Fewer than 5 is under 50 ms.
  EXPECT_LT(sim.CpuTicks() - ticks, 5) << "busy while nobody has the port open";
  for (int cycle = 0; cycle < 3; ++cycle) {
    Port port;
    ASSERT_TRUE(port.Open(path));
    Initialise(port);
    ExpectSessionReply(port);
  }
  EXPECT_TRUE(sim.Running());
  EXPECT_EQ(sim.Stop(SIGINT), 0);
}

TEST(SimPty, TimingReportsTheModelledWireTimeOnExit) {
  for (bool timing : {true, false}) {
    SCOPED_TRACE(timing ? "--timing" : "no --timing");
    SimProcess sim;
    const std::string path = sim.Start(timing ? std::vector<std::string>{"--timing"} : std::vector<std::string>{});
    ASSERT_FALSE(path.empty());
    Port port;
    ASSERT_TRUE(port.Open(path));
    Initialise(port);
    ExpectSessionReply(port);
    EXPECT_EQ(sim.Stop(), 0);
    const std::string err = sim.Stderr();
    // This text is 40 characters long, the offset at which the total is parsed below. Change both
    // together.
    const size_t at = err.find("quelbrix-sim: modelled wire time: total ");
    if (!timing) {
      EXPECT_EQ(at, std::string::npos) << err;
      continue;
    }
    ASSERT_NE(at, std::string::npos) << err;
    // Six frames each way and the reply delay: a little over 3 ms.
    const double total = std::stod(err.substr(at + 40));
    EXPECT_GT(total, 3.0) << err;
    EXPECT_LT(total, 10.0) << err;
    // The last part fixes the meter's share at 3.000 ms, which is why the total has to be above
    // 3.0.
    for (const char* part : {", serial in ", " ms, serial out ", " ms, bus ", " ms, meter 3.000 ms\n"}) {
      EXPECT_NE(err.find(part), std::string::npos) << part;
    }
  }
}

TEST(SimPty, FixtureAndLinkAreRemovedOnSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir tmp;
    const fs::path root = tmp.path();
    SimProcess sim;
    const std::string path = sim.Start({"--fixture", root.string(), "--serial", "QZ0000099999", "--tty",
                                        "ttyUSB1", "--link", (root / "port").string()});
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::read_symlink(root / "dev/ttyUSB1"), path);
    EXPECT_EQ(fs::read_symlink(root / "port"), path);
    // The ".." steps are left to the kernel, which follows a symbolic link before going up. The
    // file is thus found from where ttyUSB1 leads, not from how the path is spelled.
    std::ifstream serial(root / "sys/bus/usb-serial/devices/ttyUSB1/../../serial");
    std::string text;
    std::getline(serial, text);
    EXPECT_EQ(text, "QZ0000099999");
    Port port;
    ASSERT_TRUE(port.Open((root / "dev/ttyUSB1").string()));
    EXPECT_TRUE(port.Command(kInit[0]));

    EXPECT_EQ(sim.Stop(signal), 0);
    EXPECT_FALSE(fs::exists(root / "sys"));
    EXPECT_FALSE(fs::exists(root / "dev"));
    // exists would follow the link and report false for one left dangling, so the link itself is
    // looked at.
    EXPECT_FALSE(fs::is_symlink(root / "port"));
    // The directory was there before the simulator, which has to remove just what it put in.
    EXPECT_TRUE(fs::exists(root));
  }
}

TEST(SimPty, LineDropHangsUpTheHost) {
  SimProcess sim;
  const std::string path = sim.Start({"--profile", Profile("fault-line-drop.json")});
  ASSERT_FALSE(path.empty());
  Port port;
  ASSERT_TRUE(port.Open(path));
  Initialise(port);  // 5 frames
  ExpectSessionReply(port);  // 7
  // The frames towards the host are what adds up: five echoes, then an echo and a reply, then this
  // echo as the eighth. Command still succeeds, and the reply, which would be the ninth, never
  // comes.
  ASSERT_TRUE(port.Command(ToMeter({0x02, 0x10, 0xC0})));  // the 8th, the last
  EXPECT_FALSE(port.Read(milliseconds(500)).has_value());
  EXPECT_TRUE(port.HungUp());
  EXPECT_TRUE(sim.Running());
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimPty, SlcanAtItsRateAndNotAtAnother) {
  TempDir tmp;
  const std::string trace = tmp.path() + "/trace.txt";
  SimProcess sim;
  const std::string path = sim.Start({"--adapter", "slcan", "--trace", trace});
  ASSERT_FALSE(path.empty());
  {
    // The inner scope closes this port and with it gives up the lock, without which the second
    // Open would fail.
    Port wrong;
    ASSERT_TRUE(wrong.Open(path, 38400));
    ASSERT_TRUE(wrong.WriteText("V\r"));
    EXPECT_EQ(wrong.ReadText('\r', milliseconds(200)), "") << "a host at 38400 baud is not understood";
  }
  Port port;
  ASSERT_TRUE(port.Open(path, 115200));
  // The first C is refused because the channel is not open yet; after O the same command is
  // accepted, as the end of the test shows. In "t74330210C0" 743 is the identifier, 3 the number
  // of bytes and 02 10 C0 the data.
  const std::pair<const char*, const char*> steps[] = {
      {"C\r", "\a"}, {"S6\r", "\r"}, {"O\r", "\r"}, {"t74330210C0\r", "z\r"}};
  for (const auto& [command, answer] : steps) {
    ASSERT_TRUE(port.WriteText(command));
    // A refusal is a lone BEL without a carriage return, so waiting for '\r' would sit out the
    // whole timeout.
    EXPECT_EQ(port.ReadText(answer[0] == '\a' ? '\a' : '\r'), answer) << command;
  }
  EXPECT_EQ(port.ReadText('\r'), "t76380250C00000000000\r");
  ASSERT_TRUE(port.WriteText("C\r"));
  EXPECT_EQ(port.ReadText('\r'), "\r");
  EXPECT_EQ(sim.Stop(), 0);
  const std::vector<std::string> lines = Lines(trace);
  EXPECT_TRUE(HasLine(lines, "BUS 743 02 10 C0 00 00 00 00 00"));
  EXPECT_TRUE(HasLine(lines, "A>H \"t76380250C00000000000\\r\""));
}

TEST(SimPty, Elm327AtItsRateWithItsTiming) {
  SimProcess sim;
  const std::string path = sim.Start({"--adapter", "elm327", "--timing"});
  ASSERT_FALSE(path.empty());
  Port port;
  ASSERT_TRUE(port.Open(path, 38400));
  // The order matters, as each command changes how later answers look. ATE0 is itself still
  // echoed, and nothing is after it. With ATH1 the reply shows its identifier and length byte;
  // after ATH0 a long reply comes as the total length, 01F for 31 bytes, and numbered lines. The
  // last digit of "1081 1" and "21831" is the number of replies to wait for.
  const std::pair<const char*, const char*> steps[] = {
      {"ATZ\r", "ATZ\r\r\rELM327 v1.5\r\r>"}, {"ATE0\r", "ATE0\rOK\r\r>"},
      {"ATSP6\r", "OK\r\r>"},                    {"ATSH743\r", "OK\r\r>"},
      {"ATCRA763\r", "OK\r\r>"},                 {"ATFCSH743\r", "OK\r\r>"},
      {"ATFCSD300000\r", "OK\r\r>"},             {"ATFCSM1\r", "OK\r\r>"},
      {"ATH1\r", "OK\r\r>"},                     {"1081 1\r", "763 02 50 81 00 00 00 00 00\r\r>"},
      {"ATH0\r", "OK\r\r>"},
      {"21831\r",
       "01F\r0: 61 83 31 32 41 42\r1: 43 2D 33 34 35 36 37\r2: 20 4B 4F 4D 42 49 20\r"
       "3: 48 57 30 34 20 53 57\r4: 30 33 31 32\r\r>"}};
  for (const auto& [command, answer] : steps) {
    ASSERT_TRUE(port.WriteText(command));
    EXPECT_EQ(port.ReadText('>', milliseconds(2000)), answer) << command;
  }
  EXPECT_EQ(sim.Stop(), 0);
  // The restart counts as the interface's own time.
  const std::string err = sim.Stderr();
  const size_t at = err.find(" ms, adapter ");
  ASSERT_NE(at, std::string::npos) << err;
  // The searched text is 13 characters long, so the number starts right behind it.
  EXPECT_GE(std::stod(err.substr(at + 13)), 500.0) << err;
}

// AT BRD through the real loop: the simulator hears the host's new rate
// although the host writes nothing until the version text has come.
TEST(SimPty, Elm327SwitchesItsRate) {
  SimProcess sim;
  const std::string path = sim.Start({"--adapter", "elm327", "--timing"});
  ASSERT_FALSE(path.empty());
  Port port;
  ASSERT_TRUE(port.Open(path, 38400));
  ASSERT_TRUE(port.WriteText("ATE0\r"));
  EXPECT_EQ(port.ReadText('>', milliseconds(2000)), "ATE0\rOK\r\r>");
  ASSERT_TRUE(port.WriteText("ATBRTFF\r"));  // 1.275 s for each side: room on a busy machine
  EXPECT_EQ(port.ReadText('>', milliseconds(2000)), "OK\r\r>");
  // The argument is a hex divisor of 4,000,000: 0x45 is 69, which gives about 57971 baud, close
  // enough to the 57600 set below.
  ASSERT_TRUE(port.WriteText("ATBRD45\r"));
  // Read up to the carriage return, as no prompt follows this OK. The next text already comes at
  // the new rate, so the host has to switch between the two reads.
  EXPECT_EQ(port.ReadText('\r', milliseconds(2000)), "OK\r");
  ASSERT_TRUE(port.SetRate(57600));
  EXPECT_EQ(port.ReadText('\r', milliseconds(3000)), "ELM327 v1.5\r");
  // The carriage return confirms the new rate to the interface, which would otherwise go back to
  // the old one.
  ASSERT_TRUE(port.WriteText("\r"));
  EXPECT_EQ(port.ReadText('>', milliseconds(2000)), "OK\r\r>");
  ASSERT_TRUE(port.WriteText("ATI\r"));
  EXPECT_EQ(port.ReadText('>', milliseconds(2000)), "ELM327 v1.5\r\r>");
  EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimPty, RefusesBadProfilesAndOptionsBeforeStarting) {
  TempDir tmp;
  const std::string profile = tmp.path() + "/bad.json";
  // The unnamed stream is destroyed at the end of this statement, so the file is written and
  // closed before the simulator opens it.
  std::ofstream(profile) << R"({"identifiers": {"0x21": {"data": "01 0xZZ"}}})";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--profile", profile}, profile + ": identifiers[\"0x21\"].data: \"0xZZ\" is not a hex byte"},
      {{"--profile", tmp.path() + "/missing.json"}, tmp.path() + "/missing.json: cannot be read"},
      {{"--speed", "9600"}, "unknown option --speed"},
      {{"--adapter", "can232"}, "--adapter takes ftdi, slcan or elm327, not can232"},
      {{"--adapter", "slcan", "--baud", "fast"}, "--baud takes a line rate of 300-4000000, not fast"},
      {{"--baud", "38400"}, "--baud is for --adapter slcan or elm327"},
  };
  for (const Case& c : cases) {
    SimProcess sim;
    EXPECT_EQ(sim.Start(c.args), "");
    // Status 2 is the refusal itself. A program that could not be started would give 127, and one
    // still running -1.
    EXPECT_EQ(sim.Wait(), 2);
    EXPECT_NE(sim.Stderr().find(c.message), std::string::npos) << c.message;
  }
}

}  // namespace
