#include "discovery/discover_adapters.h"

#include <set>

namespace quelbrix {
namespace {

class Search final : public DiscoverySearch {
 public:
  Search(const DiscoverySystem& system, const DiscoveryPlan& plan, const std::vector<ModelFinder>& models)
      : system_(system), plan_(plan), models_(models), deadline_(system.clock.TickMs() + kDiscoveryLimitMs) {}

  Discovery Run() {
    if (!plan_.port.empty()) {
      AskThePort();
      return std::move(result_);
    }
    // Each model only while nothing is found, unless the whole list is wanted.
    for (const ModelFinder& model : models_) {
      if (!Wanted(model) || !model.finder.find || !Going()) continue;
      current_ = &model;
      result_.searched.push_back(model.adapter);
      model.finder.find(*this);
    }
    if (!Going() || (plan_.all && !result_.found.empty())) result_.denied.reset();
    return std::move(result_);
  }

  const DiscoveryPlan& Plan() const override { return plan_; }
  const std::string& Model() const override { return current_->adapter; }

  // An FTDI device without a port is shown but cannot be used.
  bool Going() const override {
    if (plan_.all) return true;
    for (const DiscoveredAdapter& adapter : result_.found) {
      if (!adapter.port.empty()) return false;
    }
    return true;
  }

  D2XXUnit& D2xx() override { return system_.d2xx; }
  const std::vector<ListedPort>& SerialPorts() override {
    if (!listed_) listed_ = system_.ports.SerialPorts();
    return *listed_;
  }
  std::vector<ListedCanInterface> CanInterfaces() override { return system_.ports.CanInterfaces(); }
  std::unique_ptr<SerialPort> MakePort() override { return system_.make_port(); }
  Clock& ProbeClock() override { return system_.clock; }
  uint32_t Deadline() const override { return deadline_; }

  bool Taken(const std::string& port) const override { return taken_.count(port) != 0; }
  void Take(const std::string& port) override { taken_.insert(port); }

  // Learnt once, before the first probe of a port.
  bool IsOurs(const std::string& port) override {
    if (!recognised_) {
      recognised_ = true;
      for (const ModelFinder& model : models_) {
        if (!model.finder.own_ports) continue;
        const ModelFinder* running = current_;
        current_ = &model;
        for (std::string& own : model.finder.own_ports(*this)) ours_.push_back(std::move(own));
        current_ = running;
      }
    }
    for (const std::string& own : ours_) {
      if (system_.same_port ? system_.same_port(own, port) : own == port) return true;
    }
    return false;
  }

  void Add(const std::string& port, const std::string& name, const std::string& options) override {
    result_.found.push_back(DiscoveredAdapter{current_->adapter, port, name, options});
    taken_.insert(port);
  }

  bool ProbeWithOthers(const ListedPort& port) override {
    const ModelFinder* running = current_;
    bool found = false;
    for (const ModelFinder& model : models_) {
      if (&model == running || !model.finder.probe) continue;
      current_ = &model;
      found = model.finder.probe(*this, port);
      if (found) break;
    }
    current_ = running;
    return found;
  }

  void NoteDenied(std::optional<DeniedDevice> denied) override {
    if (!result_.denied) result_.denied = std::move(denied);
  }
  void NoteRefusal(const ListedPort& port, uint32_t error) override {
    if (!result_.denied) result_.denied = system_.ports.Denied(port, error);
    if (!plan_.port.empty() && result_.port_error == 0) result_.port_error = error;
    NoteRefused(RefusedPort{port.port, error});
  }
  void NoteRefused(const RefusedPort& refused) override {
    for (const RefusedPort& known : result_.refused) {
      if (known.port == refused.port) return;
    }
    result_.refused.push_back(refused);
  }

 private:
  bool Wanted(const ModelFinder& model) const { return plan_.only.empty() || plan_.only == model.adapter; }

  // --find --port: that one port, asked for the model's answer, unless it
  // is one of our adapters.
  void AskThePort() {
    ListedPort port;
    port.port = plan_.port;
    if (IsOurs(port.port)) return;
    for (const ModelFinder& model : models_) {
      if (model.adapter != plan_.only || !model.finder.probe) continue;
      current_ = &model;
      result_.searched.push_back(model.adapter);
      model.finder.probe(*this, port);
    }
  }

  const DiscoverySystem& system_;
  const DiscoveryPlan& plan_;
  const std::vector<ModelFinder>& models_;
  const uint32_t deadline_;
  const ModelFinder* current_ = nullptr;
  Discovery result_;
  std::set<std::string> taken_;  // ports already found or asked
  std::optional<std::vector<ListedPort>> listed_;
  bool recognised_ = false;
  std::vector<std::string> ours_;  // the ports no probe writes to
};

}  // namespace

Discovery DiscoverAdapters(const DiscoverySystem& system, const DiscoveryPlan& plan,
                           const std::vector<ModelFinder>& models) {
  return Search(system, plan, models).Run();
}

std::string DeviceLine(const DiscoveredAdapter& adapter) {
  return "DEVICE: " + adapter.name + " [" + adapter.port + "]";
}

}  // namespace quelbrix
