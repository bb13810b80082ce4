// The main window on FLTK 1.3: the designer's form drawn with FLTK widgets,
// its events forwarded to TForm1.
#pragma once

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>

#include <FL/Fl_Choice.H>
#include <FL/Fl_Menu_Item.H>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"

namespace quelbrix {

// A drop-down that says when its list is about to open, so that the list
// can be read again first.
class FltkDropDown final : public Fl_Choice {
 public:
  FltkDropDown(int x, int y, int w, int h) : Fl_Choice(x, y, w, h) {}
  std::function<void()> opening;
  int handle(int event) override;
};

class FltkForm1 final : public TFormView {
 public:
  FltkForm1();
  ~FltkForm1() override;
  FltkForm1(const FltkForm1&) = delete;
  FltkForm1& operator=(const FltkForm1&) = delete;

  // The handlers' owner; set before anything is shown.
  void Attach(TForm1& form) { form_ = &form; }
  // Centres the window on the screen, shows it and starts the timer.
  void Show();

  void SetCaption(const std::string& text) override;
  void SetText(FormControl control, const std::string& text) override;
  void SetEnabled(FormControl button, bool enabled) override;
  void MessageBox(const std::string& text, const std::string& title) override;
  void ProcessMessages() override;
  void Sleep(uint32_t ms) override;
  void SetChoices(FormControl drop_down, const std::vector<std::string>& texts, size_t chosen) override;
  void SetShownFieldLines(size_t lines) override;

 private:
  static void OnTimer(void* self);
  static void OnClose(Fl_Widget* w, void* self);
  static void OnButton(Fl_Widget* w, void* self);
  static void OnChoice(Fl_Widget* w, void* self);
  void FitLabel(Fl_Widget* label);

  TForm1* form_ = nullptr;
  std::unique_ptr<Fl_Double_Window> window_;
  std::map<FormControl, Fl_Widget*> controls_;  // owned by window_
  std::map<FormControl, std::string> texts_;  // what the form gave each (a label may show less)
  std::string caption_;
  // The drop-down's entries: its items point into the texts.
  std::vector<std::string> choice_texts_;
  std::vector<Fl_Menu_Item> choice_items_;
  bool closing_ = false;
  bool focus_handed_on_ = false;  // Start or Stop went off with the focus
};

}  // namespace quelbrix
