// The real services of the form: discovery of every adapter kind, the
// worker thread, the program's version and its log folder, the comparison
// with the meter's previous read-out and the HTML report.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/form1.h"
#include "app/ui_texts.h"
#include "base/utf8_path.h"
#include "adapters/adapter_registry.h"
#include "discovery/discover_adapters.h"
#include "platform/clock.h"
#include "platform/d2xx.h"
#include "platform/os.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"
#include "shown_fields.h"
#include "since_previous.h"
#include "worker/tc1.h"

namespace quelbrix {
namespace {

// The names as the system opens them, or the one device behind both (a
// by-id link, a path to the node).
bool SamePort(const std::string& a, const std::string& b) {
  const std::string path_a = SerialPortPath(a), path_b = SerialPortPath(b);
  if (path_a == path_b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(PathFromUtf8(path_a), PathFromUtf8(path_b), ec);
}

// "* slcan      CANable slcan [ttyACM0]": the model as --adapter names it.
std::string ListingLine(const DiscoveredAdapter& adapter, bool used) {
  char model[16];
  std::snprintf(model, sizeof model, "%-10s", adapter.adapter.c_str());
  return std::string(used ? "* " : "  ") + model + " " + DeviceLine(adapter).substr(8);
}

// The models this system has, as discovery asks them.
std::vector<ModelFinder> FindersHere() {
  std::vector<ModelFinder> finders;
  for (const AdapterDescriptor* adapter : AdapterRegistry()) {
    if (RunsHere(*adapter)) finders.push_back(ModelFinder{adapter->name, adapter->finder});
  }
  return finders;
}

FoundAdapter Discover(TScanBlock& block, const DiscoveryPlan& plan) {
  const auto d2xx = CreateSystemD2XX();
  const auto ports = CreateSystemPortList();
  const Discovery discovery = DiscoverAdapters(
      DiscoverySystem{*d2xx, *ports, [] { return CreateSystemSerialPort(); }, SystemClock(), SamePort}, plan,
      FindersHere());
  FoundAdapter found;
  found.sought = plan.only;
  found.denied = discovery.denied;
  found.searched = discovery.searched;
  found.refused = discovery.refused;
  found.problem = D2xxProblem(d2xx->LoadProblem());
  // The port named did not open: its path and the system's reason, as a
  // scan's log gives them.
  if (discovery.found.empty() && !discovery.denied && discovery.port_error != 0) {
    found.problem = std::string(Text(TextId::PortNotOpened)) + SerialPortPath(plan.port) + ": " +
                    ErrorTextShown(discovery.port_error);
    found.refused.clear();  // the same port, said here with its path
  }
  const DiscoveredAdapter* used = nullptr;
  for (const DiscoveredAdapter& adapter : discovery.found) {
    if (!adapter.port.empty()) {
      used = &adapter;
      break;
    }
  }
  // An FTDI device without a port is shown, as before, but not used.
  if (used == nullptr && !discovery.found.empty()) found.line = DeviceLine(discovery.found.front());
  if (used != nullptr) {
    found.line = DeviceLine(*used);
    block.PortName.Assign(used->port);
    block.Adapter.Assign(used->adapter);
    block.AdapterOptions.Assign(used->options);
  }
  if (plan.all) {
    for (const DiscoveredAdapter& adapter : discovery.found) {
      if (!adapter.port.empty()) found.listing.push_back(ListingLine(adapter, &adapter == used));
    }
  }
  return found;
}

}  // namespace

TFormServices SystemFormServices(std::string only_type, std::string port, std::string options) {
  TFormServices services;
  services.find_adapter = [only_type](TScanBlock& block) {
    return Discover(block, DiscoveryPlan{false, only_type, {}, {}});
  };
  services.list_adapters = [only_type, port, options](TScanBlock& block) {
    return Discover(block, DiscoveryPlan{true, only_type, port, options});
  };
  services.start_worker = [](TScanBlock& block) {
    auto* worker = new TC1();  // frees itself when its thread ends
    worker->Block = &block;
    worker->Resume();
  };
  services.file_version = [] { return FileVersion(); };
  services.exe_dir = [] { return DefaultLogDir(); };
  services.log_folder = [] { return ChooseLogFolder(); };
  services.open_folder = [](const std::string& dir, const std::string& file) { return OpenFolder(dir, file); };
  // The history is the log's own folder: where this program saves.
  services.changes_since_previous = [](const std::string& log_path) {
    const report::SincePrevious since = report::CompareWithPrevious(log_path, {});
    ReadOutChanges changes;
    changes.read_out = since.read_out;
    changes.first = since.first;
    changes.changed = since.changed;
    changes.previous_saved_at = since.previous_saved_at;
    changes.stopped = since.stopped;
    changes.requests_sent = since.requests_sent;
    changes.requests_planned = since.requests_planned;
    changes.ran_to_end = since.ran_to_end;
    changes.fault_codes = since.fault_codes;
    return changes;
  };
  services.shown_fields = [](const std::string& log_path) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const report::ShownField& field : report::ShownFieldsOf(log_path, CurrentUiLanguage())) {
      fields.emplace_back(field.label, field.value);
    }
    return fields;
  };
  services.write_report = [](const std::string& log_path, const std::string& html_path) {
    return report::WriteHtmlReport(log_path, {}, html_path, CurrentUiLanguage());
  };
  services.open_in_browser = [](const std::string& path) { return OpenInBrowser(path); };
  return services;
}

}  // namespace quelbrix
