// The main window on Win32: the designer's form built from classic window
// classes (STATIC, BUTTON), its events forwarded to TForm1.
#pragma once

#include "app/form1.h"

#include <windows.h>
#undef MessageBox  // TFormView's member, not the W/A macro

#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32_text.h"  // Utf16: every text of the form takes this road

namespace quelbrix {

class Win32Form1 final : public TFormView {
 public:
  explicit Win32Form1(HINSTANCE instance);
  ~Win32Form1() override;
  Win32Form1(const Win32Form1&) = delete;
  Win32Form1& operator=(const Win32Form1&) = delete;

  // Creates the window and its controls, hidden, so that FormCreate runs
  // before anything is on screen. False when the system refused.
  bool Create();
  // The handlers' owner; set before Create's window gets any event.
  // `block` tells whether a scan runs when Windows asks to end the session.
  void Attach(TForm1& form, const TScanBlock& block) {
    form_ = &form;
    block_ = &block;
  }
  // Centres the window on the screen, shows it and starts the timer.
  void Show(int show_command);
  // The message loop until the window is gone; the program's exit code.
  int Run();

  void SetCaption(const std::string& text) override;
  void SetText(FormControl control, const std::string& text) override;
  void SetEnabled(FormControl button, bool enabled) override;
  void MessageBox(const std::string& text, const std::string& title) override;
  void ProcessMessages() override;
  void Sleep(uint32_t ms) override;
  void SetChoices(FormControl drop_down, const std::vector<std::string>& texts, size_t chosen) override;
  void SetShownFieldLines(size_t lines) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void OnClose();
  void Dispatch(MSG& msg);
  bool ScanRunning() const;
  LRESULT OnQueryEndSession();
  void OnEndSession(bool ending);
  void FitLabel(HWND label, const std::wstring& text);
  int TextWidth(HWND label, const std::wstring& text) const;

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HFONT label_font_ = nullptr;
  HFONT button_font_ = nullptr;
  TForm1* form_ = nullptr;
  const TScanBlock* block_ = nullptr;
  bool blocking_end_ = false;  // a shutdown block reason is registered
  std::map<FormControl, HWND> controls_;
  std::map<FormControl, std::wstring> texts_;  // what the form gave each (a label may show less)
  std::map<FormControl, bool> enabled_;
  bool closing_ = false;
};

}  // namespace quelbrix
