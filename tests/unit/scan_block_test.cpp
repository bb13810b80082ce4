#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "base/cp1251.h"
#include "worker/scan_block.h"

namespace quelbrix {
namespace {

TEST(ShortString, CutsLongTextsTo255Characters) {
  ShortString s;
  s.Assign(std::string(300, 'a') );
  EXPECT_EQ(s.Length, 255);
  EXPECT_EQ(s.Str(), std::string(255, 'a'));
  s.Assign("COM5");
  EXPECT_EQ(s.Str(), "COM5");
  s.Assign("");
  EXPECT_TRUE(s.Empty());
}

TEST(ScanBlock, GlobalStartsAllZero) {
  EXPECT_EQ(ScanBlock.Control.load(), 0);
  EXPECT_EQ(ScanBlock.State.load(), stIdle);
  EXPECT_EQ(ScanBlock.RequestCount, 0);
  EXPECT_TRUE(ScanBlock.PortName.Empty());
  EXPECT_EQ(ScanBlock.MeterId.Str(), "");
  for (size_t slot : {size_t{0}, kRequestSlots - 1}) {
    for (size_t i = 0; i < kSlotSize; ++i) ASSERT_EQ(ScanBlock.Requests[slot].Data[i], 0);
  }
}

TEST(ScanBlock, ConstantsHaveTheirWireValues) {
  EXPECT_EQ(ctlStart | ctlAlive, 0x8001);
  EXPECT_EQ(ctlEnded, 0x2000);
  EXPECT_EQ(stOpening, 1);
  EXPECT_EQ(stAdapterInit, 6);
  EXPECT_EQ(stExchange, 4);
  EXPECT_EQ(lfMessages | lfKwpTraffic, 5);
}

// Within a pass the first error kind names the cause: a later one (an
// initialisation after a dropped frame that fails too, say) does not
// replace it, until the next pass clears it.
TEST(ScanBlock, TheFirstErrorKindOfAPassStays) {
  auto block = std::make_unique<TScanBlock>();
  block->ReportError(ekFlowControl);
  block->ReportError(ekNoDevice);
  block->ReportError(ekAdapterReset);
  EXPECT_EQ(block->ErrorKind.load(), ekFlowControl);
  block->ErrorKind.store(ekNone);  // the next pass
  block->ReportError(ekNoDevice);
  EXPECT_EQ(block->ErrorKind.load(), ekNoDevice);
}

// The worker clears bits while the window stores whole values: a store of
// the exit request must never be undone by a concurrent clear.
TEST(ScanBlock, BitClearNeverUndoesAConcurrentStore) {
  auto block = std::make_unique<TScanBlock>();
  for (int round = 0; round < 200; ++round) {
    block->Control.store(ctlAlive | ctlStart);
    std::thread worker([&] {
      for (int i = 0; i < 50; ++i) block->ClearControl(ctlStart);
    });
    block->Control.store(ctlExit);
    worker.join();
    ASSERT_EQ(block->Control.load(), ctlExit);
  }
}

TEST(Cp1251, RoundTripsTheSystemsRussianTexts) {
  const std::string utf8 = "Пуск Стоп Ошибки: ECU не отвечает Ёё №";
  const std::string single = Utf8ToCp1251(utf8);
  EXPECT_EQ(single.size(), 38u);
  EXPECT_EQ(static_cast<uint8_t>(single[0]), 0xCF);  // П
  EXPECT_EQ(static_cast<uint8_t>(Utf8ToCp1251("ё")[0]), 0xB8);
  EXPECT_EQ(static_cast<uint8_t>(Utf8ToCp1251("№")[0]), 0xB9);
  EXPECT_EQ(Cp1251ToUtf8(single), utf8);
  EXPECT_EQ(Utf8ToCp1251("日"), "?");
  EXPECT_EQ(Cp1251ToUtf8(std::string(1, '\x98')), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quelbrix
