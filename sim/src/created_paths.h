// Files, folders and links the simulator lays out (discovery fixture,
// --link), remembered so that exactly those are removed on exit.
#pragma once

#include <string>
#include <vector>

namespace quelbrix::sim {

class CreatedPaths {
 public:
  CreatedPaths() = default;
  ~CreatedPaths() { RemoveAll(); }
  CreatedPaths(const CreatedPaths&) = delete;
  CreatedPaths& operator=(const CreatedPaths&) = delete;

  // Creates the folder and any missing parents; folders that already
  // existed are left alone on removal.
  bool MakeDirs(const std::string& path, std::string& error);
  // The next three refuse to replace anything that already exists.
  bool WriteFile(const std::string& path, const std::string& content, std::string& error);
  bool MakeSymlink(const std::string& path, const std::string& target, std::string& error);
  // Removes what was created, newest first.
  void RemoveAll();

 private:
  std::vector<std::string> created_;
};

struct FixtureParams {
  std::string dir;      // root of the fake tree
  std::string tty;      // e.g. ttyUSB0
  std::string product;
  std::string serial;
  std::string device;   // the pseudo-terminal's slave path
};

// A minimal sysfs and dev tree for one FTDI device as the kernel lays it out.
bool LayFixture(const FixtureParams& params, CreatedPaths& paths, std::string& error);

}  // namespace quelbrix::sim
