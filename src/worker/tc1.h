// The worker thread: polls the control word and runs one cycle of open,
// initialise, scan, close and save per start request.
#pragma once

#include <functional>
#include <memory>

#include "adapters/adapter_module.h"
#include "can/can_channel.h"
#include "platform/clock.h"
#include "worker/scan_block.h"

namespace quelbrix {

class WorkerParts;  // the subsystems a cycle drives

// Makes the adapter module of a worker; the block's model when empty.
using AdapterMaker = std::function<std::unique_ptr<AdapterModule>(const AdapterEnvironment& env)>;

class TC1 {
 public:
  // The system clock; the block's model with the OS resources it makes.
  TC1();
  // Tests give a module of their own, on a scripted port.
  TC1(Clock& clock, AdapterMaker make_adapter);
  ~TC1();
  TC1(const TC1&) = delete;
  TC1& operator=(const TC1&) = delete;

  // Set while suspended, before Resume.
  TScanBlock* Block = nullptr;

  // How the idle worker waits for the control word to change from `seen`:
  // by default it sleeps on the word itself (the window's stores wake it).
  // Tests that run Execute on their own thread in virtual time replace it.
  std::function<void(uint16_t seen)> IdleWait;

  // Optional, set before Resume: wraps the adapter's CAN channel (a frame
  // log, say); the transport then runs on the wrapper.
  std::function<std::unique_ptr<CanChannel>(CanChannel& adapter)> WrapCanChannel;
  // Optional, set before Resume: gets the CAN frames an adapter reports
  // that does ISO 15765-2 itself (12-byte images; `transmitted` for the
  // host's; `length` its data bytes), where no channel can be wrapped.
  std::function<void(const uint8_t* image, bool transmitted, uint8_t length)> TapFrames;

  // Starts the thread. The object frees itself when the thread ends; nobody
  // joins it. The thread's last act is storing ctlEnded in Block->Control.
  void Resume();

  // The thread body and one cycle; public so tests can drive them directly.
  void Execute();
  void RunCycle();

 private:
  Clock& clock_;
  AdapterMaker make_adapter_;
  std::unique_ptr<WorkerParts> parts_;
};

}  // namespace quelbrix
