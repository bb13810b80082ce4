// A scripted USB CAN adapter on the fake serial port and the virtual clock.
// It echoes every command frame the host writes (unless told to stay silent
// for a command or a given write), records the CAN frames the host hands it,
// and lets a test put received CAN frames (0x70) on the line, e.g. from a
// simulated control unit answering the host's frames.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapters/ftdi/adapter_channel.h"
#include "adapters/ftdi/adapter_init.h"
#include "adapters/ftdi/adapter_link.h"
#include "fake_can_channel.h"
#include "log/exchange_log.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"

namespace quelbrix::testing {

// A 0x70 adapter frame carrying one received CAN frame.
inline Bytes ReceivedFrame(uint16_t id, const Data8& data) {
  // Sized up front: GCC 12 misreads insert into a short vector at -O2.
  Bytes f(6 + data.size(), 0x00);
  f[0] = 0x70;
  f[1] = 0x0C;
  f[2] = static_cast<uint8_t>(id >> 3);
  f[3] = static_cast<uint8_t>((id & 7) << 2);
  std::copy(data.begin(), data.end(), f.begin() + 6);
  return f;
}

class FakeAdapter {
 public:
  FakeAdapter() {
    SetLogging(true, true);
    port.on_write = [this](const Bytes& w) { OnWrite(w); };
  }

  // --- what the cycle hands the adapter layer ---
  AdapterSettings settings{500000, 0x763, 0xFFF};
  bool start_requested = true;  // the initialisation's `still_wanted`
  void SetLogging(bool messages, bool adapter_traffic) {
    LogSettings s;
    s.messages = messages;
    log.Configure(s);
    adapter.LogTraffic(adapter_traffic);
  }
  InitOutcome Init() { return init.InitAdapter(settings, [this] { return start_requested; }); }

  // The error kind as the cycle would hold it after the transport's last
  // call: the first one reported, by the channel's re-initialisation (an
  // adapter that did not come back) or by the transport.
  int32_t error_kind = ekNone;
  int32_t ErrorKind() {
    if (error_kind == ekNone) error_kind = isotp.LastErrorKind();
    return error_kind;
  }

  // --- adapter behaviour ---
  bool echo = true;
  std::set<uint8_t> silent_commands;  // never echoed
  std::set<size_t> silent_writes;     // 1-based write numbers not echoed
  uint32_t echo_delay_ms = 0;
  // The bus side: called for every CAN frame the host writes, after its echo
  // was queued, so frames injected here follow the echo on the line.
  std::function<void(const SentCanFrame&)> on_can_frame;
  // Called for every write (after the echo was queued).
  std::function<void(const Bytes&)> after_write;

  // Queues a received CAN frame `delay_ms` from now (never before bytes
  // already queued).
  void Inject(uint16_t id, const Data8& data, uint32_t delay_ms = 0) {
    port.Arrive(ReceivedFrame(id, data), delay_ms);
  }

  // --- what happened ---
  std::vector<SentCanFrame> can_frames;
  std::vector<uint32_t> write_ticks;

  size_t CountWrites(uint8_t command) const {
    size_t n = 0;
    for (const Bytes& w : port.writes) n += (!w.empty() && w[0] == command) ? 1 : 0;
    return n;
  }
  std::vector<std::string> LinesWith(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : log.LogLines) {
      if (line.find(text) != std::string::npos) out.push_back(line.substr(12));
    }
    return out;
  }
  uint32_t Elapsed(uint32_t since) { return clock.TickMs() - since; }

  VirtualClock clock;
  FakeSerialPort port{clock};
  ExchangeLog log{clock, [] { return kAdapterBaud; }};
  SerialLink link{port, clock};
  AdapterLink adapter{log, link};
  AdapterInit init{log, adapter};
  AdapterChannel channel{adapter, link, clock, [this] {
                           const InitOutcome outcome = Init();
                           if (outcome == InitOutcome::NoAnswer && error_kind == ekNone) error_kind = ekNoDevice;
                           return outcome == InitOutcome::Ready;
                         }};
  IsoTp isotp{channel, clock};

 private:
  void OnWrite(const Bytes& w) {
    write_ticks.push_back(clock.TickMs());
    const size_t number = port.writes.size();
    if (!w.empty() && echo && silent_commands.count(w[0]) == 0 && silent_writes.count(number) == 0) {
      // The adapter echoes the command byte with an empty payload.
      port.Arrive({w[0], 0x00}, echo_delay_ms);
    }
    if (w.size() == 14 && w[0] == 0x60 && w[1] == 0x0C) {
      SentCanFrame f;
      f.id = static_cast<uint16_t>((w[2] << 3) | (w[3] >> 2));
      for (size_t i = 0; i < 8; ++i) f.data[i] = w[6 + i];
      f.tick = clock.TickMs();
      can_frames.push_back(f);
      if (on_can_frame) on_can_frame(f);
    }
    if (after_write) after_write(w);
  }
};

}  // namespace quelbrix::testing
