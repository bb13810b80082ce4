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

std::string DefaultFixtureTty(AdapterKind kind) { return kind == AdapterKind::kSlcan ? "ttyACM0" : "ttyUSB0"; }

std::string DefaultFixtureProduct(AdapterKind kind) {
  switch (kind) {
    case AdapterKind::kSlcan: return "CANable2 b158aa7";
    case AdapterKind::kElm327: return "USB Serial";
    default: return "USB CAN adapter";
  }
}

bool LayFixture(const FixtureParams& params, CreatedPaths& paths, std::string& error) {
  const std::string sys = params.dir + "/sys";
  const std::string device_rel = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
  const std::string device = sys + "/" + device_rel;
  const std::string interface_rel = device_rel + "/1-1:1.0";
  const bool acm = params.kind == AdapterKind::kSlcan;
  const bool rfcomm = params.kind == AdapterKind::kElm327 && params.tty.rfind("rfcomm", 0) == 0;
  // A USB-serial chip has a port folder between interface and tty; CDC ACM
  // hangs the tty off the interface; rfcomm is a virtual tty.
  const std::string port_rel = interface_rel + "/" + params.tty;
  const std::string tty_rel = rfcomm ? "devices/virtual/tty/" + params.tty
                              : acm  ? interface_rel + "/tty/" + params.tty
                                     : port_rel + "/tty/" + params.tty;

  struct File {
    std::string path;
    std::string content;
  };
  struct Link {
    std::string path;
    std::string target;
  };
  std::vector<std::string> dirs = {sys + "/" + tty_rel, sys + "/class/tty", params.dir + "/dev"};
  std::vector<File> files;
  std::vector<Link> links;
  if (!rfcomm) {
    struct Ids {
      const char* vendor;
      const char* product;
      const char* manufacturer;
    };
    const Ids ids = params.kind == AdapterKind::kSlcan    ? Ids{"16d0", "117e", "Openlight Labs"}
                    : params.kind == AdapterKind::kElm327 ? Ids{"1a86", "7523", ""}
                                                          : Ids{"0403", "6001", "FTDI"};
    files.push_back({device + "/idVendor", std::string(ids.vendor) + "\n"});
    files.push_back({device + "/idProduct", std::string(ids.product) + "\n"});
    if (*ids.manufacturer != '\0') files.push_back({device + "/manufacturer", std::string(ids.manufacturer) + "\n"});
    files.push_back({device + "/product", params.product + "\n"});
    if (params.kind != AdapterKind::kElm327) files.push_back({device + "/serial", params.serial + "\n"});
    files.push_back({sys + "/" + interface_rel + "/bInterfaceNumber", "00\n"});
  }
  files.push_back({sys + "/" + tty_rel + "/dev", (acm ? "166:0\n" : rfcomm ? "216:0\n" : "188:0\n")});
  links.push_back({sys + "/class/tty/" + params.tty, "../../" + tty_rel});
  if (acm) {
    dirs.push_back(sys + "/bus/usb/drivers/cdc_acm");
    links.push_back({sys + "/" + interface_rel + "/driver", "../../../../../../bus/usb/drivers/cdc_acm"});
    links.push_back({sys + "/" + tty_rel + "/device", "../.."});
  } else if (!rfcomm) {
    dirs.push_back(sys + "/bus/usb-serial/devices");
    links.push_back({sys + "/bus/usb-serial/devices/" + params.tty, "../../../" + port_rel});
    if (params.kind == AdapterKind::kElm327) {
      dirs.push_back(sys + "/bus/usb-serial/drivers/ch341-uart");
      links.push_back({sys + "/" + port_rel + "/driver", "../../../../../../../bus/usb-serial/drivers/ch341-uart"});
      links.push_back({sys + "/" + tty_rel + "/device", "../.."});
    }
  }
  links.push_back({params.dir + "/dev/" + params.tty, params.device});
  if (!params.can_interface.empty()) {
    const std::string net_rel = "devices/virtual/net/" + params.can_interface;
    dirs.push_back(sys + "/" + net_rel);
    dirs.push_back(sys + "/class/net");
    files.push_back({sys + "/" + net_rel + "/type", "280\n"});
    links.push_back({sys + "/class/net/" + params.can_interface, "../../" + net_rel});
  }

  for (const std::string& dir : dirs) {
    if (!paths.MakeDirs(dir, error)) return false;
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
