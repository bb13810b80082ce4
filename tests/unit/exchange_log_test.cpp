#include <gtest/gtest.h>


#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/exchange_log.h"
#include "platform/fake/virtual_clock.h"
#include "base/cp1251.h"
#include "platform/os.h"

namespace quelbrix {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExchangeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qlog-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    settings_.messages = true;
    settings_.dir = dir_.string() + "/";
    settings_.port = "COM5";
    settings_.st_max = 1000;
    settings_.can_bit_rate = 500000;
    log_.Configure(settings_);
  }
  void Messages(bool on) {
    settings_.messages = on;
    log_.Configure(settings_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  LogSettings settings_;
  VirtualClock clock_{5000};
  uint32_t baud_ = 833333;
  ExchangeLog log_{clock_, [this] { return baud_; }};
  fs::path dir_;
};

TEST_F(ExchangeLogTest, LineCarriesTenDigitElapsedTime) {
  log_.LogStartTick = 5000;
  clock_.Advance(1234);
  log_.LogLine("TxD[KWP]: 00 00 07 43 21 81 ");
  clock_.Advance(3540000 - 1234);
  log_.LogLine("later");
  ASSERT_EQ(log_.LogLines.size(), 2u);
  EXPECT_EQ(log_.LogLines[0], "0000001234: TxD[KWP]: 00 00 07 43 21 81 ");
  EXPECT_EQ(log_.LogLines[1], "0003540000: later");
}

TEST_F(ExchangeLogTest, ElapsedTimeSurvivesTickWrap) {
  clock_.SetTick(0xFFFFFF00u);
  log_.LogStartTick = 0xFFFFFF00u;
  clock_.SetTick(0x00000010u);  // 0x110 ms later, across the wrap
  log_.LogLine("x");
  EXPECT_EQ(log_.LogLines.back(), "0000000272: x");
  // The largest elapsed value still has all its ten digits.
  log_.LogStartTick = 1;
  clock_.SetTick(0);
  log_.LogLine("y");
  EXPECT_EQ(log_.LogLines.back(), "4294967295: y");
}

TEST_F(ExchangeLogTest, FirstLineOfAnUnstartedLogStartsItAtZero) {
  log_.LogStartTick = 0;
  log_.LogLine("first");
  EXPECT_EQ(log_.LogLines.back(), "0000000000: first");
  EXPECT_EQ(log_.LogStartTick, 5000u);
}

TEST_F(ExchangeLogTest, WithoutMessagesFlagNothingIsRecordedButTheTimeBaseStarts) {
  Messages(false);
  log_.LogStartTick = 0;
  log_.LogLine("dropped");
  EXPECT_TRUE(log_.LogLines.empty());
  EXPECT_EQ(log_.LogStartTick, 5000u);
}

TEST(HexDump, FormatsBytesAndEmptyRanges) {
  const uint8_t bytes[] = {0x00, 0x07, 0x43, 0xC0, 0xAF};
  struct Case {
    int32_t first, last;
    const char* want;
  } cases[] = {
      {1, 4, "00 07 43 C0 "}, {1, 0, "No Data"}, {1, 1, "00 "}, {2, 5, "07 43 C0 AF "},
      {1, 9, "00 07 43 C0 AF "},  // past the end: cut at the end
      {1, -3, "No Data"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExchangeLog::HexDump(bytes, sizeof bytes, c.first, c.last), c.want)
        << c.first << ".." << c.last;
  }
  uint8_t many[4096] = {};
  EXPECT_EQ(ExchangeLog::HexDump(many, sizeof many, 1, 4096).size(), 3u * 4096u);
}

TEST_F(ExchangeLogTest, FileNameIsDayMonthYearTime) {
  EXPECT_EQ(log_.LogFileName({2024, 3, 7, 9, 5, 2}), dir_.string() + "/070324_090502.log");
  EXPECT_EQ(log_.LogFileName({2009, 12, 31, 23, 59, 59}), dir_.string() + "/311209_235959.log");
}

TEST_F(ExchangeLogTest, SaveWritesCp1251LinesWithCrLfAndStartsTheNextLog) {
  clock_.local_time = {2009, 12, 31, 23, 59, 59};
  log_.LogStartTick = 5000;
  log_.LogLine("Open COM5");
  log_.LogLine(Utf8ToCp1251("ECU не отвечает"));
  clock_.Advance(70);
  EXPECT_EQ(log_.SaveLog(), 0u);

  const std::string bytes = ReadFile(dir_ / "311209_235959.log");
  EXPECT_EQ(bytes, "0000000000: Open COM5\r\n0000000000: ECU \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2\r\n");
  EXPECT_EQ(log_.LastFile(), dir_.string() + "/311209_235959.log");
  ASSERT_EQ(log_.LogLines.size(), 2u);
  EXPECT_EQ(log_.LogLines[0], "0000000000: Continue COM5 Baud=833333(833333) STMAX=1000 RTS=ON");
  EXPECT_EQ(log_.LogLines[1], "0000000000: CAN11 SPEED=500000 b/s");
  EXPECT_EQ(log_.LogStartTick, 5070u);
}

TEST_F(ExchangeLogTest, ContinueLineCarriesTheLastReadBackRate) {
  baud_ = 0;
  log_.SaveLog();
  EXPECT_EQ(log_.LogLines[0], "0000000000: Continue COM5 Baud=0(833333) STMAX=1000 RTS=ON");
}

// Each save is a file of its own, created anew: a second pass of the same
// second (or another PC's, writing into the same shared folder) takes the
// first free number, and no file already there is appended to or replaced.
TEST_F(ExchangeLogTest, SaveTakesTheFirstFreeNameOfItsSecond) {
  struct Case {
    std::vector<std::string> there;  // files present before the save
    std::string saved;
  };
  const Case cases[] = {
      {{}, "070324_090502.log"},
      {{"070324_090502.log"}, "070324_090502_2.log"},
      {{"070324_090502.log", "070324_090502_2.log"}, "070324_090502_3.log"},
      // A gap is filled: the first free name, not one past the highest.
      {{"070324_090502.log", "070324_090502_3.log"}, "070324_090502_2.log"},
      {{"070324_090502_2.log"}, "070324_090502.log"},
      // Other seconds' names take nothing from this one.
      {{"070324_090501.log", "070324_090503.log"}, "070324_090502.log"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const std::string& name : c.there) std::ofstream(dir_ / name, std::ios::binary) << "foreign\r\n";
    log_.LogLines = {"0000000000: this pass"};
    EXPECT_EQ(log_.SaveLog(), 0u);
    EXPECT_EQ(log_.LastFile(), dir_.string() + "/" + c.saved) << c.saved;
    EXPECT_EQ(ReadFile(dir_ / c.saved), "0000000000: this pass\r\n") << c.saved;
    for (const std::string& name : c.there) EXPECT_EQ(ReadFile(dir_ / name), "foreign\r\n") << name;
  }
}

TEST_F(ExchangeLogTest, PassesOfOneSecondEachKeepTheirOwnFile) {
  log_.LogLine("first pass");
  log_.SaveLog();
  log_.LogLine("second pass");
  log_.SaveLog();
  const std::string first = ReadFile(dir_ / "070324_090502.log");
  const std::string second = ReadFile(dir_ / "070324_090502_2.log");
  EXPECT_NE(first.find("first pass\r\n"), std::string::npos);
  EXPECT_EQ(first.find("second pass"), std::string::npos);
  // The second file is the next log: it begins with the lines a save starts it with.
  EXPECT_EQ(second.find("0000000000: Continue COM5"), 0u);
  EXPECT_NE(second.find("second pass\r\n"), std::string::npos);
  EXPECT_EQ(log_.LastFile(), dir_.string() + "/070324_090502_2.log");
}

// Two writers saving into one folder in the same second at the same time
// (two PCs on a share): every pass lands in a file of its own, whole.
TEST_F(ExchangeLogTest, WritersRacingInOneSecondNeverShareAFile) {
  constexpr int kSaves = 20;
  auto writer = [this](const std::string& who) {
    VirtualClock clock{5000};
    ExchangeLog log{clock, [] { return 833333u; }};
    log.Configure(settings_);
    for (int i = 0; i < kSaves; ++i) {
      log.LogLines = {who + " " + std::to_string(i)};
      EXPECT_EQ(log.SaveLog(), 0u);
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  std::multiset<std::string> contents;
  for (const auto& entry : fs::directory_iterator(dir_)) contents.insert(ReadFile(entry.path()));
  std::multiset<std::string> expected;
  for (const char* who : {"a", "b"}) {
    for (int i = 0; i < kSaves; ++i) expected.insert(std::string(who) + " " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(contents, expected);
  EXPECT_TRUE(fs::exists(dir_ / ("070324_090502_" + std::to_string(2 * kSaves) + ".log")));
}

// Every name of the second taken: the save fails as a save into an
// unwritable folder does, its lines go to the unwritten-file sink, and no
// file is touched.
TEST_F(ExchangeLogTest, EveryNameOfTheSecondTakenFailsTheSaveAndHandsTheLinesOn) {
  std::ofstream(dir_ / "070324_090502.log") << "x";
  for (int n = 2; n <= kLogNameTries; ++n) {
    std::ofstream(dir_ / ("070324_090502_" + std::to_string(n) + ".log")) << "x";
  }
  std::vector<std::string> sunk;
  SetUnwrittenFileSink([&](const std::string& path, std::string_view bytes, uint32_t error) {
    sunk.push_back(path + "|" + std::string(bytes) + "|" + std::to_string(error));
  });
  log_.LogLines = {"0000000000: lost"};
  const uint32_t error = log_.SaveLog();
  SetUnwrittenFileSink(nullptr);
#ifdef _WIN32
  EXPECT_EQ(error, 80u);  // ERROR_FILE_EXISTS
#else
  EXPECT_EQ(error, static_cast<uint32_t>(EEXIST));
#endif
  const std::string last = dir_.string() + "/070324_090502_" + std::to_string(kLogNameTries) + ".log";
  EXPECT_EQ(log_.LastFile(), last);
  EXPECT_EQ(sunk, (std::vector<std::string>{last + "|0000000000: lost\r\n|" + std::to_string(error)}));
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_EQ(ReadFile(entry.path()), "x");
  EXPECT_FALSE(fs::exists(dir_ / ("070324_090502_" + std::to_string(kLogNameTries + 1) + ".log")));
}

TEST_F(ExchangeLogTest, FlagsDecideWhetherAFileIsWritten) {
  for (const bool messages : {true, false}) {
    Messages(messages);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    log_.LogLines = {"0000000000: x"};
    log_.SaveLog();
    const bool written = fs::exists(dir_ / "070324_090502.log");
    EXPECT_EQ(written, messages);
    // A save that wrote nothing names no file, not the one an earlier save wrote.
    EXPECT_EQ(log_.LastFile().empty(), !messages);
    // The list is cleared either way; the next log begins only when recorded.
    EXPECT_EQ(log_.LogLines.size(), messages ? 2u : 0u);
  }
}

TEST_F(ExchangeLogTest, UnwritableFolderLeavesTheOsErrorAndTheLogGoesOn) {
  // A regular file where the folder should be: no user, root included, can
  // create a file below it.
  const fs::path blocker = dir_ / "not-a-folder";
  std::ofstream(blocker) << "x";
  settings_.dir = blocker.string() + "/";
  log_.Configure(settings_);
  log_.LogLine("lost");
  EXPECT_NE(log_.SaveLog(), 0u);
  EXPECT_EQ(log_.LogLines.size(), 2u);  // "Continue " and "CAN11 SPEED=" all the same
  EXPECT_EQ(log_.LastFile(), blocker.string() + "/070324_090502.log");  // the file it tried
}

}  // namespace
}  // namespace quelbrix
