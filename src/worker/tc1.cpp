#include "worker/tc1.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "adapters/adapter_registry.h"
#include "adapters/port_lines.h"
#include "base/cp1251.h"
#include "log/exchange_log.h"
#include "platform/os.h"
#include "scan/diagnostic_scan.h"
#include "scan/ecu_sweep.h"

namespace quelbrix {

// Everything a cycle drives, wired together; alive from the worker's start
// to its end (the log list lives exactly as long). The layers below see
// none of the scan block: the cycle hands each its settings for the pass
// and puts what they report into the block, which the window reads. The
// adapter model is the block's, chosen once for the worker's life.
class WorkerParts final : public ScanListener {
 public:
  WorkerParts(TScanBlock& block, Clock& clock, const AdapterMaker& make_adapter,
              const std::function<std::unique_ptr<CanChannel>(CanChannel&)>& wrap,
              const std::function<void(const uint8_t*, bool, uint8_t)>& frame_tap)
      : log(clock, [this] { return adapter->ReportedBaud(); }),
        adapter(MakeAdapter(block, make_adapter,
                            AdapterEnvironment{log, clock, [this](int32_t kind) { block_.ReportError(kind); },
                                               [this] { return InitAdapter(); }, wrap, frame_tap})),
        scan(RequestTable{block.Requests, &block.RequestCount}, log, adapter->MessageTransport(), clock, *this),
        sweep(log, adapter->MessageTransport(), clock, *this),
        block_(block) {}

  // The window's settings for the pass about to begin; a meter definition
  // brings its own bus, identifiers and flow control.
  void Configure() {
    const uint16_t flags = block_.LogFlags;
    meter_ = block_.Meter.Get();
    scan.SetReadOut(meter_ ? meter_->read_out : DefaultReadOut());
    AdapterPassSettings settings;
    settings.port = block_.PortName.Str();
    settings.options = block_.AdapterOptions.Str();
    settings.can = AdapterSettings{block_.CanBitRate, block_.ResponseId, block_.ResponseMask};
    settings.isotp = IsoTpParams{block_.FcBlockSize, block_.FcSeparationTime};
    if (meter_) {
      settings.can.can_bit_rate = meter_->bus.bit_rate;
      settings.can.response_id = meter_->read_out.reply_id;
      settings.can.extended_ids = meter_->bus.extended_ids;
      if (meter_->bus.extended_ids) settings.can.response_mask = 0x1FFFFFFF;
      settings.isotp = IsoTpParams{meter_->bus.block_size, meter_->bus.separation_time};
    }
    settings.can.request_id = scan.CurrentReadOut().request_id;
    // The sweep listens to every identifier.
    if (block_.EcuSweepWanted.load()) settings.can.response_mask = 0;
    settings.log_traffic = (flags & lfAdapterTraffic) != 0;
    adapter->Configure(settings);
    // The port lines name the rate the model runs at in this pass.
    LogSettings log_settings{(flags & lfMessages) != 0, block_.ExeDir.Str(), block_.PortName.Str(),
                             block_.StMax, settings.can.can_bit_rate};
    log_settings.nominal_baud = adapter->NominalBaud();
    log.Configure(log_settings);
    scan.LogTraffic((flags & lfKwpTraffic) != 0);
    sweep.LogTraffic((flags & lfKwpTraffic) != 0);
  }

  // The pass's work once the adapter is up: the read-out, or the sweep of
  // --find-ecus with what answered left in the block.
  void RunExchange() {
    if (!block_.EcuSweepWanted.load()) {
      scan.RunScan();
      return;
    }
    std::string found;
    for (const FoundEcu& ecu : sweep.Run(block_.EcuSweepFirst, block_.EcuSweepLast)) {
      char ids[24];
      std::snprintf(ids, sizeof ids, "%03X %03X", static_cast<unsigned>(ecu.request_id),
                    static_cast<unsigned>(ecu.reply_id));
      found += ids;
      for (uint8_t b : ecu.reply) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", b);
        found += hex;
      }
      found += '\n';
    }
    block_.FoundEcus.Assign(found);
  }

  // ISO 15765-2 here runs on 11-bit identifiers: a definition with 29-bit
  // ones is said so in the log and not brought up.
  bool BusCarried() {
    if (!meter_ || !meter_->bus.extended_ids) return true;
    log.LogLine("Meter definition: 29-bit identifiers are not carried by this version");
    block_.ReportError(ekBusNotSupported);
    return false;
  }

  // A definition other than the default names itself at the top of the
  // pass's log: "Meter definition: uds-cluster (UDS cluster)", and the file
  // it was read from when it is no shipped one.
  void LogMeterDefinition() {
    if (block_.EcuSweepWanted.load()) {
      char line[64];
      std::snprintf(line, sizeof line, "ECU sweep: tester present to 0x%03X-0x%03X", block_.EcuSweepFirst,
                    block_.EcuSweepLast);
      log.LogLine(line);
      return;
    }
    if (!meter_) return;
    if (meter_->key == kDefaultMeterKey && meter_->origin == kDefaultMeterKey && ReadsAsDefault(*meter_)) return;
    std::string line = "Meter definition: " + meter_->key + " (" + meter_->name_en + ")";
    if (meter_->origin != meter_->key) line += " FILE=" + meter_->origin;
    log.LogLine(Utf8ToCp1251(line));
  }

  // Every initialisation, the first of a pass and any the adapter needs in
  // the middle of it: the window shows it as a phase of its own.
  bool InitAdapter() {
    const int32_t interrupted = block_.State.exchange(stAdapterInit);
    const InitOutcome outcome = adapter->Initialise([this] { return block_.StartRequested(); });
    // Stop cuts a module's waits short, and what it then reports is no
    // fault of the adapter: the pass was stopped, whatever the model.
    if (outcome == InitOutcome::NoAnswer && block_.StartRequested()) block_.ReportError(ekNoDevice);
    // A re-initialisation in the middle of the scan: the scan goes on.
    if (interrupted == stExchange) block_.State.store(stExchange);
    return outcome == InitOutcome::Ready;
  }

  static std::unique_ptr<AdapterModule> MakeAdapter(const TScanBlock& block, const AdapterMaker& make,
                                                    const AdapterEnvironment& env) {
    if (make) return make(env);
    return AdapterOrDefault(block.Adapter.Str()).create(env);
  }

  void MeterIdentified(std::string_view text) override { block_.MeterId.Assign(text); }
  void ErrorReported(int32_t kind) override { block_.ReportError(kind); }
  // Stop (and the window's close) clear the start bit.
  bool StopRequested() override { return !block_.StartRequested(); }
  // The planned count first: the window never sees more done than planned.
  void Progress(uint32_t done, uint32_t planned) override {
    block_.RequestsPlanned.store(planned);
    block_.RequestsDone.store(done);
  }

  ExchangeLog log;
  std::unique_ptr<AdapterModule> adapter;
  DiagnosticScan scan;
  EcuSweep sweep;

 private:
  TScanBlock& block_;
  std::shared_ptr<const MeterDefinition> meter_;  // this pass's; none: the default
};

TC1::TC1() : TC1(SystemClock(), nullptr) {}

TC1::TC1(Clock& clock, AdapterMaker make_adapter) : clock_(clock), make_adapter_(std::move(make_adapter)) {}

TC1::~TC1() = default;

void TC1::Resume() {
  try {
    std::thread([this] {
      TScanBlock* block = Block;
      Execute();
      delete this;
      block->Control.store_last(ctlEnded);  // the worker's very last act
    }).detach();
  } catch (...) {
    // No thread: Control keeps ctlEnded, so closing the window does not wait.
    delete this;
  }
}

void TC1::Execute() {
  TScanBlock& block = *Block;
  try {
    parts_ = std::make_unique<WorkerParts>(block, clock_, make_adapter_, WrapCanChannel, TapFrames);
  } catch (...) {
    return;  // nothing can run without the log and the port
  }
  block.Control.store(ctlAlive);
  for (;;) {
    const uint16_t seen = block.Control.load();
    if (seen == ctlExit) break;
    if ((seen & ctlStart) != 0) {
      RunCycle();
      continue;
    }
    // Nothing to do until the window writes the control word again.
    if (IdleWait) {
      IdleWait(seen);
    } else {
      block.Control.wait(seen);
    }
  }
  parts_.reset();  // frees the log list
}

void TC1::RunCycle() {
  TScanBlock& block = *Block;
  WorkerParts& p = *parts_;
  p.log.BeginCycle();
  for (;;) {
    block.BeginPass();
    try {
      p.Configure();
      p.LogMeterDefinition();
      block.State.store(stOpening);
      block.OsError.store(
          OpenAdapterPort(*p.adapter, p.log, block.PortName.Str(), [&block] { return block.StartRequested(); }));
      if (block.OsError.load() == 0) {
        // Stopped while opening: nothing is brought up; nor for a bus the
        // transport cannot carry.
        if (block.StartRequested() && p.BusCarried() && p.InitAdapter()) {
          block.EnterExchange();
          p.RunExchange();
        }
        block.ClearControl(ctlStart);
      } else if (block.OpenOnce.load()) {
        block.ClearControl(ctlStart);  // one attempt only: no second pass
      }
      if (block.OsError.load() != 0) p.log.LogLine(ErrorText(block.OsError.load()));
      if (const char* text = ErrorKindText(block.ErrorKind.load())) p.log.LogLine(Utf8ToCp1251(text));
    } catch (const std::exception& e) {
      // An unexpected failure ends this pass like a failed step: the port is
      // still closed and the log saved, and the worker goes on polling.
      block.ClearControl(ctlStart);
      try {
        p.log.LogLine(std::string("Exception: ") + e.what());
      } catch (...) {
      }
    } catch (...) {
      block.ClearControl(ctlStart);
    }
    CloseAdapterPort(*p.adapter, p.log, block.PortName.Str());
    block.State.store(stIdle);
    try {
      // The save's error is no port failure: it has fields of its own.
      const uint32_t error = p.log.SaveLog();
      block.RecordSave(p.log.LastFile(), error);
    } catch (...) {
      // A log that cannot be built or written must not end the worker.
    }
    if (!block.StartRequested()) break;
    clock_.SleepMs(300);
  }
  block.ClearControl(static_cast<uint16_t>(~ctlAlive));  // an exit request stays 0
}

}  // namespace quelbrix
