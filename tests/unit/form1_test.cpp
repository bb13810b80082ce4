#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/meter_args.h"
#include "meter/shipped_meters.h"
#include "platform/os.h"
#include "base/cp1251.h"
#include "unit/in_language.h"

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
  void SetChoices(FormControl control, const std::vector<std::string>& texts, size_t chosen) override {
    choices = texts;
    chosen_choice = chosen;
    ++choices_set;
    events.push_back("choices " + std::to_string(static_cast<int>(control)));
  }
  void SetShownFieldLines(size_t lines) override {
    field_lines = lines;
    events.push_back("field lines " + std::to_string(lines));
  }
  std::vector<std::string> choices;
  size_t chosen_choice = 0;
  int choices_set = 0;
  size_t field_lines = 0;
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
  const std::string os5 = ErrorTextIn(5, UiLanguage::Russian);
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
  EXPECT_EQ(view.boxes[0].first, "Лог не сохранён: " + file + "\n" + ErrorTextIn(13, UiLanguage::Russian) +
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
  EXPECT_NE(view.boxes[2].first.find(ErrorTextIn(28, UiLanguage::Russian)), std::string::npos);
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
            "quelbrix: лог не сохранён: /x/141226_101500.log: " + ErrorTextIn(28, UiLanguage::Russian) +
                "\nquelbrix: строки этого лога:\n0000000000: Open\nОб\nend");
  InLanguage english(UiLanguage::English);
  EXPECT_EQ(UnsavedLogText("quelbrix", "/x/141226_101500.log", "0000000000: Open\r\n\xCE\xE1\r\nend", 28),
            "quelbrix: the log could not be saved: /x/141226_101500.log: " + ErrorTextIn(28, UiLanguage::English) +
                "\nquelbrix: the lines of that log follow\n0000000000: Open\nОб\nend");
}

// The table holds the fields apart: MinGW's GCC 12 misreads a nested
// struct of strings in a table as uninitialised at -O2.
ReadOutChanges Changes(bool read_out, bool first, int changed, const char* previous_saved_at) {
  ReadOutChanges changes;
  changes.read_out = read_out;
  changes.first = first;
  changes.changed = changed;
  changes.previous_saved_at = previous_saved_at;
  return changes;
}

TEST(ChangesTexts, CaptionAndCountOfTheLastRow) {
  const struct {
    bool read_out, first;
    int changed;
    const char* at;
    const char* caption;
    const char* text;
  } cases[] = {
      {true, false, 3, "2026-12-14 10:22:41", "Изменения:", "3 с 14 дек 10:22:41"},
      {true, false, 0, "2027-01-02 03:04:05", "Изменения:", "0 с 2 янв 03:04:05"},
      {true, false, 293, "2026-05-31 10:22:41", "Изменения:", "293 с 31 мая 10:22:41"},
      {true, false, 4, "2026-12-14", "Изменения:", "4"},  // no time known: the count alone
      {true, true, 0, "", "Изменения:", "первое чтение"},
      {false, true, 0, "", "", ""},
      {false, false, 5, "2026-12-14 10:22:41", "", ""},  // no read-out: nothing new
  };
  for (const auto& c : cases) {
    const ReadOutChanges changes = Changes(c.read_out, c.first, c.changed, c.at);
    EXPECT_EQ(ChangesCaption(changes), c.caption) << c.text;
    EXPECT_EQ(ChangesText(changes), c.text) << c.text;
  }
  // A scan stopped before its end says so, read-out or not, never a count.
  const struct {
    bool read_out;
    int sent, planned;
    const char* russian;
    const char* english;
  } stopped[] = {
      {true, 40, 293, "прервано: 40 из 293", "stopped at 40 of 293"},
      {false, 12, 36, "прервано: 12 из 36", "stopped at 12 of 36"},  // a silent meter
      {false, 0, 36, "прервано: 0 из 36", "stopped at 0 of 36"},      // in the adapter's set-up
  };
  for (const auto& c : stopped) {
    ReadOutChanges changes = Changes(c.read_out, false, 5, "2026-12-14 10:22:41");
    changes.stopped = true;
    changes.requests_sent = c.sent;
    changes.requests_planned = c.planned;
    EXPECT_EQ(ChangesCaption(changes), "Изменения:") << c.english;
    EXPECT_EQ(ChangesText(changes), c.russian);
    SetUiLanguage(UiLanguage::English);
    EXPECT_EQ(ChangesCaption(changes), "Changes:") << c.english;
    EXPECT_EQ(ChangesText(changes), c.english);
    SetUiLanguage(UiLanguage::Russian);
  }
}

TEST(ReportTexts, TheReportBesideItsLogAndWhatGoesWrong) {
  EXPECT_EQ(ReportPath("/srv/logs/141226_101500.log"), "/srv/logs/141226_101500.html");
  EXPECT_EQ(ReportPath("Z:\\logs\\141226_101500_2.log"), "Z:\\logs\\141226_101500_2.html");
  EXPECT_EQ(ReportPath("/srv/logs/scan"), "/srv/logs/scan.html");
  EXPECT_EQ(ReportNotWrittenText("/srv/a.html", "not an exchange log: line 1"),
            "Отчёт не создан: /srv/a.html\nnot an exchange log: line 1");
  EXPECT_EQ(ReportNotOpenedText("/srv/a.html", 2), "Отчёт не открыт: /srv/a.html\n" + ErrorTextIn(2, UiLanguage::Russian));
}

// After a scan: the changes since the meter's previous read-out, asked off
// the window's thread, and the report's button.
class FormAfterScanTest : public FormTest {
 protected:
  FormAfterScanTest() {
    services.changes_since_previous = [this](const std::string& log) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(log);
      }
      return changes;
    };
    services.write_report = [this](const std::string& log, const std::string& html) {
      std::lock_guard<std::mutex> lock(mutex);
      written.push_back(log + ">" + html);
      return write_reason;
    };
    services.open_in_browser = [this](const std::string& html) {
      std::lock_guard<std::mutex> lock(mutex);
      opened.push_back(html);
      return open_error;
    };
  }

  // The form first: a read of the changes may still run on its thread, and
  // the fakes it calls are this fixture's.
  ~FormAfterScanTest() override { form.reset(); }

  void Press() {
    block->Control.store(ctlAlive);
    form->Button1Click();
    form->Timer1Timer();
  }
  // The worker's end of a pass: the start bit, then the save.
  void PassEnds(const std::string& file, uint32_t error = 0) {
    block->ClearControl(ctlStart);
    block->RecordSave(file, error);
  }
  // Ticks until `done`, at most a few seconds.
  bool TickUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      form->Timer1Timer();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mutex);
    return asked;
  }
  size_t Opened() {
    std::lock_guard<std::mutex> lock(mutex);
    return opened.size();
  }

  ReadOutChanges changes{true, false, 3, "2026-12-14 10:22:41"};
  std::string write_reason;
  uint32_t open_error = 0;
  std::mutex mutex;
  std::vector<std::string> asked, written, opened;
};

TEST_F(FormAfterScanTest, CountAppearsAfterTheScanAndGoesAtTheNextStart) {
  Form().FormCreate();
  EXPECT_FALSE(view.enabled.at(FormControl::Button3));
  Press();
  form->Timer1Timer();
  EXPECT_TRUE(Asked().empty());  // nothing while the scan runs
  EXPECT_FALSE(view.enabled[FormControl::Button3]);
  PassEnds("/srv/logs/141226_101500.log");
  ASSERT_TRUE(TickUntil([&] { return view.texts[FormControl::Label8] == "3 с 14 дек 10:22:41"; }));
  EXPECT_EQ(view.texts[FormControl::Label7], "Изменения:");
  EXPECT_EQ(Asked(), std::vector<std::string>{"/srv/logs/141226_101500.log"});
  EXPECT_TRUE(view.enabled[FormControl::Button3]);
  ASSERT_TRUE(form->ShownChanges().has_value());
  EXPECT_EQ(form->ShownChanges()->changed, 3);
  // Later ticks ask nothing more and leave the row as it is.
  for (int i = 0; i < 3; ++i) form->Timer1Timer();
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(view.texts[FormControl::Label8], "3 с 14 дек 10:22:41");

  Press();  // the next scan: the last one's row and report go
  EXPECT_EQ(view.texts[FormControl::Label7], "");
  EXPECT_EQ(view.texts[FormControl::Label8], "");
  EXPECT_FALSE(view.enabled[FormControl::Button3]);
  EXPECT_FALSE(form->ShownChanges().has_value());
  changes = ReadOutChanges{true, true, 0, ""};
  PassEnds("/srv/logs/141226_101622.log");
  ASSERT_TRUE(TickUntil([&] { return view.texts[FormControl::Label8] == "первое чтение"; }));
  EXPECT_EQ(Asked().back(), "/srv/logs/141226_101622.log");
}

TEST_F(FormAfterScanTest, ALogThatIsNoReadOutShowsNothingNewButHasItsReport) {
  changes = ReadOutChanges{};  // a failed open's log, say
  Form().FormCreate();
  Press();
  PassEnds("/srv/logs/141226_101500.log");
  ASSERT_TRUE(TickUntil([&] { return Asked().size() == 1 && view.enabled[FormControl::Button3]; }));
  for (int i = 0; i < 3; ++i) form->Timer1Timer();
  EXPECT_EQ(view.texts.count(FormControl::Label7) == 0 || view.texts[FormControl::Label7].empty(), true);
  EXPECT_EQ(view.texts.count(FormControl::Label8) == 0 || view.texts[FormControl::Label8].empty(), true);
}

// A save that failed leaves nothing to report on or compare; a log the
// block names before this window's first Start is not this window's scan.
TEST_F(FormAfterScanTest, NoSavedLogOfThisWindowsScanNoReportNoCount) {
  Form().FormCreate();
  block->RecordSave("/srv/logs/141226_101400.log", 0);  // before any Start
  for (int i = 0; i < 3; ++i) form->Timer1Timer();
  EXPECT_FALSE(view.enabled[FormControl::Button3]);
  Press();
  PassEnds("/srv/logs/141226_101500.log", 28);
  for (int i = 0; i < 3; ++i) form->Timer1Timer();
  EXPECT_FALSE(view.enabled[FormControl::Button3]);
  EXPECT_TRUE(Asked().empty());
  form->Button3Click();
  EXPECT_TRUE(written.empty());
}

// The worker clears the start bit before it saves, and a port that failed
// to open first saved a pass of its own: a tick between the two sees the
// earlier log. What counts is the log saved last; the earlier one's count
// never shows.
TEST_F(FormAfterScanTest, TheLogSavedLastIsTheScans) {
  std::atomic<bool> release{false};
  services.changes_since_previous = [&](const std::string& log) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      asked.push_back(log);
    }
    if (log.find("_2") == std::string::npos) {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return ReadOutChanges{};
    }
    return changes;
  };
  Form().FormCreate();
  Press();
  block->RecordSave("/srv/logs/141226_101500.log", 0);  // the failed open's pass
  block->ClearControl(ctlStart);  // the scanning pass ends ...
  form->Timer1Timer();            // ... and the tick comes before its save
  EXPECT_TRUE(view.enabled[FormControl::Button3]);
  block->RecordSave("/srv/logs/141226_101500_2.log", 0);
  form->Timer1Timer();
  release = true;
  ASSERT_TRUE(TickUntil([&] { return view.texts[FormControl::Label8] == "3 с 14 дек 10:22:41"; }));
  EXPECT_EQ(Asked(), (std::vector<std::string>{"/srv/logs/141226_101500.log", "/srv/logs/141226_101500_2.log"}));
  form->Button3Click();
  ASSERT_TRUE(TickUntil([&] { return Opened() == 1; }));
  EXPECT_EQ(written, std::vector<std::string>{"/srv/logs/141226_101500_2.log>/srv/logs/141226_101500_2.html"});
}

TEST_F(FormAfterScanTest, ReportIsWrittenBesideTheLogThenOpened) {
  const struct {
    std::string reason;
    uint32_t error;
    bool opened;
    std::string message;  // empty: none
  } cases[] = {
      {"", 0, true, ""},
      {"not an exchange log: line 1", 0, false,
       "Отчёт не создан: /srv/logs/141226_101500.html\nnot an exchange log: line 1"},
      {"", 2, true, "Отчёт не открыт: /srv/logs/141226_101500.html\n" + ErrorTextIn(2, UiLanguage::Russian)},
  };
  for (const auto& c : cases) {
    block = std::make_unique<TScanBlock>();
    view = FakeView();
    written.clear();
    opened.clear();
    write_reason = c.reason;
    open_error = c.error;
    Form().FormCreate();
    Press();
    PassEnds("/srv/logs/141226_101500.log");
    ASSERT_TRUE(TickUntil([&] { return view.enabled[FormControl::Button3]; }));
    form->Button3Click();
    // Busy until it is written and opened: a second press starts nothing.
    EXPECT_FALSE(view.enabled[FormControl::Button3]);
    form->Button3Click();
    ASSERT_TRUE(TickUntil([&] { return view.enabled[FormControl::Button3]; }));
    EXPECT_EQ(written, std::vector<std::string>{"/srv/logs/141226_101500.log>/srv/logs/141226_101500.html"});
    EXPECT_EQ(Opened(), c.opened ? 1u : 0u);
    if (c.message.empty()) {
      EXPECT_TRUE(view.boxes.empty());
    } else {
      ASSERT_EQ(view.boxes.size(), 1u);
      EXPECT_EQ(view.boxes[0].first, c.message);
    }
  }
}

// The log row: the folder the window writes to, then the file a pass of
// this window saved (or that it was not saved); the folder again while the
// next scan runs. Folder opens the folder, the saved log selected.
TEST_F(FormAfterScanTest, TheLogRowNamesTheFolderThenTheSavedLogAndOpensItsFolder) {
  std::vector<std::pair<std::string, std::string>> folders;  // dir, file
  uint32_t folder_error = 0;
  services.open_folder = [&](const std::string& dir, const std::string& file) {
    std::lock_guard<std::mutex> lock(mutex);
    folders.emplace_back(dir, file);
    return folder_error;
  };
  auto opened_folders = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return folders.size();
  };
  exe_dir = "/srv/logs/";
  Form().FormCreate();
  EXPECT_EQ(view.texts[FormControl::Label10], "/srv/logs/");
  form->Button4Click();  // before any scan: the folder alone
  ASSERT_TRUE(TickUntil([&] { return opened_folders() == 1; }));
  EXPECT_EQ(folders[0], (std::pair<std::string, std::string>{"/srv/logs/", ""}));

  Press();
  form->Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label10], "/srv/logs/");
  PassEnds("/srv/logs/141226_101500.log");
  form->Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label10], "141226_101500.log");
  form->Button4Click();
  ASSERT_TRUE(TickUntil([&] { return opened_folders() == 2; }));
  EXPECT_EQ(folders[1], (std::pair<std::string, std::string>{"/srv/logs/", "/srv/logs/141226_101500.log"}));
  EXPECT_TRUE(view.boxes.empty());

  // Set once per change: the idle tick touches the row no more.
  const size_t events = view.events.size();
  form->Timer1Timer();
  EXPECT_EQ(std::count(view.events.begin() + static_cast<std::ptrdiff_t>(events), view.events.end(),
                       "text " + std::to_string(static_cast<int>(FormControl::Label10))),
            0);

  Press();
  EXPECT_EQ(view.texts[FormControl::Label10], "/srv/logs/");  // the next scan's log is not known yet
  PassEnds("/srv/logs/141226_101622.log", 28);
  form->Timer1Timer();
  EXPECT_EQ(view.texts[FormControl::Label10], "не сохранён");
  // A folder that does not open is said, naming it.
  folder_error = 2;
  form->Button4Click();
  ASSERT_TRUE(TickUntil([&] { return view.boxes.size() >= 2; }));  // the lost log's own message first
  EXPECT_EQ(view.boxes.back().first, "Папка не открыта: /srv/logs/\n" + ErrorTextIn(2, UiLanguage::Russian));
}

// The log folder is checked first, as the runner checks its own: none to
// write to ends the window with a message naming the folder tried (the
// fall-back) and the program's own, before discovery and the worker.
TEST_F(FormTest, ALogFolderNoFileCanBeCreatedInEndsTheWindowAtItsStart) {
  services.log_folder = [] {
    return LogFolder{"/home/u/.local/state/quelbrix/logs/", 13, "/usr/bin/", 30};
  };
  Form().FormCreate();
  EXPECT_TRUE(form->Terminated());
  EXPECT_TRUE(form->LogFolderRefused());
  EXPECT_EQ(finds, 0);
  EXPECT_EQ(workers, 0);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].first, "Логи нельзя записать в /home/u/.local/state/quelbrix/logs/: " +
                                     ErrorTextIn(13, UiLanguage::Russian) + "\n(в папку программы /usr/bin/ тоже нельзя: " +
                                     ErrorTextIn(30, UiLanguage::Russian) + ")");
  // A folder that takes files is the one the logs go to.
  view = FakeView();
  services.log_folder = [] { return LogFolder{"/home/u/.local/state/quelbrix/logs/", 0, "/usr/bin/", 30}; };
  Form().FormCreate();
  EXPECT_FALSE(form->Terminated());
  EXPECT_EQ(block->ExeDir.Str(), "/home/u/.local/state/quelbrix/logs/");
  EXPECT_EQ(view.texts[FormControl::Label10], "/home/u/.local/state/quelbrix/logs/");
  EXPECT_EQ(workers, 1);
}

TEST(ElideFront, KeepsTheEndOfWhatDoesNotFit) {
  const auto chars = [](const std::string& text) {  // one unit per character
    int n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(ElideFront("/srv/logs/", 20, chars), "/srv/logs/");
  EXPECT_EQ(ElideFront("/home/user/.local/state/quelbrix/logs/", 18, chars), ".../quelbrix/logs/");
  EXPECT_EQ(ElideFront("/home/user/.local/state/quelbrix/logs/", 20, chars), "...te/quelbrix/logs/");
  EXPECT_EQ(ElideFront("/дом/Пользователь/логи/", 12, chars), "...ель/логи/");  // never half a letter
  EXPECT_EQ(ElideFront("anything", 0, chars), "anything");  // no limit
}

// The user's folder of meter definitions, made afresh for each test: a
// definition of the user's own and one that cannot be read.
class MeterFolder {
 public:
  MeterFolder() {
    dir_ = std::filesystem::temp_directory_path() /
           ("quelbrix-form-meters-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~MeterFolder() { std::filesystem::remove_all(dir_); }
  std::string Dir() const { return (dir_ / "").string(); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }

 private:
  std::filesystem::path dir_;
};

// A definition of the user's: the shipped UDS cluster by another name.
std::string Mine() {
  return "format = 1\nprotocol = \"UDS\"\n[name]\nen = \"My cluster\"\nru = \"Мой щиток\"\n"
         "[bus]\nbit_rate = 500000\nrequest_id = 0x7C0\nreply_id = 0x7C8\n"
         "[[step]]\nread_identifiers = [0xF187]\n";
}
constexpr char kBroken[] = "format = 1\nprotocol = \"KWP2000\"\nspeed = 5\n";

// The definition the command line chooses, as the window's main reads it.
std::shared_ptr<const MeterDefinition> Named(const std::vector<std::string>& args, const std::string& dir) {
  MeterArgs meter;
  std::string error;
  for (ArgCursor cursor(args); cursor.Next();) {
    bool taken = false;
    EXPECT_TRUE(meter.Take(cursor, taken, error)) << error;
  }
  std::shared_ptr<const MeterDefinition> definition;
  EXPECT_TRUE(ChooseMeter(meter, dir, definition, error)) << error;
  return definition;
}

size_t IndexOf(const MeterMenu& menu, const std::string& key) {
  for (size_t i = 0; i < menu.entries.size(); ++i) {
    if (menu.entries[i].key == key) return i;
  }
  return menu.entries.size();
}

// What the drop-down offers: every definition --meters lists, by its name
// in the window's language (the user's with their file's name, a broken
// one with its file, line and fault), the command line's choice chosen.
TEST(MeterMenu, EveryDefinitionByNameAndTheCommandLinesChosen) {
  MeterFolder folder;
  folder.Write("mine.toml", Mine());
  folder.Write("bad.toml", kBroken);
  folder.Write("default.toml", Mine());  // a copy named like a shipped one is offered all the same
  const std::vector<MeterChoice> listed = ListMeters(folder.Dir());
  const size_t shipped = ShippedMeters().size();
  ASSERT_EQ(listed.size(), shipped + 3);

  const MeterMenu menu = MakeMeterMenu(listed, nullptr);
  ASSERT_EQ(menu.entries.size(), listed.size());
  EXPECT_EQ(menu.chosen, IndexOf(menu, "default"));
  const MeterMenuEntry& first = menu.entries[menu.chosen];
  EXPECT_EQ(first.text, "Щиток приборов, KWP2000 на 0x743/0x763");
  EXPECT_EQ(first.definition, nullptr);  // the built-in default, read as it always is
  EXPECT_EQ(menu.entries[IndexOf(menu, "uds-cluster")].text, "Щиток UDS");
  ASSERT_NE(menu.entries[IndexOf(menu, "uds-cluster")].definition, nullptr);
  const MeterMenuEntry& bad = menu.entries[shipped];
  EXPECT_EQ(bad.file, folder.Path("bad.toml"));
  EXPECT_EQ(bad.text, "ошибка: bad.toml:3: неизвестный ключ speed");
  EXPECT_EQ(bad.refusal, folder.Path("bad.toml") + ":3: неизвестный ключ speed");
  EXPECT_EQ(bad.definition, nullptr);
  EXPECT_EQ(menu.entries[shipped + 1].text, "Мой щиток (default.toml)");
  EXPECT_EQ(menu.entries[shipped + 2].text, "Мой щиток (mine.toml)");
  EXPECT_TRUE(menu.entries[shipped + 2].refusal.empty());
  {
    InLanguage english(UiLanguage::English);
    const MeterMenu en = MakeMeterMenu(listed, nullptr);
    EXPECT_EQ(en.entries[en.chosen].text, "Instrument cluster, KWP2000 at 0x743/0x763");
    EXPECT_EQ(en.entries[shipped].text, "broken: bad.toml:3: unknown key speed");
    EXPECT_EQ(en.entries[shipped].refusal, folder.Path("bad.toml") + ":3: unknown key speed");
    EXPECT_EQ(en.entries[shipped + 2].text, "My cluster (mine.toml)");
  }

  // The command line's choice, in the place of the entry it names.
  struct Case {
    std::vector<std::string> args;
    std::string key, text;
  };
  const std::string outside = folder.Path("elsewhere/other.toml");
  std::filesystem::create_directories(std::filesystem::path(outside).parent_path());
  std::ofstream(outside) << Mine();
  const Case cases[] = {
      {{"--meter", "default"}, "default", "Щиток приборов, KWP2000 на 0x743/0x763"},
      {{"--meter", "uds-cluster"}, "uds-cluster", "Щиток UDS"},
      {{"--meter", "uds-cluster", "--request-id", "0x7E0", "--reply-id", "0x7E8"}, "uds-cluster",
       "Щиток UDS на 0x7E0/0x7E8"},
      {{"--reply-id", "0x764"}, "default", "Щиток приборов, KWP2000 на 0x743/0x763 на 0x743/0x764"},
      {{"--meter", "mine"}, "mine", "Мой щиток (mine.toml)"},
      {{"--meter", folder.Path("mine.toml")}, "mine", "Мой щиток (mine.toml)"},
      {{"--meter", outside}, "other", "Мой щиток (other.toml)"},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const MeterDefinition> named = Named(c.args, folder.Dir());
    const MeterMenu with = MakeMeterMenu(listed, named);
    ASSERT_LT(with.chosen, with.entries.size()) << c.args[1];
    const MeterMenuEntry& chosen = with.entries[with.chosen];
    EXPECT_EQ(chosen.key, c.key) << c.args[1];
    EXPECT_EQ(chosen.text, c.text) << c.args[1];
    EXPECT_EQ(chosen.definition, named) << c.args[1];  // exactly what the command line read
    // Another file than the listed ones comes last; the others replace theirs.
    EXPECT_EQ(with.entries.size(), listed.size() + (c.key == "other" ? 1 : 0)) << c.args[1];
  }
}

class FormMeterTest : public FormTest {
 protected:
  FormMeterTest() {
    folder.Write("mine.toml", Mine());
    folder.Write("bad.toml", kBroken);
    services.list_meters = [this] {
      ++listings;
      return ListMeters(folder.Dir());
    };
  }
  size_t Index(const std::string& key) const { return IndexOf(form->Meters(), key); }
  // The user picks an entry: the drop-down shows it, then tells the form.
  void Pick(const std::string& key) {
    view.chosen_choice = Index(key);
    form->ComboBox1Change(Index(key));
  }
  const MeterMenuEntry& Chosen() const { return form->Meters().entries[form->Meters().chosen]; }

  MeterFolder folder;
  int listings = 0;
};

TEST_F(FormMeterTest, TheChoiceStartsAtTheDefaultAndGivesTheWorkerWhatIsChosen) {
  Form().FormCreate();
  EXPECT_EQ(view.choices.size(), ShippedMeters().size() + 2);
  EXPECT_EQ(view.chosen_choice, Index("default"));
  EXPECT_EQ(view.choices[view.chosen_choice], "Щиток приборов, KWP2000 на 0x743/0x763");
  EXPECT_EQ(block->Meter.Get(), nullptr);
  // Before the worker runs: its first pass reads what is chosen.
  const auto choices_at = std::find(view.events.begin(), view.events.end(), "choices 16");
  EXPECT_NE(choices_at, view.events.end());
  EXPECT_EQ(workers, 1);

  Pick("uds-cluster");
  ASSERT_NE(block->Meter.Get(), nullptr);
  EXPECT_EQ(block->Meter.Get()->key, "uds-cluster");
  Pick("mine");
  ASSERT_NE(block->Meter.Get(), nullptr);
  EXPECT_EQ(block->Meter.Get()->origin, folder.Path("mine.toml"));
  Pick("default");
  EXPECT_EQ(block->Meter.Get(), nullptr);  // back to the default, read as it always is
  EXPECT_TRUE(view.boxes.empty());
}

TEST_F(FormMeterTest, TheCommandLinesChoiceIsChosen) {
  block->Meter.Set(Named({"--meter", "uds-cluster", "--request-id", "0x7E0", "--reply-id", "0x7E8"}, folder.Dir()));
  const auto named = block->Meter.Get();
  Form().FormCreate();
  EXPECT_EQ(view.choices[view.chosen_choice], "Щиток UDS на 0x7E0/0x7E8");
  EXPECT_EQ(block->Meter.Get(), named);
  // Chosen again after another: the command line's identifiers still.
  Pick("default");
  Pick("uds-cluster");
  EXPECT_EQ(block->Meter.Get(), named);
}

// A broken definition: said with its file, line and fault when chosen,
// Start off while it is chosen, nothing of it given to the worker; the
// others still offered, and the file, once mended, taken as it now is.
TEST_F(FormMeterTest, ABrokenDefinitionIsRefusedWithItsLineAndKeepsStartOff) {
  Form().FormCreate();
  Pick("uds-cluster");
  const auto uds = block->Meter.Get();
  form->Timer1Timer();
  EXPECT_TRUE(view.enabled.at(FormControl::Button1));

  Pick("bad");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].first, "Это определение щитка не годится, выберите другое или исправьте файл:\n" +
                                     folder.Path("bad.toml") + ":3: неизвестный ключ speed");
  EXPECT_EQ(view.boxes[0].second, "QUELBRIX");
  EXPECT_EQ(block->Meter.Get(), uds);  // the worker is given nothing of it
  EXPECT_FALSE(view.enabled.at(FormControl::Button1));
  form->Timer1Timer();
  EXPECT_FALSE(view.enabled.at(FormControl::Button1));  // and the tick keeps it off
  block->Control.store(ctlAlive);
  form->Button1Click();  // a press that came anyway starts nothing
  EXPECT_EQ(block->Control.load(), ctlAlive);
  // A second event of the same pick says nothing more.
  Pick("bad");
  EXPECT_EQ(view.boxes.size(), 1u);

  // Mended while chosen: the list, opened, reads it as it now is.
  folder.Write("bad.toml", Mine());
  form->ComboBox1DropDown();
  EXPECT_EQ(view.choices[view.chosen_choice], "Мой щиток (bad.toml)");
  ASSERT_NE(block->Meter.Get(), nullptr);
  EXPECT_EQ(block->Meter.Get()->origin, folder.Path("bad.toml"));
  form->Timer1Timer();
  EXPECT_TRUE(view.enabled.at(FormControl::Button1));
  EXPECT_EQ(view.boxes.size(), 1u);

  // Broken again while a good one is chosen: the list says so when it
  // opens, what was given to the worker stays until it is chosen again.
  const auto mended = block->Meter.Get();
  folder.Write("bad.toml", kBroken);
  form->ComboBox1DropDown();
  EXPECT_EQ(block->Meter.Get(), mended);
  Pick("mine");
  Pick("bad");
  EXPECT_EQ(view.boxes.size(), 2u);
  EXPECT_NE(block->Meter.Get(), mended);
  EXPECT_EQ(block->Meter.Get()->origin, folder.Path("mine.toml"));
}

TEST_F(FormMeterTest, TheListIsReadAgainWhenItOpensAndIsOffDuringAScan) {
  Form().FormCreate();
  Pick("mine");
  const int set = view.choices_set;
  form->ComboBox1DropDown();
  EXPECT_EQ(view.choices_set, set);  // nothing new: the drop-down is not touched
  folder.Write("another.toml", Mine());
  form->ComboBox1DropDown();
  EXPECT_EQ(view.choices.size(), ShippedMeters().size() + 3);
  EXPECT_EQ(view.choices[view.chosen_choice], "Мой щиток (mine.toml)");  // still the one chosen
  // Its file gone: what was read of it stays chosen.
  std::filesystem::remove(folder.Path("mine.toml"));
  form->ComboBox1DropDown();
  EXPECT_EQ(view.choices[view.chosen_choice], "Мой щиток (mine.toml)");
  EXPECT_EQ(block->Meter.Get()->origin, folder.Path("mine.toml"));

  // During a scan the choice is off; a late pick changes nothing.
  block->Control.store(ctlAlive);
  form->Button1Click();
  form->Timer1Timer();
  EXPECT_FALSE(view.enabled.at(FormControl::ComboBox1));
  const auto chosen = block->Meter.Get();
  Pick("uds-cluster");
  EXPECT_EQ(block->Meter.Get(), chosen);
  EXPECT_EQ(view.choices[view.chosen_choice], "Мой щиток (mine.toml)");
  block->ClearControl(ctlStart);
  form->Timer1Timer();
  EXPECT_TRUE(view.enabled.at(FormControl::ComboBox1));
  view.on_process = [this] { block->Control.store(ctlEnded); };  // the worker ends
  form->FormClose();
  EXPECT_FALSE(view.enabled.at(FormControl::ComboBox1));
}

// A definition of the user's that marks `shown` fields of one identifier
// to show in the window (a fourth field is never shown).
std::string Showing(int shown) {
  std::string text = Mine() + "[[identifier]]\ndata = 0xF40D\nname = { en = \"speeds\", ru = \"скорости\" }\n";
  const char* keys[] = {"speed", "rpm", "fuel", "oil"};
  for (int i = 0; i < 4; ++i) {
    const std::string key = keys[i];
    text += "  [[identifier.field]]\n  key = \"" + key + "\"\n  name = { en = \"" + key + "\", ru = \"" + key +
            "\" }\n  byte = " + std::to_string(i) + "\n" + (i < shown ? "  show = true\n" : "");
  }
  return text;
}

// After a read-out, the fields the chosen definition marks to show, one
// line each below the changes row; the form grows by their lines and
// nothing changes for a definition that marks none (the default).
class FormShownFieldsTest : public FormAfterScanTest {
 protected:
  FormShownFieldsTest() {
    folder.Write("two.toml", Showing(2));
    folder.Write("four.toml", Showing(4));
    folder.Write("mine.toml", Mine());
    services.list_meters = [this] { return ListMeters(folder.Dir()); };
    services.shown_fields = [this](const std::string& log) {
      std::lock_guard<std::mutex> lock(mutex);
      fields_asked.push_back(log);
      return fields;
    };
  }
  ~FormShownFieldsTest() override { form.reset(); }  // before the fakes its thread may call

  void Pick(const std::string& key) {
    const size_t index = IndexOf(form->Meters(), key);
    view.chosen_choice = index;
    form->ComboBox1Change(index);
  }
  std::vector<std::string> FieldsAsked() {
    std::lock_guard<std::mutex> lock(mutex);
    return fields_asked;
  }
  std::string Line(size_t i) { return view.texts[kShownFieldLines[i]]; }

  MeterFolder folder;
  std::vector<std::pair<std::string, std::string>> fields{{"пробег", "123 456 км"}, {"до сервиса", "(нет значения)"}};
  std::vector<std::string> fields_asked;
};

TEST_F(FormShownFieldsTest, TheDefaultShowsNoLinesAndAsksForNone) {
  Form().FormCreate();
  Press();
  PassEnds("/srv/logs/141226_101500.log");
  ASSERT_TRUE(TickUntil([&] { return view.texts[FormControl::Label8] == "3 с 14 дек 10:22:41"; }));
  EXPECT_EQ(view.field_lines, 0u);
  EXPECT_EQ(std::count_if(view.events.begin(), view.events.end(),
                          [](const std::string& e) { return e.rfind("field lines", 0) == 0; }),
            0);  // the form keeps its size from the start
  EXPECT_TRUE(FieldsAsked().empty());
  for (const FormControl line : kShownFieldLines) EXPECT_EQ(view.texts.count(line), 0u);
}

TEST_F(FormShownFieldsTest, TheMarkedFieldsAfterTheReadOutOnTheirLines) {
  Form().FormCreate();
  Pick("two");
  EXPECT_EQ(view.field_lines, 2u);
  EXPECT_EQ(Line(0), "");  // nothing read yet
  Press();
  PassEnds("/srv/logs/141226_101500.log");
  ASSERT_TRUE(TickUntil([&] { return Line(0) == "пробег: 123 456 км"; }));
  EXPECT_EQ(Line(1), "до сервиса: (нет значения)");
  EXPECT_EQ(FieldsAsked(), std::vector<std::string>{"/srv/logs/141226_101500.log"});
  EXPECT_EQ(view.texts[FormControl::Label8], "3 с 14 дек 10:22:41");  // the changes row as ever

  Press();  // the next scan: the last one's values go with its changes
  EXPECT_EQ(Line(0), "");
  EXPECT_EQ(Line(1), "");
  fields = {{"пробег", "124 002 км"}};  // its log holds fewer
  PassEnds("/srv/logs/141226_101622.log");
  ASSERT_TRUE(TickUntil([&] { return Line(0) == "пробег: 124 002 км"; }));
  EXPECT_EQ(Line(1), "");

  // Another definition: its own count of lines, the last values gone.
  Pick("four");
  EXPECT_EQ(view.field_lines, 3u);  // at most three
  EXPECT_EQ(Line(0), "");
  Pick("mine");
  EXPECT_EQ(view.field_lines, 0u);
  Press();
  PassEnds("/srv/logs/141226_101733.log");
  ASSERT_TRUE(TickUntil([&] { return Asked().size() == 3; }));
  form->Timer1Timer();
  EXPECT_EQ(FieldsAsked().size(), 2u);  // none asked for a definition that shows none
}

// A pass that read nothing (its log is no read-out): no values, none asked.
TEST_F(FormShownFieldsTest, ALogThatIsNoReadOutShowsNoValues) {
  Form().FormCreate();
  Pick("two");
  changes = ReadOutChanges{};
  Press();
  PassEnds("/srv/logs/141226_101500.log");
  // Shown once the read of the changes (and of any values) has ended.
  ASSERT_TRUE(TickUntil([&] { return form->ShownChanges().has_value(); }));
  EXPECT_TRUE(FieldsAsked().empty());
  EXPECT_EQ(Line(0), "");
  EXPECT_EQ(Line(1), "");
}

TEST(ShownFieldText, NameThenValue) {
  EXPECT_EQ(ShownFieldText({"odometer", "123 456 km"}), "odometer: 123 456 km");
}

// The rows below the changes row move down by the fields' lines; those
// above and the lines themselves stay where they are.
TEST(ControlTop, RowsBelowTheChangesRowMoveByTheLines) {
  for (const size_t lines : {0u, 1u, 3u}) {
    const int moved = lines == 0 ? 0 : static_cast<int>(lines) * 16 + 4;
    EXPECT_EQ(ControlTop(*FindControlDef(FormControl::Button3), lines), 122) << lines;
    EXPECT_EQ(ControlTop(*FindControlDef(FormControl::Label9), lines), 156 + moved) << lines;
    EXPECT_EQ(ControlTop(*FindControlDef(FormControl::ComboBox1), lines), 178 + moved) << lines;
    EXPECT_EQ(ControlTop(*FindControlDef(FormControl::Label13), lines), 150) << lines;
    // The last line ends above the log row.
    if (lines > 0) {
      const int last_bottom = 150 + static_cast<int>(lines) * 16;
      EXPECT_LE(last_bottom, ControlTop(*FindControlDef(FormControl::Button4), lines)) << lines;
    }
  }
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
