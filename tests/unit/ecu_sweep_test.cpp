// --find-ecus' sweep: tester present, nothing else, to each identifier of
// the range; each answer noted with the identifier it came from; every
// identifier's wait bounded, whatever answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "log/exchange_log.h"
#include "platform/fake/virtual_clock.h"
#include "fake_can_channel.h"
#include "scan/ecu_sweep.h"
#include "scan_fixture.h"
#include "transport/isotp.h"

namespace quelbrix {
namespace {

using quelbrix::testing::MessagesKept;
using quelbrix::testing::ScanRecord;
using Bytes = std::vector<uint8_t>;

// Control units by request identifier: each answers tester present from its
// reply identifier after `delay_ms`, `times` times.
class Bus : public Transport {
 public:
  struct Unit {
    uint32_t reply_id;
    Bytes reply;
    uint32_t delay_ms;
    int times = 1;
  };
  explicit Bus(VirtualClock& clock) : clock_(clock) {}
  bool IsoTpSend(uint16_t length, const uint8_t* image) override {
    sent.emplace_back(image, image + length);
    const uint32_t id = static_cast<uint32_t>(image[2]) << 8 | image[3];
    if (auto it = units.find(id); it != units.end()) {
      for (int i = 0; i < it->second.times; ++i) pending_[clock_.TickMs() + it->second.delay_ms + i] = it->second;
    }
    return true;
  }
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t timeout) override {
    length = 0;
    limits.push_back(timeout);
    if (pending_.empty() || pending_.begin()->first - clock_.TickMs() > timeout) {
      clock_.Advance(timeout);
      return false;
    }
    const auto next = pending_.begin();
    clock_.SetTick(next->first);
    const Unit u = next->second;
    pending_.erase(next);
    const uint8_t id[4] = {0, 0, static_cast<uint8_t>(u.reply_id >> 8), static_cast<uint8_t>(u.reply_id)};
    std::memcpy(buffer, id, 4);
    std::memcpy(buffer + 4, u.reply.data(), u.reply.size());
    length = static_cast<int32_t>(4 + u.reply.size());
    return true;
  }
  int32_t LastErrorKind() const override { return ekNone; }

  std::map<uint32_t, Unit> units;
  std::vector<Bytes> sent;
  std::vector<uint32_t> limits;

 private:
  VirtualClock& clock_;
  std::map<uint32_t, Unit> pending_;
};

struct SweepRig {
  SweepRig() {
    log.Configure(MessagesKept());
    sweep.LogTraffic(true);
  }
  VirtualClock clock;
  ExchangeLog log{clock, [] { return 0u; }};
  Bus bus{clock};
  ScanRecord record;
  EcuSweep sweep{log, bus, clock, record};
};

TEST(EcuSweep, TesterPresentToEachIdentifierAndEveryAnswerWithItsSender) {
  SweepRig rig;
  rig.bus.units[0x714] = {0x77E, {0x7E, 0x00}, 4};
  rig.bus.units[0x743] = {0x763, {0x7F, 0x3E, 0x11}, 3};  // KWP2000: not supported is an answer too
  rig.bus.units[0x7E0] = {0x7E8, {0x7E, 0x00}, 2, 2};     // answered twice
  const uint32_t start = rig.clock.TickMs();
  const std::vector<FoundEcu> found = rig.sweep.Run(0x700, 0x7FF);
  // Each identifier had its wait and no more: 256 of them.
  EXPECT_EQ(rig.clock.TickMs() - start, 256u * EcuSweep::kWaitMs);
  ASSERT_EQ(rig.bus.sent.size(), 256u);
  for (size_t i = 0; i < rig.bus.sent.size(); ++i) {
    const uint32_t id = 0x700 + static_cast<uint32_t>(i);
    EXPECT_EQ(rig.bus.sent[i], (Bytes{0, 0, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x3E, 0x00}));
  }
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].request_id, 0x714u);
  EXPECT_EQ(found[0].reply_id, 0x77Eu);
  EXPECT_EQ(found[0].reply, (Bytes{0x7E, 0x00}));
  EXPECT_EQ(found[1].request_id, 0x743u);
  EXPECT_EQ(found[1].reply_id, 0x763u);
  EXPECT_EQ(found[2].request_id, 0x7E0u);
  EXPECT_EQ(found[3].reply_id, 0x7E8u);
  // Each receive asks at most for what is left of its identifier's wait.
  for (uint32_t limit : rig.bus.limits) EXPECT_LE(limit, EcuSweep::kWaitMs);
  EXPECT_EQ(rig.log.LogLines[0].substr(12), "TxD[UDS]: 00 00 07 00 3E 00 ");
}

TEST(EcuSweep, ARangeIsAskedAsGivenAndAStopEndsItBetweenIdentifiers) {
  SweepRig rig;
  EXPECT_TRUE(rig.sweep.Run(0x7FE, 0x7FF).empty());
  EXPECT_EQ(rig.bus.sent.size(), 2u);
  rig.bus.sent.clear();
  rig.record.stop = [&] { return rig.bus.sent.size() == 3; };
  rig.sweep.Run(0x700, 0x7FF);
  EXPECT_EQ(rig.bus.sent.size(), 3u);
}

// Through the real ISO 15765-2 transport: each tester present is one single
// frame padded with zeros, and the answer comes back from the bus (run
// under AddressSanitizer, this holds the transport to the request's bytes).
TEST(EcuSweep, EachTesterPresentIsOneSingleFrameOnTheBus) {
  VirtualClock clock;
  testing::FakeCanChannel channel(clock);
  IsoTp transport(channel, clock);
  ExchangeLog log(clock, [] { return 0u; });
  ScanRecord record;
  EcuSweep sweep(log, transport, clock, record);
  channel.on_frame = [&](const testing::SentCanFrame& f) {
    if (f.id == 0x7E1) channel.Arrive(0x7E9, {0x02, 0x7E, 0x00, 0, 0, 0, 0, 0}, 5);
  };
  const std::vector<FoundEcu> found = sweep.Run(0x7E0, 0x7E2);
  ASSERT_EQ(channel.frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(channel.frames[i].id, 0x7E0 + i);
    EXPECT_EQ(channel.frames[i].data, (testing::Data8{0x02, 0x3E, 0x00, 0, 0, 0, 0, 0}));
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].request_id, 0x7E1u);
  EXPECT_EQ(found[0].reply_id, 0x7E9u);
  EXPECT_EQ(found[0].reply, (Bytes{0x7E, 0x00}));
}

}  // namespace
}  // namespace quelbrix
