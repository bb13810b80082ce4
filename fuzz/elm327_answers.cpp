// Fuzz target: what an ELM327 (or anything on its port) sends back, read by
// the host. The whole input is first read as one answer text; then the
// module opens the port and sets the interface up (optionally), and the
// transport runs requests as the scan does (a send, then receives of 500
// and 5000 ms as after a response pending), with each host write answered
// from the input.
//
// Input: the exchange target's format (exchange_input.h): an options byte
// (bit 0: open and set up through the module first; bit 2: adapter traffic
// logged; the other bits as there), then per host write (command line or
// break-off character) the bytes sent back, as timed segments.
//
// What must hold: message images start with 00 00 07 63 and fit the
// transport's buffer (4 + 4095 bytes); each send, receive, opening and set-up ends within a bound
// that does not grow with the input; LastErrorKind is none, "no device" or
// one of the interface's kinds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapters/elm327/elm327_answer.h"
#include "adapters/elm327/elm327_module.h"
#include "base/error_kind.h"
#include "exchange_input.h"
#include "log/exchange_log.h"
#include "platform/fake/fake_can_socket.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "transport/transport.h"

namespace quelbrix::fuzzing {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "elm327 invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void CheckImage(const uint8_t* image, int32_t length, const char* where) {
  if (length == 0) return;
  if (length < 5 || length > static_cast<int32_t>(kMaxMessageImage)) Fail(std::string(where) + ": length " + std::to_string(length));
  if (image[0] != 0 || image[1] != 0 || image[2] != 0x07 || image[3] != 0x63) {
    Fail(std::string(where) + ": an image not from 0x763");
  }
}

void CheckKind(int32_t kind) {
  if (kind != ekNone && kind != ekNoDevice && (kind < ekElmCanError || kind > ekElmRequestRefused)) {
    Fail("LastErrorKind " + std::to_string(kind));
  }
}

void CheckSpan(VirtualClock& clock, uint32_t start, uint64_t bound, const char* what) {
  const uint32_t elapsed = clock.TickMs() - start;
  if (elapsed > bound) Fail(std::string(what) + " took " + std::to_string(elapsed) + " ms");
}

void Run(const uint8_t* data, size_t size) {
  // The input as one answer to one request line.
  const ElmAnswer answer = ParseElmAnswer(std::string_view(reinterpret_cast<const char*>(data), size), "21811", 0x763);
  for (const std::vector<uint8_t>& message : answer.messages) {
    CheckImage(message.data(), static_cast<int32_t>(message.size()), "whole answer");
  }

  ExchangeInput input(data, size);
  VirtualClock clock;
  FakeSerialPort port(clock);
  port.on_write = [&](const std::vector<uint8_t>&) {
    uint32_t at = 0;
    for (Segment& segment : input.NextReply()) {
      at += segment.delay_ms;
      port.Arrive(std::move(segment.bytes), at);
    }
  };
  Elm327Module* module_ptr = nullptr;
  ExchangeLog log(clock, [&] { return module_ptr->ReportedBaud(); });
  LogSettings log_settings;
  log_settings.messages = true;
  log.Configure(log_settings);
  FakeCanSocket can_socket(clock);
  AdapterEnvironment env{log, port, can_socket, clock, [](int32_t) {}, [] { return true; }, nullptr,
                         [](const uint8_t*, bool) {}};
  Elm327Module module(env);
  module_ptr = &module;
  AdapterPassSettings settings;
  settings.port = "ttyUSB0";
  settings.can = AdapterSettings{500000, 0x763, 0x7FF};
  settings.log_traffic = (input.options().flags & kOptAdapterTraffic) != 0;
  module.Configure(settings);

  Elm327Transport& transport = static_cast<Elm327Transport&>(module.MessageTransport());
  if (input.options().flags & 0x01) {
    uint32_t start = clock.TickMs();
    if (module.Open([] { return true; }) != 0) Fail("the fake port did not open");
    // Two rates, each: two resets and the version question.
    CheckSpan(clock, start, 2 * (2 * Elm327Setup::kResetTimeoutMs + Elm327Setup::kCommandTimeoutMs), "the opening");
    start = clock.TickMs();
    module.Initialise([] { return true; });
    CheckSpan(clock, start, 16 * Elm327Setup::kCommandTimeoutMs, "the set-up");
  } else {
    port.Open("ttyUSB0");
  }
  transport.Begin(0x743, 0x763, 38400);

  static const uint8_t kRequests[][6] = {
      {0, 0, 7, 0x43, 0x10, 0xC0}, {0, 0, 7, 0x43, 0x21, 0x81}, {0, 0, 7, 0x43, 0x21, 0x83},
      {0, 0, 7, 0x43, 0x31, 0x00}, {0, 0, 7, 0x43, 0x21, 0xA0}, {0, 0, 7, 0x43, 0x10, 0x81},
  };
  static uint8_t buffer[kMaxMessageImage];
  for (const uint8_t* request : kRequests) {
    uint32_t start = clock.TickMs();
    const bool sent = transport.IsoTpSend(6, request);
    CheckKind(transport.LastErrorKind());
    CheckSpan(clock, start, Elm327Transport::kPromptTimeoutMs + Elm327Transport::kStopTimeoutMs, "a send");
    if (!sent) break;
    for (uint32_t limit : {500u, 5000u, 5000u}) {
      start = clock.TickMs();
      int32_t length = -1;
      transport.IsoTpReceive(length, buffer, limit);
      CheckKind(transport.LastErrorKind());
      CheckImage(buffer, length, "a receive");
      CheckSpan(clock, start, uint64_t{limit} + Elm327Transport::kMaxReplySpanMs, "a receive");
    }
  }
  module.Close();
  if (port.is_open()) Fail("the port stayed open");
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelbrix::fuzzing::Run(data, size);
  return 0;
}
