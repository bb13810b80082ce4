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
// one of the interface's kinds. And the content: a message made from the
// input, shown as the interface shows it (with headers, or without, spaces
// or not), comes back byte for byte, read whole and through the transport.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <string>
#include <vector>

#include "adapters/port_lines.h"
#include "platform/fake/forwarding_serial_port.h"
#include "adapters/elm327/elm327_answer.h"
#include "adapters/elm327/elm327_module.h"
#include "adapters/elm327/elm327_reply_reader.h"
#include "adapters/elm327/elm327_serial.h"
#include "adapters/elm327/elm327_setup.h"
#include "adapters/elm327/elm327_transport.h"
#include "base/error_kind.h"
#include "exchange_input.h"
#include "log/exchange_log.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/fake/virtual_clock.h"
#include "transport/transport.h"

namespace quelbrix::fuzzing {
namespace {

const std::vector<uint8_t> kPayload2181 = {0x21, 0x81};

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

std::string HexText(const uint8_t* bytes, size_t size, bool spaces) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    if (spaces && !out.empty()) out += ' ';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

// `payload` as the interface shows the meter's reply: with headers, each
// frame "763" and its 8 data bytes (PCI included); without, a single
// frame's data alone, or the length and numbered lines.
std::string ShownAsTheInterfaceShowsIt(const std::vector<uint8_t>& payload, bool headers, bool spaces) {
  const std::string sep = spaces ? " " : "";
  std::string text;
  const size_t n = payload.size();
  if (n <= 7) {
    std::vector<uint8_t> frame = {static_cast<uint8_t>(n)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (headers) return "763" + sep + HexText(frame.data(), frame.size(), spaces) + "\r\r>";
    return HexText(payload.data(), n, spaces) + "\r\r>";
  }
  if (!headers) {
    static const char kHex[] = "0123456789ABCDEF";
    text = std::string{kHex[(n >> 8) & 0xF], kHex[(n >> 4) & 0xF], kHex[n & 0xF]} + "\r";
    size_t at = 0;
    for (unsigned index = 0; at < n; ++index) {
      const size_t take = std::min<size_t>(index == 0 ? 6 : 7, n - at);
      text += std::string(1, kHex[index & 0xF]) + ":" + sep + HexText(payload.data() + at, take, spaces) + "\r";
      at += take;
    }
    return text + "\r>";
  }
  std::vector<uint8_t> first = {static_cast<uint8_t>(0x10 | (n >> 8)), static_cast<uint8_t>(n & 0xFF)};
  first.insert(first.end(), payload.begin(), payload.begin() + 6);
  text = "763" + sep + HexText(first.data(), first.size(), spaces) + "\r";
  size_t at = 6;
  for (uint8_t sn = 1; at < n; sn = static_cast<uint8_t>((sn + 1) & 0x0F)) {
    std::vector<uint8_t> frame = {static_cast<uint8_t>(0x20 | sn)};
    const size_t take = std::min<size_t>(7, n - at);
    frame.insert(frame.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                 payload.begin() + static_cast<std::ptrdiff_t>(at + take));
    frame.resize(8, 0);  // padded, as the meter sends it
    text += "763" + sep + HexText(frame.data(), frame.size(), spaces) + "\r";
    at += take;
  }
  return text + "\r>";
}

// The content oracle: the first bytes of the input as a reply's payload.
void CheckContent(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const bool headers = (data[0] & 1) != 0;
  const bool spaces = (data[0] & 2) != 0;
  const size_t n = std::min<size_t>(size - 1, 1 + data[1] % 64 + (data[0] >> 2) * 64u);
  std::vector<uint8_t> payload(data + 1, data + 1 + n);
  // Without headers a line names no sender: it is read as the meter's only
  // when it answers the request (61 81 to 21 81).
  if (!headers) {
    payload.resize(std::max<size_t>(n, 2));
    payload[0] = 0x61;
    payload[1] = 0x81;
  }
  std::vector<uint8_t> want = {0, 0, 7, 0x63};
  want.insert(want.end(), payload.begin(), payload.end());
  const std::string text = ShownAsTheInterfaceShowsIt(payload, headers, spaces);

  ElmReplyReader reader;
  const ElmAnswer answer = ParseElmAnswer(text, "21811", kPayload2181, reader);
  if (answer.messages.size() != 1 || answer.messages[0] != want) Fail("a whole answer read otherwise than sent");

  VirtualClock clock;
  FakeSerialPort port(clock);
  port.Open("ttyUSB0");
  port.on_write = [&](const std::vector<uint8_t>& bytes) {
    if (bytes.size() > 1) port.Arrive(std::vector<uint8_t>(text.begin(), text.end()), 5);
  };
  ExchangeLog log(clock, [] { return 38400u; });
  ElmSerial serial(log, port, clock);
  Elm327Setup setup(serial);
  Elm327Transport transport(serial, setup, nullptr);
  transport.Begin(0x743, 0x763, 38400);
  static const uint8_t kRequest[6] = {0, 0, 7, 0x43, 0x21, 0x81};
  static uint8_t buffer[kMaxMessageImage];
  int32_t length = 0;
  if (!transport.IsoTpSend(6, kRequest) || !transport.IsoTpReceive(length, buffer, 500) ||
      std::vector<uint8_t>(buffer, buffer + length) != want) {
    Fail("a reply received otherwise than sent");
  }
}

// The noise oracle: an interface, scripted from the input, answers each
// request with the meter's reply (every byte below 0x80, and an answer to
// that request) among noise whose bytes are all 0x80 or above: frames of
// other identifiers, lines of bare bytes, numbered lines, three-digit lines,
// and lines of the reply identifier cut so that they are no frame (half a
// byte, or a single frame neither padded nor its exact length); and, once
// the meter's reply has been shown with its header, that reply padded and
// cut after its header and PCI (a radio link's lost bytes: the meter's
// bytes and its filler, no frame). After an answer's prompt the host
// monitors, and the monitor shows noise too. With headers shown, noise comes
// everywhere; without them, in the monitor only (inside an answer a line
// without headers names no sender: the interface's filter is all there
// is). Every reply the transport delivers must be one the meter sent, byte
// for byte.
class NoisyInterface {
 public:
  NoisyInterface(const uint8_t* data, size_t size, FakeSerialPort& port)
      : data_(data), size_(size), port_(port), headers_(size > 0 && (data[0] & 1) != 0),
        spaces_(size > 0 && (data[0] & 2) != 0), at_(1) {}

  bool Sent(const uint8_t* payload, size_t size) const {
    return std::any_of(sent_.begin(), sent_.end(), [&](const std::vector<uint8_t>& reply) {
      return reply.size() == size && std::equal(reply.begin(), reply.end(), payload);
    });
  }

  void OnWrite(const std::vector<uint8_t>& bytes) {
    const std::string text(bytes.begin(), bytes.end());
    if (text == " ") {  // broken off
      port_.CancelScheduled();
      port_.Arrive(Bytes("STOPPED\r\r>"), 1);
      return;
    }
    if (text.rfind("ATMA", 0) == 0) {
      Answer(true, 0);
      return;
    }
    const uint8_t lid = text.size() >= 4 ? static_cast<uint8_t>(std::stoul(text.substr(2, 2), nullptr, 16)) : 0;
    Answer(false, lid);
  }

 private:
  static std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  uint8_t Noise() { return static_cast<uint8_t>(0x80 | Next()); }
  std::string Line(const std::vector<uint8_t>& frame, const char* id) const {
    return std::string(id) + (spaces_ && *id ? " " : "") + HexText(frame.data(), frame.size(), spaces_) + "\r";
  }

  // What one item of an answer shows.
  std::string Item(bool monitoring, uint8_t lid, bool& end) {
    const uint8_t op = Next();
    const bool noise_here = headers_ || monitoring;
    switch (op % 8) {
      case 0: {  // the meter's reply
        std::vector<uint8_t> payload = {0x61, lid};
        for (uint8_t n = Next() % 24; n > 0; --n) payload.push_back(Next() & 0x7F);
        std::string shown = ShownAsTheInterfaceShowsIt(payload, headers_, spaces_);
        shown.resize(shown.size() - 2);  // without "\r>": more may follow
        if (monitoring && !headers_) return "";  // never read there: its place is the noise's
        sent_.push_back(payload);
        if (headers_) last_ = payload;
        return shown;
      }
      case 1: {  // another sender's frame
        if (!noise_here) return "";
        uint16_t id = static_cast<uint16_t>((Next() << 8 | Next()) & 0x7FF);
        if (id == 0x763) id = 0x762;
        static const char kHex[] = "0123456789ABCDEF";
        const std::string name{kHex[id >> 8], kHex[(id >> 4) & 0xF], kHex[id & 0xF]};
        std::vector<uint8_t> frame(Next() % 9);
        for (uint8_t& b : frame) b = Noise();
        return Line(frame, name.c_str());
      }
      case 2: {  // bare bytes
        if (!noise_here) return "";
        std::vector<uint8_t> bytes(1 + Next() % 8);
        for (uint8_t& b : bytes) b = Noise();
        return Line(bytes, "");
      }
      case 3: {  // the reply identifier's line, cut short
        if (!noise_here) return "";
        if (!last_.empty() && last_.size() <= 6 && (Next() & 1) != 0) {
          std::vector<uint8_t> frame = {static_cast<uint8_t>(last_.size())};
          frame.insert(frame.end(), last_.begin(), last_.end());
          frame.resize(8, 0);
          return Line(frame, "763").substr(spaces_ ? 7 : 5);  // "763 0L " or "7630L" lost
        }
        std::vector<uint8_t> frame = {0x07};
        for (uint8_t n = 1 + Next() % 6; n > 0; --n) frame.push_back(Noise());  // 7 announced, fewer shown
        std::string line = Line(frame, "763");
        if (Next() & 1) line.erase(line.size() - 2, 1);  // and half a byte
        return line;
      }
      case 4: {  // a numbered line
        if (!noise_here) return "";
        std::vector<uint8_t> bytes(1 + Next() % 7);
        for (uint8_t& b : bytes) b = Noise();
        return std::string(1, "0123456789ABCDEF"[Next() & 0xF]) + ":" + Line(bytes, "");
      }
      case 5:  // three digits: a length, or a frame without data
        if (!noise_here) return "";
        return std::string(1, "0123456789ABCDEF"[Next() & 0x7]) + "8" + std::string(1, "0123456789ABCDEF"[Next() & 0xF]) +
               "\r";
      case 6:
        end = true;
        return monitoring ? "" : "\r>";
      default:
        end = true;
        return monitoring ? "" : "NO DATA\r\r>";
    }
  }

  void Answer(bool monitoring, uint8_t lid) {
    uint32_t delay = 1;
    bool end = false;
    for (int items = 0; items < 12 && !end && at_ < size_; ++items) {
      const std::string text = Item(monitoring, lid, end);
      delay += 1 + Next() % 40;
      if (!text.empty()) port_.Arrive(Bytes(text), delay);
    }
    if (!end && !monitoring) port_.Arrive(Bytes("\r>"), delay + 1);
  }

  const uint8_t* data_;
  size_t size_;
  FakeSerialPort& port_;
  std::vector<std::vector<uint8_t>> sent_;  // the meter's replies, as payloads
  std::vector<uint8_t> last_;               // the last one shown with its header
  bool headers_;
  bool spaces_;
  size_t at_;
};

void CheckNoiseNeverRead(const uint8_t* data, size_t size) {
  VirtualClock clock;
  FakeSerialPort port(clock);
  port.Open("ttyUSB0");
  NoisyInterface interface(data, size, port);
  port.on_write = [&](const std::vector<uint8_t>& bytes) { interface.OnWrite(bytes); };
  ExchangeLog log(clock, [] { return 38400u; });
  ElmSerial serial(log, port, clock);
  Elm327Setup setup(serial);
  Elm327Transport transport(serial, setup, nullptr);
  transport.Begin(0x743, 0x763, 38400);
  static uint8_t buffer[kMaxMessageImage];
  for (uint8_t lid = 1; lid <= 6; ++lid) {
    const uint8_t request[6] = {0, 0, 7, 0x43, 0x21, lid};
    if (!transport.IsoTpSend(6, request)) return;
    for (uint32_t limit : {500u, 500u}) {
      int32_t length = 0;
      if (!transport.IsoTpReceive(length, buffer, limit)) continue;
      if (!interface.Sent(buffer + 4, static_cast<size_t>(length - 4))) {
        Fail("a reply the meter did not send: " + HexText(buffer + 4, static_cast<size_t>(length - 4), true));
      }
    }
  }
}

void Run(const uint8_t* data, size_t size) {
  CheckContent(data, size);
  CheckNoiseNeverRead(data, size);
  // The input as one answer to one request line.
  ElmReplyReader reader;
  const ElmAnswer answer =
      ParseElmAnswer(std::string_view(reinterpret_cast<const char*>(data), size), "21811", kPayload2181, reader);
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
  // A frame for the frame log is as long as it was on the bus: 1-8 bytes,
  // nothing past them.
  auto tap = [](const uint8_t* image, bool transmitted, uint8_t length) {
    if (length == 0 || length > 8 || (transmitted && length != 8)) Fail("a tapped frame's length");
    for (size_t i = length; i < 8; ++i) {
      if (image[4 + i] != 0) Fail("a tapped frame holds bytes past its length");
    }
  };
  AdapterEnvironment env{log, clock, [](int32_t) {}, [] { return true; }, nullptr, tap};
  Elm327Module module(env, std::make_unique<ForwardingSerialPort>(port));
  module_ptr = &module;
  AdapterPassSettings settings;
  settings.port = "ttyUSB0";
  settings.can = AdapterSettings{500000, 0x763, 0x7FF};
  settings.log_traffic = (input.options().flags & kOptAdapterTraffic) != 0;
  module.Configure(settings);

  Elm327Transport& transport = static_cast<Elm327Transport&>(module.MessageTransport());
  if (input.options().flags & 0x01) {
    uint32_t start = clock.TickMs();
    if (OpenAdapterPort(module, log, "ttyUSB0", [] { return true; }) != 0) Fail("the fake port did not open");
    // Four resets (two at 38400 baud, one at each other rate), each given
    // a slow reset's time once anything came, the settling after a second
    // one, the two name questions, and two line-rate handshakes.
    CheckSpan(clock, start,
              5 * Elm327Setup::kSlowResetTimeoutMs + 2 * Elm327Setup::kCommandTimeoutMs +
                  2 * 3 * Elm327Module::kRateHandshakeMs,
              "the opening");
    start = clock.TickMs();
    module.Initialise([] { return true; });
    // Each command given its time, and a drain before it.
    CheckSpan(clock, start, 17 * (Elm327Setup::kCommandTimeoutMs + Elm327Setup::kResyncMs), "the set-up");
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
    // The answer before it ended, and an answer's second prompt awaited.
    CheckSpan(clock, start, Elm327Transport::kEndAnswerMaxMs + ElmSerial::kExtraPromptMs, "a send");
    if (!sent) break;
    for (uint32_t limit : {500u, 5000u, 5000u}) {
      start = clock.TickMs();
      int32_t length = -1;
      transport.IsoTpReceive(length, buffer, limit);
      CheckKind(transport.LastErrorKind());
      CheckImage(buffer, length, "a receive");
      // The reply's limits, twice when a BUFFER FULL sends it once more,
      // and the answers ended and the separation time set in between; the
      // monitor's start, and its refusal read to the prompt.
      const uint64_t end_answer = Elm327Transport::kEndAnswerMaxMs + ElmSerial::kExtraPromptMs;
      CheckSpan(clock, start,
                2 * (uint64_t{limit} + Elm327Transport::kMaxReplySpanMs) + 2 * end_answer + Elm327Setup::kResyncMs +
                    Elm327Setup::kCommandTimeoutMs + ElmSerial::kExtraPromptMs + Elm327Transport::kStopTimeoutMs,
                "a receive");
    }
  }
  CloseAdapterPort(module, log, "ttyUSB0");
  if (port.is_open()) Fail("the port stayed open");
}

}  // namespace
}  // namespace quelbrix::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelbrix::fuzzing::Run(data, size);
  return 0;
}
