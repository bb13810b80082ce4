#include "worker/tc1.h"

#include <exception>
#include <string>
#include <thread>

#include "adapter/adapter_channel.h"
#include "adapter/adapter_init.h"
#include "adapter/adapter_link.h"
#include "log/exchange_log.h"
#include "platform/os.h"
#include "scan/diagnostic_scan.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"
#include "base/cp1251.h"

namespace quelbrix {

// Everything a cycle drives, wired together; alive from the worker's start
// to its end (the log list lives exactly as long).
class WorkerParts {
 public:
  WorkerParts(TScanBlock& block, Clock& clock, SerialPort& port,
              const std::function<std::unique_ptr<CanChannel>(CanChannel&)>& wrap)
      : log(block, clock, [this] { return link.PortDcb.BaudRate; }),
        link(block, log, port, clock),
        adapter(block, log, link),
        init(block, log, adapter),
        channel(adapter, init, link, clock),
        wrapped(wrap ? wrap(channel) : nullptr),
        isotp(block, wrapped ? *wrapped : static_cast<CanChannel&>(channel), clock),
        scan(block, log, isotp, clock) {}

  ExchangeLog log;
  SerialLink link;
  AdapterLink adapter;
  AdapterInit init;
  AdapterChannel channel;
  std::unique_ptr<CanChannel> wrapped;
  IsoTp isotp;
  DiagnosticScan scan;
};

TC1::TC1() : TC1(SystemClock(), CreateSystemSerialPort()) {}

TC1::TC1(Clock& clock, std::unique_ptr<SerialPort> port) : clock_(clock), port_(std::move(port)) {}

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
    parts_ = std::make_unique<WorkerParts>(block, clock_, *port_, WrapCanChannel);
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
    block.OsError.store(0);
    block.ErrorKind.store(ekNone);
    try {
      p.link.OpenPort();
      if (block.OsError.load() == 0) {
        if (p.init.InitAdapter()) p.scan.RunScan();
        block.ClearControl(ctlStart);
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
    p.link.ClosePort();
    try {
      p.log.SaveLog();
    } catch (...) {
      // A log that cannot be built or written must not end the worker.
    }
    if (!block.StartRequested()) break;
    clock_.SleepMs(300);
  }
  block.ClearControl(static_cast<uint16_t>(~ctlAlive));  // an exit request stays 0
}

}  // namespace quelbrix
