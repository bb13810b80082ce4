// The kernel's CAN interfaces (SocketCAN) through the scripted socket: frames
// both ways, a full transmit queue, error frames, the opening's errors, and
// ISO 15765-2 running on the channel unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adapters/port_lines.h"
#include "platform/fake/forwarding_can_socket.h"
#include "adapters/socketcan/socketcan_module.h"
#include "base/error_kind.h"
#include "can/can_frame_log.h"
#include "log/exchange_log.h"
#include "log_texts.h"
#include "platform/fake/fake_can_socket.h"
#include "platform/fake/fake_serial_port.h"
#include "platform/os.h"
#include "transport/isotp.h"

namespace quelbrix {
namespace {

// The DLC is the length of the list, so three bytes give a DLC of 3, not a padded 8. The list must
// fit f.data, since the copy takes its length from the list alone; the longest one used here has 8
// bytes.
CanSocketFrame Frame(uint32_t id, std::vector<uint8_t> data) {
  CanSocketFrame f;
  f.id = id;
  f.dlc = static_cast<uint8_t>(data.size());
  std::memcpy(f.data, data.data(), data.size());
  return f;
}

// The error classes travel in the id field and can be OR-ed together; the error flag is what tells
// such a frame from data with the same id.
CanSocketFrame ErrorFrame(uint32_t classes) {
  CanSocketFrame f;
  f.id = classes;
  f.error = true;
  f.dlc = 8;
  return f;
}

// The module and the channels that tests build by hand share one scripted socket, one virtual
// clock and one log, so a test can open the port through module_ and then drive its own channel on
// the open socket. The order of the members matters: clock_ comes first because the socket, the
// port and the log are built from it, and module_ comes last because it is built from env_ and a
// wrapper around socket_.
class SocketCanTest : public ::testing::Test {
 protected:
  SocketCanTest() {
    LogSettings s;
    s.messages = true;
    s.port = "can0";
    s.can_bit_rate = 500000;
    s.nominal_baud = 0;
    log_.Configure(s);
    log_.LogStartTick = clock_.TickMs();
    AdapterPassSettings pass;
    pass.port = "can0";
    // The id and the mask come back as the filter in the socket's call "Open can0 763/7FF".
    pass.can = AdapterSettings{500000, 0x763, 0x7FF};
    module_.Configure(pass);
  }

  std::vector<std::string> Texts() const { return LogTexts(log_); }
  bool Logged(const std::string& text) const { return LogHasLine(log_, text); }

  VirtualClock clock_;
  FakeCanSocket socket_{clock_};
  FakeSerialPort port_{clock_};
  ExchangeLog log_{clock_, [] { return 0u; }};
  // Kinds reported through the callback, oldest first. Tests compare the whole list, so an extra
  // report fails them too.
  std::vector<int32_t> kinds_;
  int reinitialisations_ = 0;
  AdapterEnvironment env_{log_,
                          clock_,
                          [this](int32_t kind) { kinds_.push_back(kind); },
                          [this] {
                            // This names module_, which is constructed after env_. That works
                            // because the body runs when a transport asks for a new set-up, long
                            // after the fixture is complete.
                            ++reinitialisations_;
                            return module_.Initialise([] { return true; }) == InitOutcome::Ready;
                          },
                          nullptr,
                          nullptr};
  // The module owns the forwarding wrapper, while the test keeps socket_ itself to script errors
  // and read the calls.
  SocketCanModule module_{env_, std::make_unique<ForwardingCanSocket>(socket_)};
};

TEST_F(SocketCanTest, OpensTheNamedInterfaceFilteredForTheMeterAndLogsItsLines) {
  EXPECT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  EXPECT_EQ(module_.Initialise([] { return true; }), InitOutcome::Ready);
  CloseAdapterPort(module_, log_, "can0");
  // A single Open: initialising straight after the port was opened does not open the socket a
  // second time.
  EXPECT_EQ(socket_.calls, (std::vector<std::string>{"Open can0 763/7FF", "Close"}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Open can0 Baud=0(0) STMAX=0 DEV=SOCKETCAN",
                                               "CAN11 SPEED=500000 b/s", "--- Start Init Adapter ---",
                                               "--- End Init Adapter ---", "Close can0"}));
  EXPECT_TRUE(kinds_.empty());
}

TEST_F(SocketCanTest, EachOpeningErrorIsItsOwnKind) {
  const struct {
    uint32_t error;
    int32_t kind;  // ekNone: the OS text alone says it
  } cases[] = {
      {kCanErrNoKernelSupport, ekNoCanSupport},
      {kCanErrNoInterface, ekNoCanInterface},
      {kCanErrInterfaceDown, ekCanInterfaceDown},
      {1, ekNone},  // EPERM
  };
  for (const auto& c : cases) {
    // The fixture lives through all the cases, so without this the kinds of earlier cases would
    // pile up in the comparison.
    kinds_.clear();
    socket_.open_error = c.error;
    // The OS error is returned unchanged, whether or not a kind is reported beside it.
    EXPECT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), c.error);
    EXPECT_EQ(kinds_, c.kind == ekNone ? std::vector<int32_t>{} : std::vector<int32_t>{c.kind}) << c.error;
  }
  EXPECT_TRUE(Texts().empty());  // no port lines for a port that did not open
  EXPECT_STREQ(ErrorKindText(ekNoCanSupport), "Ядро Linux без поддержки CAN (SocketCAN)");
}

TEST_F(SocketCanTest, AFullQueueIsWaitedOutWithinTheFramesBound) {
  ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  SocketCanChannel channel(socket_, clock_, log_, [](int32_t) {}, [] { return true; });
  // Four bytes of CAN id, high byte first, then the eight data bytes: 0, 0, 7, 0x43 is id 0x743.
  const uint8_t image[12] = {0, 0, 7, 0x43, 0x02, 0x10, 0xC0, 0, 0, 0, 0, 0};

  // Full for a while, then room: the frame goes out.
  socket_.send_errors.assign(20, kCanErrQueueFull);
  const uint32_t start = clock_.TickMs();
  EXPECT_TRUE(channel.Transmit(image));
  ASSERT_EQ(socket_.sent.size(), 1u);
  EXPECT_EQ(socket_.sent[0].id, 0x743u);
  EXPECT_EQ(socket_.sent[0].dlc, 8);
  EXPECT_EQ(std::vector<uint8_t>(socket_.sent[0].data, socket_.sent[0].data + 3), (std::vector<uint8_t>{2, 0x10, 0xC0}));
  EXPECT_LT(clock_.TickMs() - start, SocketCanChannel::kTransmitTimeoutMs);

  // Full for good: given up once the bound has passed, not later.
  socket_.send_errors.assign(100000, kCanErrQueueFull);
  const uint32_t again = clock_.TickMs();
  EXPECT_FALSE(channel.Transmit(image));
  EXPECT_GE(clock_.TickMs() - again, SocketCanChannel::kTransmitTimeoutMs);
  // One retry pause is allowed on top of the bound, because the time can run out while the channel
  // is pausing between two attempts.
  EXPECT_LE(clock_.TickMs() - again, SocketCanChannel::kTransmitTimeoutMs + SocketCanChannel::kQueueRetryMs);

  // The interface went down: no waiting.
  socket_.send_errors.assign(1, kCanErrInterfaceDown);
  const uint32_t down = clock_.TickMs();
  EXPECT_FALSE(channel.Transmit(image));
  // Exact equality is possible because the clock is virtual: even one retry pause would have moved
  // it.
  EXPECT_EQ(clock_.TickMs(), down);
  // The header of the frame that failed is still kept; byte 3 is the low byte of 0x743.
  EXPECT_EQ(channel.LastTxHeader()[3], 0x43);
}

TEST_F(SocketCanTest, ErrorFramesAreLoggedOnceReportedAndNeverRenewTheWait) {
  ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  SocketCanChannel channel(socket_, clock_, log_, [this](int32_t kind) { kinds_.push_back(kind); },
                           [] { return true; });
  // A bus without another node: an error frame every millisecond, for ever.
  for (uint32_t ms = 0; ms < 2000; ++ms) socket_.Arrive(ErrorFrame(kCanErrorNoAck | kCanErrorBus), ms);
  uint8_t image[12];
  const uint32_t start = clock_.TickMs();
  EXPECT_FALSE(channel.Receive(image, 500));
  EXPECT_LE(clock_.TickMs() - start, 500u);
  int logged = 0;
  // rfind with position 0 tests for a prefix, and the comparison adds 1 or 0 to the count.
  for (const std::string& line : Texts()) logged += line.rfind("SocketCAN: error frame:", 0) == 0;
  EXPECT_EQ(logged, 2);  // no acknowledgement, bus error: each once
  ASSERT_FALSE(kinds_.empty());
  EXPECT_EQ(kinds_.front(), ekCanBusErrors);

  // Bus-off ends the wait at once.
  FakeCanSocket fresh(clock_);
  // A separate socket and channel, since the first socket still holds error frames due after the
  // end of the 500 ms wait.
  SocketCanChannel off(fresh, clock_, log_, [this](int32_t kind) { kinds_.push_back(kind); }, [] { return true; });
  fresh.Open("can0", 0x763, 0x7FF);
  fresh.Arrive(ErrorFrame(kCanErrorBusOff), 10);
  // A valid frame 10 ms behind the bus-off. Were the wait to go on, Receive would return it and
  // succeed.
  fresh.Arrive(Frame(0x763, {0x02, 0x50, 0xC0}), 20);
  const uint32_t before = clock_.TickMs();
  EXPECT_FALSE(off.Receive(image, 500));
  EXPECT_EQ(clock_.TickMs() - before, 10u);
  EXPECT_EQ(kinds_.back(), ekCanBusOff);
  EXPECT_TRUE(Logged("SocketCAN: error frame: bus-off"));
}

TEST_F(SocketCanTest, TheTransportRunsOnTheChannelWithTheHostsFlowControl) {
  ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  ASSERT_EQ(module_.Initialise([] { return true; }), InitOutcome::Ready);
  // The meter answers 21 83 with 20 bytes: a first frame, then two
  // consecutive frames once the host's flow control came.
  socket_.on_send = [this](const CanSocketFrame& f) {
    // 0x02 opens a single frame with two payload bytes, so this matches the request 21 83.
    if (f.data[0] == 0x02 && f.data[1] == 0x21) {
      // 0x10 0x14 announces 0x014 = 20 payload bytes. Six of them travel here, and the other 14
      // fill two consecutive frames of seven, numbered 0x21 and 0x22.
      socket_.Arrive(Frame(0x763, {0x10, 0x14, 0x61, 0x83, 'A', 'B', 'C', 'D'}), 5);
    } else if (f.data[0] == 0x30) {
      socket_.Arrive(Frame(0x763, {0x21, 'E', 'F', 'G', 'H', 'I', 'J', 'K'}), 1);
      socket_.Arrive(Frame(0x763, {0x22, 'L', 'M', 'N', 'O', 'P', 'Q', 'R'}), 2);
    }
  };
  Transport& transport = module_.MessageTransport();
  const uint8_t request[12] = {0, 0, 7, 0x43, 0x21, 0x83};  // a slot is read frame-wide
  ASSERT_TRUE(transport.IsoTpSend(6, request));
  std::vector<uint8_t> buffer(IsoTp::kMaxImage);
  int32_t length = 0;
  ASSERT_TRUE(transport.IsoTpReceive(length, buffer.data(), 500));
  // 4 bytes of CAN id and 20 of payload.
  ASSERT_EQ(length, 24);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 6), (std::vector<uint8_t>{0, 0, 7, 0x63, 0x61, 0x83}));
  EXPECT_EQ(std::string(buffer.begin() + 6, buffer.begin() + 24), "ABCDEFGHIJKLMNOPQR");
  ASSERT_EQ(socket_.sent.size(), 2u);
  EXPECT_EQ(socket_.sent[1].id, 0x743u);
  EXPECT_EQ(socket_.sent[1].data[0], 0x30);  // flow control by the host
}

TEST_F(SocketCanTest, AFrameNotTakenBringsAFreshSocket) {
  ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  ASSERT_EQ(module_.Initialise([] { return true; }), InitOutcome::Ready);
  socket_.send_errors.assign(1, kCanErrInterfaceDown);
  const uint8_t request[12] = {0, 0, 7, 0x43, 0x10, 0xC0};  // a slot is read frame-wide
  EXPECT_FALSE(module_.MessageTransport().IsoTpSend(6, request));
  EXPECT_EQ(reinitialisations_, 1);
  // The set-up run after the failed send closes the socket and opens it again with the same
  // filter.
  EXPECT_EQ(socket_.calls, (std::vector<std::string>{"Open can0 763/7FF", "Close", "Open can0 763/7FF"}));
  EXPECT_EQ(module_.MessageTransport().LastErrorKind(), ekAdapterReset);
  // And when the interface stays away, the re-initialisation says so.
  socket_.send_errors.assign(1, kCanErrInterfaceDown);
  socket_.open_error = kCanErrInterfaceDown;
  EXPECT_FALSE(module_.MessageTransport().IsoTpSend(6, request));
  // One kind for the whole test: the first failure, which was recovered from, reported nothing
  // through the callback and shows up in the transport's last error instead.
  EXPECT_EQ(kinds_, std::vector<int32_t>{ekCanInterfaceDown});
}

// An interface deleted in the middle of the scan (its USB adapter
// unplugged): the send fails with ENXIO, the new socket with ENODEV. That is
// an adapter gone, which the cycle reports as missing, not a wrong name.
TEST_F(SocketCanTest, AnInterfaceDeletedMidScanIsAnAdapterUnplugged) {
  ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
  ASSERT_EQ(module_.Initialise([] { return true; }), InitOutcome::Ready);
  socket_.send_errors.assign(1, kCanErrNoAddress);
  socket_.open_error = kCanErrNoInterface;
  const uint8_t request[12] = {0, 0, 7, 0x43, 0x10, 0xC0};
  EXPECT_FALSE(module_.MessageTransport().IsoTpSend(6, request));
  EXPECT_EQ(reinitialisations_, 1);
  EXPECT_TRUE(kinds_.empty()) << kinds_.front();  // the cycle's "Device отсутствует" comes first
  EXPECT_TRUE(Logged("SocketCAN: frame not sent: " + ErrorText(kCanErrNoAddress)));
  EXPECT_TRUE(Logged("SocketCAN: can0 is gone: the adapter was unplugged"));

  // The next pass opens afresh: a missing interface is then a wrong name.
  CloseAdapterPort(module_, log_, "can0");
  EXPECT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), kCanErrNoInterface);
  EXPECT_EQ(kinds_, std::vector<int32_t>{ekNoCanInterface});
}

// The SPEED line is the bit rate the kernel reports for the interface; one
// that reports none (vcan) keeps the settings' rate, and a rate that is not
// the meter's is said.
TEST_F(SocketCanTest, TheSpeedLineIsTheInterfacesOwnBitRate) {
  const struct {
    uint32_t reported;
    std::vector<std::string> lines;
  } cases[] = {
      {0, {"CAN11 SPEED=500000 b/s"}},
      {500000, {"CAN11 SPEED=500000 b/s"}},
      {250000,
       {"CAN11 SPEED=250000 b/s",
        "SocketCAN: can0 runs at 250000 bit/s, the meter at 500000 bit/s (ip link set can0 type can bitrate 500000)"}},
  };
  for (const auto& c : cases) {
    log_.LogLines.clear();
    log_.Configure(LogSettings{true, "", "can0", 0, 500000});
    socket_.bit_rate = c.reported;
    ASSERT_EQ(OpenAdapterPort(module_, log_, "can0", [] { return true; }), 0u);
    std::vector<std::string> lines = Texts();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the Open line
    EXPECT_EQ(lines, c.lines) << c.reported;
    CloseAdapterPort(module_, log_, "can0");
  }
}

// The frame log is a record of the bus: the meter's frames as long as they
// were (a meter that does not pad), on the interface's own name.
TEST_F(SocketCanTest, TheFrameLogHasEachFramesLengthAndTheInterfacesName) {
  std::vector<std::string> lines;
  AdapterEnvironment env = env_;
  env.wrap_channel = [&lines, this](CanChannel& inner) {
    return std::make_unique<CanFrameLog>(inner, clock_, [&lines](std::string_view line) { lines.emplace_back(line); });
  };
  SocketCanModule module(env, std::make_unique<ForwardingCanSocket>(socket_));
  AdapterPassSettings pass;
  pass.port = "vcan0";
  pass.can = AdapterSettings{500000, 0x763, 0x7FF};
  module.Configure(pass);
  ASSERT_EQ(OpenAdapterPort(module, log_, "vcan0", [] { return true; }), 0u);
  ASSERT_EQ(module.Initialise([] { return true; }), InitOutcome::Ready);
  socket_.on_send = [this](const CanSocketFrame&) { socket_.Arrive(Frame(0x763, {0x02, 0x50, 0xC0}), 3); };
  const uint8_t request[12] = {0, 0, 7, 0x43, 0x10, 0xC0};
  ASSERT_TRUE(module.MessageTransport().IsoTpSend(6, request));
  std::vector<uint8_t> buffer(IsoTp::kMaxImage);
  int32_t length = 0;
  ASSERT_TRUE(module.MessageTransport().IsoTpReceive(length, buffer.data(), 500));
  EXPECT_EQ(length, 6);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(") vcan0 743#0210C00000000000 T\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(") vcan0 763#0250C0 R\n"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace quelbrix
