#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "platform/os.h"
#include "base/cp1251.h"

namespace quelbrix {
namespace {

// Records what the form shows; ProcessMessages runs a test-supplied step.
class FakeView final : public TFormView {
 public:
  std::string caption;
  std::map<FormControl, std::string> texts;
  std::map<FormControl, bool> enabled;
  std::vector<std::pair<std::string, std::string>> boxes;  // text, title
  std::vector<std::string> events;
  std::function<void()> on_process;
  int processed = 0;

  void SetCaption(const std::string& text) override { caption = text; }
  void SetText(FormControl control, const std::string& text) override {
    texts[control] = text;
    events.push_back("text " + std::to_string(static_cast<int>(control)));
  }
  void SetEnabled(FormControl button, bool on) override {
    enabled[button] = on;
    events.push_back("enable " + std::to_string(static_cast<int>(button)));
  }
  void MessageBox(const std::string& text, const std::string& title) override {
    boxes.emplace_back(text, title);
  }
  void ProcessMessages() override {
    ++processed;
    if (on_process) on_process();
  }
  void Sleep(uint32_t ms) override { events.push_back("sleep " + std::to_string(ms)); }
};

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    services.find_adapter = [this](TScanBlock& b) {
      ++finds;
      control_at_find = b.Control.load();
      cleared_at_find = b.PortName.Empty() && b.Adapter.Empty() && b.AdapterOptions.Empty();
      b.PortName.Assign(port);
      b.AdapterOptions.Assign(options);
      return line;
    };
    services.start_worker = [this](TScanBlock& b) {
      ++workers;
      control_at_start = b.Control.load();
      log_flags_at_start = b.LogFlags;
    };
    services.file_version = [this] { return version; };
    services.exe_dir = [this] { return exe_dir; };
  }

  TForm1& Form() {
    form = std::make_unique<TForm1>(*block, view, services);
    return *form;
  }

  std::unique_ptr<TScanBlock> block = std::make_unique<TScanBlock>();
  FakeView view;
  TFormServices services;
  std::unique_ptr<TForm1> form;
  // What the fake discovery finds.
  std::string port = "ttyUSB0";
  std::string options = "kind=1";
  std::string line = Utf8ToCp1251("DEVICE: Адаптер [ttyUSB0]");
  std::string version = "1.0.0.1";
  std::string exe_dir = "/opt/quelbrix/";
  // What the fakes saw.
  int finds = 0, workers = 0;
  uint16_t control_at_find = 0, control_at_start = 0, log_flags_at_start = 0;
  bool cleared_at_find = false;
};

TEST_F(FormTest, CreateWithAdapterWritesSettingsThenStartsTheWorker) {
  block->PortName.Assign("stale");
  block->Adapter.Assign("slcan");
  block->AdapterOptions.Assign("baud=9600");
  Form().FormCreate();
  EXPECT_EQ(view.caption, "QUELBRIX v1.0.0.1");
  EXPECT_EQ(finds, 1);
  EXPECT_EQ(control_at_find, ctlEnded);
  EXPECT_TRUE(cleared_at_find);
  EXPECT_EQ(view.texts[FormControl::Label5], "DEVICE: Адаптер [ttyUSB0]");
  EXPECT_EQ(block->ExeDir.Str(), "/opt/quelbrix/");
  EXPECT_EQ(block->CanBitRate, 500000u);
  EXPECT_EQ(block->ResponseId, 0x763u);
  EXPECT_EQ(block->ResponseMask, 0xFFFu);
  EXPECT_EQ(block->FcBlockSize, 0);
  EXPECT_EQ(block->FcSeparationTime, 0);
  EXPECT_EQ(block->StMax, 1000u);
  EXPECT_EQ(block->LogFlags, 5);
  EXPECT_EQ(workers, 1);
  EXPECT_EQ(control_at_start, ctlEnded);
  EXPECT_EQ(log_flags_at_start, 5);  // settings before the worker
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_FALSE(form->Terminated());
}

TEST_F(FormTest, CreateWithoutUsablePortEndsAfterTheMessage) {
  // No device opened (the label keeps its first text), or one without a port.
  for (const std::string& found : {std::string(), std::string("DEVICE: desc []")}) {
    block = std::make_unique<TScanBlock>();
    view = FakeView();
    workers = 0;
    port.clear();
    line = found;
    Form().FormCreate();
    const auto label5 = view.texts.find(FormControl::Label5);
    if (found.empty()) {
      EXPECT_EQ(label5, view.texts.end());
    } else {
      ASSERT_NE(label5, view.texts.end());
      EXPECT_EQ(label5->second, found);
    }
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].first, "FTDI чип не найден или занят!");
    EXPECT_EQ(view.boxes[0].second, "QUELBRIX");
    EXPECT_TRUE(form->Terminated());
    EXPECT_EQ(workers, 0);
    EXPECT_EQ(block->CanBitRate, 0u);  // no setting written
    EXPECT_EQ(block->Control.load(), ctlEnded);
    // The close then finds no worker and does not wait.
    form->FormClose();
    EXPECT_EQ(view.processed, 0);
    EXPECT_EQ(block->Control.load(), ctlEnded);
  }
}

TEST_F(FormTest, CaptionAndFolderLimits) {
  version.clear();
  exe_dir = "/" + std::string(300, 'd') + "/";
  Form().FormCreate();
  EXPECT_EQ(view.caption, "QUELBRIX v");
  EXPECT_EQ(block->ExeDir.Str(), exe_dir.substr(0, 255));
  version = std::string(300, '9');
  EXPECT_EQ(Form().MyVersion(), std::string(255, '9'));
}

TEST_F(FormTest, StatusTextFollowsState) {
  const struct {
    int32_t state;
    const char* text;
  } cases[] = {{stIdle, "Простой"},
               {stOpening, "Открытие ttyUSB7"},
               {stExchange, "Обмен (- мс)"},
               {stAdapterInit, "Инициализация K+CAN"}};
  block->PortName.Assign("ttyUSB7");
  for (const auto& c : cases) {
    block->State.store(c.state);
    Form().Timer1Timer();
    EXPECT_EQ(view.texts[FormControl::Label1], c.text) << c.state;
  }
  // A value the worker never stores leaves the line as it was.
  block->State.store(3);
  Form().Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label1], "Инициализация K+CAN");
}

TEST_F(FormTest, ErrorLineByKindAndOsError) {
  const std::string os5 = ErrorText(5);
  ASSERT_FALSE(os5.empty());
  const struct {
    int32_t kind;
    uint32_t os_error;
    std::string text;
  } cases[] = {
      {ekNone, 0, "-/-"},
      {ekNone, 5, "-/" + os5},
      {ekNoDevice, 0, "Device отсутствует/-"},
      {ekNoDevice, 5, "Device отсутствует/" + os5},
      {ekNoEcu, 0, "ECU не отвечает/-"},
      {ekNoEcu, 5, "ECU не отвечает/" + os5},
      {ekFlowControl, 0, "Ошибка FlowControl/-"},
      {ekFlowControl, 5, "Ошибка FlowControl/" + os5},
      {ekAdapterReset, 0, "Кадр не передан, адаптер перезапущен/-"},
  };
  for (const auto& c : cases) {
    block->ErrorKind.store(c.kind);
    block->OsError.store(c.os_error);
    Form().Timer1Timer();
    EXPECT_EQ(view.texts[FormControl::Label2], c.text) << c.kind << " " << c.os_error;
  }
}

TEST_F(FormTest, ButtonsFollowTheStartBit) {
  const struct {
    uint16_t control;
    bool start_enabled;
  } cases[] = {{ctlAlive | ctlStart, false}, {ctlAlive, true}, {ctlStart, false},
               {ctlEnded, true},             {ctlExit, true}};
  for (const auto& c : cases) {
    block->Control.store(c.control);
    Form().Timer1Timer();
    EXPECT_EQ(view.enabled[FormControl::Button1], c.start_enabled) << c.control;
    EXPECT_EQ(view.enabled[FormControl::Button2], !c.start_enabled) << c.control;
  }
}

TEST_F(FormTest, MeterLineFromCp1251Bytes) {
  block->MeterId.Assign("\xCF\xD0\xC8\xC1\xCE\xD0 12-34");  // ПРИБОР in CP1251
  Form().Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label6], "METER: ПРИБОР 12-34");
  block->MeterId.Assign("");
  Form().Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label6], "METER: ");
}

TEST_F(FormTest, TickSetsEveryLineThenSleeps) {
  Form().Timer1Timer();
  const std::vector<std::string> expected = {
      "text " + std::to_string(static_cast<int>(FormControl::Label1)),
      "text " + std::to_string(static_cast<int>(FormControl::Label2)),
      "enable " + std::to_string(static_cast<int>(FormControl::Button1)),
      "enable " + std::to_string(static_cast<int>(FormControl::Button2)),
      "text " + std::to_string(static_cast<int>(FormControl::Label6)),
      "sleep 20"};
  EXPECT_EQ(view.events, expected);
}

TEST_F(FormTest, ButtonsStoreWholeWords) {
  block->Control.store(ctlAlive | 0x0100);
  Form().Button1Click();
  EXPECT_EQ(block->Control.load(), 0x8001);
  block->Control.store(ctlAlive | ctlStart | 0x0100);
  form->Button2Click();
  EXPECT_EQ(block->Control.load(), 0x8000);
}

TEST_F(FormTest, CloseStoresTheExitRequestAndWaitsWithTicks) {
  block->Control.store(ctlAlive | ctlStart);
  std::vector<uint16_t> seen;
  view.on_process = [&] {
    seen.push_back(block->Control.load());
    form->Timer1Timer();  // the timer keeps firing meanwhile
    EXPECT_FALSE(view.enabled[FormControl::Button1]);
    EXPECT_FALSE(view.enabled[FormControl::Button2]);
    if (seen.size() == 3) block->Control.store(ctlEnded);  // the worker ends
  };
  Form().FormClose();
  EXPECT_EQ(seen, (std::vector<uint16_t>{ctlExit, ctlExit, ctlExit}));
  EXPECT_EQ(block->Control.load(), ctlEnded);
}

// While the close waits, clicks (even delivered by hand) and a second close
// leave the exit request as it is; the first close's wait ends with the worker.
TEST_F(FormTest, NothingOverwritesTheExitRequestDuringTheClose) {
  block->Control.store(ctlAlive | ctlStart);
  int step = 0;
  view.on_process = [&] {
    switch (++step) {
      case 1:
        form->Button1Click();
        break;
      case 2:
        EXPECT_EQ(block->Control.load(), ctlExit);
        form->Button2Click();
        break;
      case 3:
        EXPECT_EQ(block->Control.load(), ctlExit);
        form->FormClose();  // returns at once: the first close waits
        EXPECT_EQ(block->Control.load(), ctlExit);
        break;
      case 4:
        block->Control.store(ctlEnded);
        break;
    }
  };
  Form().FormClose();
  EXPECT_EQ(step, 4);
  EXPECT_EQ(block->Control.load(), ctlEnded);
}

// Once no worker runs, nothing stores over ctlEnded: a close would wait for ever.
TEST_F(FormTest, ClicksWithoutAWorkerStoreNothing) {
  block->Control.store(ctlEnded);
  Form().Button1Click();
  EXPECT_EQ(block->Control.load(), ctlEnded);
  form->Button2Click();
  EXPECT_EQ(block->Control.load(), ctlEnded);
  form->FormClose();
  EXPECT_EQ(view.processed, 0);
}

TEST_F(FormTest, DeviceThisUserMayNotOpenIsNamedWithTheFix) {
  const struct {
    std::string group;
    std::string fix;
  } cases[] = {
      {"dialout", "(группа dialout): sudo usermod -aG dialout $USER"},
      {"uucp", "(группа uucp): sudo usermod -aG uucp $USER"},
      {"root", "(группа dialout): sudo usermod -aG dialout $USER"},  // never suggest root
      {"", "(группа dialout): sudo usermod -aG dialout $USER"},
  };
  for (const auto& c : cases) {
    block = std::make_unique<TScanBlock>();
    view = FakeView();
    services.find_adapter = [&](TScanBlock&) {
      FoundAdapter found;
      found.denied = DeniedDevice{"ttyUSB0", "/dev/ttyUSB0", c.group, "USB CAN", 13};
      return found;
    };
    Form().FormCreate();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].first, "FTDI чип не найден или занят!\nНет доступа к /dev/ttyUSB0 " +
                                       c.fix + ", затем войти в систему заново");
    EXPECT_TRUE(form->Terminated());
    ASSERT_TRUE(form->Denied().has_value());
    EXPECT_EQ(form->Denied()->path, "/dev/ttyUSB0");
    EXPECT_EQ(workers, 0);
  }
}

// A log the worker could not save: its lines are handed to the front-end's
// keeper as the save fails, and the window says so once per Start press,
// naming the file it tried, the reason and where the lines went. The port's
// error line is left alone.
TEST_F(FormTest, LogNotSavedIsSaidOncePerStartWithWhereItsLinesWent) {
  std::vector<std::string> kept;
  services.keep_unsaved_log = [&](const std::string& path, std::string_view bytes, uint32_t error) {
    kept.push_back(path + "|" + std::string(bytes) + "|" + std::to_string(error));
    return std::string("Строки лога выведены в стандартный поток ошибок");
  };
  Form().FormCreate();
  block->Control.store(ctlAlive);
  form->Button1Click();
  // The cycle's save: AppendToFile hands on the bytes, then the cycle records it.
  const std::string file = "/opt/quelbrix/141226_101500.log";
  ReportUnwrittenFile(file, "0000000000: Open ttyUSB0\r\n", 13);
  block->RecordSave(file, 13);
  EXPECT_EQ(kept, (std::vector<std::string>{file + "|0000000000: Open ttyUSB0\r\n|13"}));
  form->Timer1Timer();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].first, "Лог не сохранён: " + file + "\n" + Cp1251ToUtf8(ErrorText(13)) +
                                     "\nСтроки лога выведены в стандартный поток ошибок");
  EXPECT_EQ(view.boxes[0].second, "QUELBRIX");
  EXPECT_EQ(view.texts[FormControl::Label2], "-/-");  // no port failure
  // The retries of the same press: no message each 300 ms.
  block->RecordSave(file, 13);
  form->Timer1Timer();
  form->Timer1Timer();
  EXPECT_EQ(view.boxes.size(), 1u);
  // The next press's failure is said again; one the close waited for, too.
  block->Control.store(ctlAlive);
  form->Button1Click();
  form->Timer1Timer();
  ASSERT_EQ(view.boxes.size(), 2u);
  block->Control.store(ctlAlive);
  form->Button1Click();
  view.on_process = [&] {
    block->RecordSave(file, 28);
    block->Control.store(ctlEnded);  // the worker's last save, then its end
  };
  form->FormClose();
  ASSERT_EQ(view.boxes.size(), 3u);
  EXPECT_NE(view.boxes[2].first.find(Cp1251ToUtf8(ErrorText(28))), std::string::npos);
}

TEST_F(FormTest, LinesNobodyKeptAreSaidLost) {
  Form().FormCreate();  // no keeper among the services
  ReportUnwrittenFile("/opt/quelbrix/141226_101500.log", "x\r\n", 13);
  block->RecordSave("/opt/quelbrix/141226_101500.log", 13);
  form->Timer1Timer();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].first.substr(view.boxes[0].first.rfind('\n') + 1), "Строки лога потеряны");
  // Once the form is gone its block hears of no more lost files.
  form.reset();
  block->UnsavedLogKept.Assign("");
  ReportUnwrittenFile("/opt/quelbrix/141226_101501.log", "x\r\n", 13);
  EXPECT_EQ(block->UnsavedLogKept.Str(), "");
}

TEST(UnsavedLogText, HeaderThenTheLinesInUtf8) {
  EXPECT_EQ(UnsavedLogText("quelbrix", "/x/141226_101500.log", "0000000000: Open\r\n\xCE\xE1\r\nend", 28),
            "quelbrix: the log could not be saved: /x/141226_101500.log: " + ErrorText(28) +
                "\nquelbrix: the lines of that log follow\n0000000000: Open\nОб\nend");
}

// The handshake with a thread that behaves like the worker.
TEST_F(FormTest, CloseWaitsForAWorkerThread) {
  block->Control.store(ctlEnded);
  std::atomic<bool> started{false};
  std::thread worker([&] {
    block->Control.store(ctlAlive);
    started = true;
    while (block->Control.load() != ctlExit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the rest of a cycle
    block->Control.store(ctlEnded);
  });
  while (!started) std::this_thread::yield();
  view.on_process = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  Form().FormClose();
  EXPECT_EQ(block->Control.load(), ctlEnded);
  EXPECT_GT(view.processed, 0);
  worker.join();
}

}  // namespace
}  // namespace quelbrix
