// Meter definitions end to end: the real worker runs a definition's read-out
// through each adapter model against the simulator playing that meter (a
// UDS cluster, our meter family with a fault memory), and each adapter's
// lines of the exchange are our FTDI adapter's, line for line.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <utility>
#include <string>
#include <vector>

#include "base/error_kind.h"
#include "e2e/worker_rig.h"
#include "meter/meter_definition.h"
#include "meter/shipped_meters.h"
#include "support/wait_and_count.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;
using e2e::WorkerE2eTest;
using testing_support::Count;
using Strings = std::vector<std::string>;

// The lines of the exchange with the meter, either protocol.
Strings ExchangeLines(const Strings& lines) {
  Strings out;
  for (const std::string& line : lines) {
    for (const char* tag : {"TxD[KWP]: ", "RxD[KWP]: ", "TxD[UDS]: ", "RxD[UDS]: "}) {
      if (line.rfind(tag, 0) == 0) out.push_back(line);
    }
  }
  return out;
}

struct MeterCase {
  const char* name;
  const char* profile;     // the simulator's meter
  const char* definition;  // the shipped definition read
  uint32_t request_id, reply_id;  // the identifiers it is given (0: as shipped)
  std::vector<const char*> adapters;  // compared with ftdi
  const char* meter_id;               // what the window shows afterwards
  std::vector<std::pair<const char*, size_t>> lines;  // exchange lines the FTDI adapter's log holds, how often
  size_t requests;                    // TxD lines
};

const MeterCase kCases[] = {
    {"DefaultWithFaultMemory", "default-fault-memory.json", "default-fault-memory", 0, 0,
     {"slcan", "elm327"}, "XXXXX-12ABC",
     {{"TxD[KWP]: 00 00 07 43 18 02 FF 00 ", 1}, {"RxD[KWP]: 00 00 07 63 58 03 01 43 20 90 01 60 C1 01 24 ", 1},
      {"TxD[KWP]: 00 00 07 43 18 00 FF 00 ", 0}},
     36 + 12 + 1},
    {"DefaultWithFaultMemoryRefused", "default-fault-memory-refused.json", "default-fault-memory", 0, 0,
     {"slcan", "elm327"}, "XXXXX-12ABC",
     {{"RxD[KWP]: 00 00 07 63 7F 18 12 ", 1}, {"TxD[KWP]: 00 00 07 43 18 00 FF 00 ", 1},
      {"RxD[KWP]: 00 00 07 63 58 03 01 43 20 90 01 60 C1 01 24 ", 1}},
     36 + 12 + 2},
    {"UdsClusterAt743", "uds-at-743.json", "uds-cluster", 0x743, 0x763, {"slcan", "elm327"},
     "5G0920860A VDZ12345678901",
     {{"TxD[UDS]: 00 00 07 43 10 03 ", 1}, {"RxD[UDS]: 00 00 07 63 7F 22 31 ", 2},
      {"RxD[UDS]: 00 00 07 63 7F 22 78 ", 2}, {"RxD[UDS]: 00 00 07 63 7F 22 21 ", 1},
      {"TxD[UDS]: 00 00 07 43 19 02 FF ", 1}, {"TxD[UDS]: 00 00 07 43 10 01 ", 1}},
     1 + 32 + 1 + 1 + 1},
    {"UdsCluster", "uds-cluster.json", "uds-cluster", 0, 0, {"slcan", "elm327"}, "5G0920860A VDZ12345678901",
     {{"TxD[UDS]: 00 00 07 14 10 03 ", 1}, {"RxD[UDS]: 00 00 07 7E 50 03 00 32 01 F4 ", 1},
      {"TxD[UDS]: 00 00 07 14 22 F1 90 ", 1},
      {"RxD[UDS]: 00 00 07 7E 62 F1 90 57 56 57 5A 5A 5A 41 55 5A 4A 57 30 30 30 30 30 31 ", 1},
      {"RxD[UDS]: 00 00 07 7E 7F 22 31 ", 2}, {"RxD[UDS]: 00 00 07 7E 7F 22 78 ", 0}},
     1 + 32 + 1 + 1},
    {"UdsClusterPendingAndBusy", "fault-uds-pending-busy.json", "uds-cluster", 0, 0, {"slcan", "elm327"},
     "5G0920860A VDZ12345678901",
     {{"RxD[UDS]: 00 00 07 7E 7F 22 78 ", 2}, {"RxD[UDS]: 00 00 07 7E 7F 22 21 ", 1},
      {"TxD[UDS]: 00 00 07 14 22 F1 8C ", 2}},
     1 + 32 + 1 + 1 + 1},
};

void PrintTo(const MeterCase& c, std::ostream* out) { *out << c.name; }

class MeterE2eTest : public WorkerE2eTest, public ::testing::WithParamInterface<MeterCase> {
 protected:
  std::shared_ptr<const MeterDefinition> Definition(const MeterCase& c) {
    const ShippedMeter* shipped = FindShippedMeter(c.definition);
    EXPECT_NE(shipped, nullptr);
    DefinitionLoad load = ParseMeterDefinition(shipped->text, shipped->key, shipped->key);
    EXPECT_TRUE(load.definition);
    if (c.request_id != 0) {
      load.definition->read_out.request_id = c.request_id;
      load.definition->read_out.reply_id = c.reply_id;
    }
    return std::make_shared<const MeterDefinition>(std::move(*load.definition));
  }
  // One pass of a fresh worker through `adapter`; the log's lines, the log
  // folder emptied for the next.
  Strings Scan(const std::string& adapter, const MeterCase& c) {
    StartSim(c.profile, adapter == "ftdi" ? Strings{} : Strings{"--adapter", adapter});
    block_->Adapter.Assign(adapter == "ftdi" ? "" : adapter);
    block_->Meter.Set(Definition(c));
    block_->MeterId.Assign("");
    RunOneCycle();
    Strings lines = AllLogLines();
    worker_started_ = false;
    sim_.reset();
    for (const auto& e : fs::directory_iterator(dir_ / "logs")) fs::remove(e.path());
    return lines;
  }
};

TEST_P(MeterE2eTest, EveryAdapterGivesOurAdaptersExchange) {
  const MeterCase& c = GetParam();
  const Strings ftdi = Scan("ftdi", c);
  const Strings ftdi_exchange = ExchangeLines(ftdi);
  ASSERT_FALSE(ftdi.empty());
  EXPECT_EQ(ftdi.front(), std::string("Meter definition: ") + c.definition + " (" +
                              Definition(c)->name_en + ")");
  for (const auto& [line, times] : c.lines) EXPECT_EQ(Count(ftdi_exchange, line), times) << line;
  EXPECT_EQ(Count(ftdi_exchange, "TxD["), c.requests);
  EXPECT_EQ(block_->MeterId.Str(), c.meter_id);
  EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  for (const char* adapter : c.adapters) {
    SCOPED_TRACE(adapter);
    const Strings lines = Scan(adapter, c);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), ftdi.front());
    EXPECT_EQ(ExchangeLines(lines), ftdi_exchange);
    EXPECT_EQ(block_->MeterId.Str(), c.meter_id);
    EXPECT_EQ(block_->ErrorKind.load(), ekNone);
  }
}

INSTANTIATE_TEST_SUITE_P(Meters, MeterE2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MeterCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quelbrix
