// Files, folders and links the simulator lays out (discovery fixture,
// --link), remembered so that exactly those are removed on exit.
#pragma once

#include <string>
#include <vector>

#include "fronts.h"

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
  AdapterKind kind = AdapterKind::kFtdi;
  std::string can_interface;  // a CAN network interface to list too; empty: none
};

// The tty name and product string a kind's fixture has unless told.
std::string DefaultFixtureTty(AdapterKind kind);
std::string DefaultFixtureProduct(AdapterKind kind);

// A minimal sysfs and dev tree as the kernel lays it out for the kind's
// device: ftdi an FTDI chip (0403:6001); slcan a CDC ACM device with the
// CANable 2.0's ids (16d0:117e, driver cdc_acm, ttyACM); elm327 a CH340
// cable (1a86:7523, driver ch341-uart, ttyUSB), or with a tty named rfcomm*
// a Bluetooth serial port. A CAN interface adds class/net/NAME/type 280.
bool LayFixture(const FixtureParams& params, CreatedPaths& paths, std::string& error);

}  // namespace quelbrix::sim
