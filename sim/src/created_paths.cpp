#include "created_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelbrix::sim {
namespace {

std::string Failed(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool CreatedPaths::MakeDirs(const std::string& path, std::string& error) {
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix != ".") {
      if (mkdir(prefix.c_str(), 0755) == 0) {
        created_.push_back(prefix);
      } else if (errno != EEXIST) {
        error = Failed("cannot create folder", prefix);
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

bool CreatedPaths::WriteFile(const std::string& path, const std::string& content, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Failed("cannot create file", path);
    return false;
  }
  created_.push_back(path);
  const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  if (!written) error = Failed("cannot write", path);
  close(fd);
  return written;
}

bool CreatedPaths::MakeSymlink(const std::string& path, const std::string& target, std::string& error) {
  if (symlink(target.c_str(), path.c_str()) != 0) {
    error = Failed("cannot create link", path);
    return false;
  }
  created_.push_back(path);
  return true;
}

void CreatedPaths::RemoveAll() {
  // Folders come before their contents in the list, so newest first empties
  // each before it is removed.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
    if (unlink(it->c_str()) != 0) rmdir(it->c_str());
  }
  created_.clear();
}

bool LayFixture(const FixtureParams& params, CreatedPaths& paths, std::string& error) {
  const std::string sys = params.dir + "/sys";
  const std::string device_rel = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
  const std::string device = sys + "/" + device_rel;
  const std::string interface_rel = device_rel + "/1-1:1.0";
  const std::string port_rel = interface_rel + "/" + params.tty;
  const std::string tty_rel = port_rel + "/tty/" + params.tty;

  struct File {
    std::string path;
    std::string content;
  };
  const File files[] = {
      {device + "/idVendor", "0403\n"},
      {device + "/idProduct", "6001\n"},
      {device + "/manufacturer", "FTDI\n"},
      {device + "/product", params.product + "\n"},
      {device + "/serial", params.serial + "\n"},
      {sys + "/" + interface_rel + "/bInterfaceNumber", "00\n"},
      {sys + "/" + tty_rel + "/dev", "188:0\n"},
  };
  struct Link {
    std::string path;
    std::string target;
  };
  const Link links[] = {
      {sys + "/bus/usb-serial/devices/" + params.tty, "../../../" + port_rel},
      {sys + "/class/tty/" + params.tty, "../../" + tty_rel},
      {params.dir + "/dev/" + params.tty, params.device},
  };

  if (!paths.MakeDirs(sys + "/" + tty_rel, error) ||
      !paths.MakeDirs(sys + "/bus/usb-serial/devices", error) ||
      !paths.MakeDirs(sys + "/class/tty", error) || !paths.MakeDirs(params.dir + "/dev", error)) {
    return false;
  }
  for (const File& file : files) {
    if (!paths.WriteFile(file.path, file.content, error)) return false;
  }
  for (const Link& link : links) {
    if (!paths.MakeSymlink(link.path, link.target, error)) return false;
  }
  return true;
}

}  // namespace quelbrix::sim
