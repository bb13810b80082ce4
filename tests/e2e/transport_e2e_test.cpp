// The adapter protocol and the ISO 15765-2 transport against the simulator,
// over a real pseudo-terminal with the POSIX back-end.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/ftdi/adapter_channel.h"
#include "adapters/ftdi/adapter_init.h"
#include "app/form1.h"
#include "adapters/ftdi/adapter_link.h"
#include "e2e/sim_process.h"
#include "log/exchange_log.h"
#include "platform/posix/posix_serial.h"
#include "serial/serial_link.h"
#include "transport/isotp.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;

// Builds the protocol stack from the serial port up to the segmented transport inside one fixture
// and runs it against a simulator process. SetUp passes the block's fixed settings to the log, the
// transport and the adapter settings, and Connect then starts the simulator, opens the port and
// initialises the adapter, in that order. The tests send and receive messages through isotp_ and
// compare the results with the trace file the simulator writes. The port is found through
// QUELBRIX_DEV, which points into a scratch directory.
class TransportE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the directories of tests running side by side apart.
    dir_ = fs::temp_directory_path() /
           ("qtp-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dev");
    setenv("QUELBRIX_DEV", (dir_ / "dev").c_str(), 1);
    // The window's fixed settings, as the cycle hands them on.
    WriteScanSettings(*block_);
    LogSettings log_settings;
    log_settings.messages = true;
    log_.Configure(log_settings);
    adapter_.LogTraffic(true);
    // isotp_ was constructed before WriteScanSettings filled the block, so its parameters have to
    // be set here.
    isotp_.SetParams(IsoTpParams{block_->FcBlockSize, block_->FcSeparationTime});
    settings_ = AdapterSettings{block_->CanBitRate, block_->ResponseId, block_->ResponseMask};
  }
  void TearDown() override {
    link_.ClosePort();
    // The simulator has to end before its directory goes, since its trace file and port link lie
    // there.
    sim_.reset();
    unsetenv("QUELBRIX_DEV");
    fs::remove_all(dir_);
  }

  // Starts the simulator, opens the port and initialises the adapter.
  void Connect(const std::string& profile) {
    // The link's name must match the one OpenLine is given: QUELBRIX_DEV turns ttyQ into this same
    // path.
    sim_ = std::make_unique<e2e::SimProcess>(std::vector<std::string>{
        "--profile", e2e::Profile(profile), "--link", (dir_ / "dev" / "ttyQ").string(), "--trace",
        (dir_ / "trace.txt").string()});
    ASSERT_TRUE(sim_->ok());
    ASSERT_EQ(link_.OpenLine("ttyQ", kAdapterBaud), 0u);
    ASSERT_EQ(Init(), InitOutcome::Ready);
  }

  // Trace events without their time stamps.
  std::vector<std::string> Trace() const {
    std::vector<std::string> out;
    for (const std::string& l : e2e::ReadLines((dir_ / "trace.txt").string())) {
      const size_t blank = l.find(' ');
      // A line without a blank has no stamp to cut and is kept whole.
      out.push_back(blank == std::string::npos ? l : l.substr(blank + 1));
    }
    return out;
  }

  InitOutcome Init() { return init_.InitAdapter(settings_, [] { return true; }); }

  // Lays a message out as the transport takes it: four identifier bytes, 00 00 07 43, then the
  // payload from index 4. Lengths given to IsoTpSend include those four, so a 2-byte payload is
  // sent with 6.
  static std::vector<uint8_t> Image(std::vector<uint8_t> payload) {
    std::vector<uint8_t> image(4096, 0);
    image[2] = 0x07;
    image[3] = 0x43;
    std::copy(payload.begin(), payload.end(), image.begin() + 4);
    return image;
  }

  std::unique_ptr<TScanBlock> block_ = std::make_unique<TScanBlock>();
  PosixSerialPort port_;
  AdapterSettings settings_;
  // link_ is declared further down, so this lambda may run only once the fixture is complete; it
  // reads the rate current at each call.
  ExchangeLog log_{SystemClock(), [this] { return link_.PortDcb.BaudRate; }};
  SerialLink link_{port_, SystemClock()};
  AdapterLink adapter_{log_, link_};
  AdapterInit init_{log_, adapter_};
  // The last argument lets the channel repeat the initialisation with the same settings_; it
  // yields true for Ready alone.
  AdapterChannel channel_{adapter_, link_, SystemClock(), [this] { return Init() == InitOutcome::Ready; }};
  IsoTp isotp_{channel_, SystemClock()};
  std::unique_ptr<e2e::SimProcess> sim_;
  fs::path dir_;
  uint8_t rx_[kMaxMessageImage] = {};
};

TEST_F(TransportE2eTest, InitialisationSendsTheFiveFramesEachAfterItsEcho) {
  Connect("default.json");
  std::vector<std::string> frames;
  for (const std::string& e : Trace()) {
    if (e.rfind("H>A ", 0) == 0 || e.rfind("A>H ", 0) == 0) frames.push_back(e);
  }
  // The second byte of each frame counts the bytes after it: 03 in the 55 frame, 20 hex here for
  // 32 bytes. A changed filter must keep to that.
  const std::string filter =
      "53 20 EC 0C 00 00 FF 1F FF FF FF 1F FF FF FF 1F FF FF FF 1F FF FF FF 1F FF FF FF 1C 00 00 FF 1F FF FF";
  const std::vector<std::string> want = {
      "H>A 5F 00", "A>H 5F 00", "H>A 52 00", "A>H 52 00", "H>A 55 03 81 FE 03", "A>H 55 03 81 FE 03",
      "H>A " + filter, "A>H " + filter, "H>A 52 00", "A>H 52 00"};
  // Comparing the whole list also checks the order: a frame sent ahead of the previous echo would
  // break the alternation.
  EXPECT_EQ(frames, want);
  const auto trace = Trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "SET bitrate=500000 sample=80% sjw=15%"), trace.end());
  EXPECT_NE(std::find(trace.begin(), trace.end(), "FILTER code=763 mask=7FF"), trace.end());
}

TEST_F(TransportE2eTest, SegmentedRequestAndReplyCrossWithFlowControl) {
  Connect("default.json");
  // A 12-byte request: first frame, the meter's flow control, one consecutive frame.
  const auto request = Image({0x3B, 0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // 16 is 4 identifier bytes plus 12 of payload. The first frame carries six payload bytes, 3B 90
  // 01 02 03 04, and the consecutive frame the other six, 05 to 0A.
  ASSERT_TRUE(isotp_.IsoTpSend(16, request.data()));
  int32_t length = 0;
  ASSERT_TRUE(isotp_.IsoTpReceive(length, rx_));
  // The received length counts the identifier too: 4 bytes for 0x763 and 3 for the negative
  // response 7F to service 3B.
  EXPECT_EQ(std::vector<uint8_t>(rx_, rx_ + length), (std::vector<uint8_t>{0, 0, 7, 0x63, 0x7F, 0x3B, 0x11}));

  // The 31-byte identification reply: first frame, the host's flow control
  // 30 00 00 to 0x743, then four consecutive frames.
  const auto read = Image({0x21, 0x83});
  ASSERT_TRUE(isotp_.IsoTpSend(6, read.data()));
  ASSERT_TRUE(isotp_.IsoTpReceive(length, rx_));
  // 35 is 4 identifier bytes plus the 31 (1F hex) announced in the first frame. Six of those
  // arrive there and 25 follow as 7 + 7 + 7 + 4.
  ASSERT_EQ(length, 35);
  // The text starts at 6, behind the identifier and the reply bytes 61 83, which leaves 31 - 2 =
  // 29 characters.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rx_ + 6), 29), "12ABC-34567 KOMBI HW04 SW0312");

  const auto trace = Trace();
  // Looks for an event anywhere in the trace, so the checks below prove presence, not order.
  auto has = [&](const std::string& e) { return std::find(trace.begin(), trace.end(), e) != trace.end(); };
  EXPECT_TRUE(has("BUS 743 10 0C 3B 90 01 02 03 04"));
  EXPECT_TRUE(has("BUS 763 30 00 00 00 00 00 00 00"));
  EXPECT_TRUE(has("BUS 743 21 05 06 07 08 09 0A 04"));  // D7 kept from the first frame
  EXPECT_TRUE(has("BUS 763 10 1F 61 83 31 32 41 42"));
  EXPECT_TRUE(has("BUS 743 30 00 00 00 00 00 00 00"));
  EXPECT_TRUE(has("BUS 763 24 30 33 31 32 00 00 00"));
}

TEST_F(TransportE2eTest, FlowControlWaitsAreSitOutAndOverflowFailsTheSend) {
  const auto request = Image({0x3B, 0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Connect("fault-fc-wait.json");
  EXPECT_TRUE(isotp_.IsoTpSend(16, request.data()));
  EXPECT_EQ(isotp_.LastErrorKind(), ekNone);
  // The second simulator uses the same link name and trace file, so the port is closed and the
  // first one ended before it starts.
  link_.ClosePort();
  sim_.reset();

  Connect("fault-fc-overflow.json");
  // The request is the one that just succeeded, so the failure comes from the changed flow
  // control.
  EXPECT_FALSE(isotp_.IsoTpSend(16, request.data()));
  EXPECT_EQ(isotp_.LastErrorKind(), ekFlowControl);
}

TEST_F(TransportE2eTest, WrongSequenceNumberAbandonsTheReply) {
  Connect("fault-wrong-sequence.json");
  const auto read = Image({0x21, 0x83});
  ASSERT_TRUE(isotp_.IsoTpSend(6, read.data()));
  // Starts at -1 so that the 0 expected below proves the failed receive wrote the length itself.
  int32_t length = -1;
  EXPECT_FALSE(isotp_.IsoTpReceive(length, rx_));
  EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace quelbrix
