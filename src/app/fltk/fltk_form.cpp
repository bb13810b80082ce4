#include "app/fltk/fltk_form.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>  // brings X11's headers on this platform
// X11 names mouse buttons with macros that clash with the form's controls.
#undef Button1
#undef Button2
#undef Button3
#undef Button4

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

// From <FL/x.H>, which would also bring X11's macros (Button1 among them).
void fl_open_display();

namespace quelbrix {
namespace {

// The form is laid out for Arial; fontconfig gives its metric twin
// (Liberation Sans) where Arial itself is missing, else the default sans.
// FLTK's Xft names start with a style letter: ' ' plain, 'B' bold.
constexpr Fl_Font kFormFont = FL_FREE_FONT;
constexpr Fl_Font kFormFontBold = FL_FREE_FONT + 1;

void SetUpFonts() {
  Fl::set_font(kFormFont, " Arial");
  Fl::set_font(kFormFontBold, "BArial");
}

// FLTK's normal label reads '@' as the start of a symbol name ("@->" draws
// an arrow) and cuts or replaces the text from there. The form's texts
// (the adapter's product string, the meter's identification) are data:
// this label type draws and measures them with symbols off, as written.
constexpr Fl_Labeltype kVerbatimLabel = FL_FREE_LABELTYPE;

void DrawVerbatim(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
  fl_font(label->font, label->size);
  fl_color(static_cast<Fl_Color>(label->color));
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
}

void MeasureVerbatim(const Fl_Label* label, int& w, int& h) {
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

void SetUpVerbatimLabels() { Fl::set_labeltype(kVerbatimLabel, DrawVerbatim, MeasureVerbatim); }

constexpr double kTimerSeconds = kTimerIntervalMs / 1000.0;
// Short enough that the window paints and answers while the close waits.
constexpr double kProcessWaitSeconds = 0.02;

}  // namespace

int FltkDropDown::handle(int event) {
  // A press, or Space on the focused drop-down, opens the list.
  const bool opens = event == FL_PUSH || ((event == FL_KEYBOARD || event == FL_SHORTCUT) && Fl::focus() == this &&
                                          Fl::event_key() == ' ');
  if (opens && opening && active_r()) opening();
  return Fl_Choice::handle(event);
}

FltkForm1::FltkForm1() {
  fl_open_display();  // measuring the labels needs the fonts
  SetUpFonts();
  SetUpVerbatimLabels();
  window_ = std::make_unique<Fl_Double_Window>(kClientWidth, kClientHeight, kAppTitle);
  window_->xclass("quelbrix");
  window_->callback(OnClose, this);
  for (const ControlDef& def : kForm1Controls) {
    Fl_Widget* widget = nullptr;
    if (def.kind == ControlKind::Button) {
      auto* button = new Fl_Button(def.left, def.top, def.width, def.height);
      button->labelfont(kFormFont);
      button->labelsize(kButtonFontPx);
      button->callback(OnButton, this);
      widget = button;
    } else if (def.kind == ControlKind::DropDown) {
      auto* choice = new FltkDropDown(def.left, def.top, def.width, def.height);
      choice->textfont(kFormFont);
      choice->textsize(kButtonFontPx);
      choice->callback(OnChoice, this);
      choice->opening = [this] {
        if (form_ != nullptr) form_->ComboBox1DropDown();
      };
      widget = choice;
    } else {
      auto* label = new Fl_Box(FL_FLAT_BOX, def.left, def.top, def.width, def.height, nullptr);
      label->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE);
      label->labelfont(kFormFontBold);
      label->labelsize(kLabelFontPx);
      widget = label;
    }
    if (def.kind == ControlKind::DropDown) {
      controls_[def.id] = widget;  // no label: its entries are its text
      continue;
    }
    widget->labeltype(kVerbatimLabel);
    widget->copy_label(Text(def.text));
    texts_[def.id] = Text(def.text);
    if (def.kind == ControlKind::Label) FitLabel(widget);
    controls_[def.id] = widget;
  }
  window_->end();
  for (const FormControl line : kShownFieldLines) controls_.at(line)->hide();  // until a definition has them
  // The controls keep their places when the form grows for those lines.
  window_->resizable(nullptr);
  // Fixed size: equal minimum and maximum also drop the maximise box.
  window_->size_range(kClientWidth, kClientHeight, kClientWidth, kClientHeight);
}

FltkForm1::~FltkForm1() { Fl::remove_timeout(OnTimer, this); }

void FltkForm1::Show() {
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h);
  window_->position(x + (w - window_->w()) / 2, y + (h - window_->h()) / 2);
  window_->show();
  Fl::add_timeout(kTimerSeconds, OnTimer, this);
}

void FltkForm1::SetCaption(const std::string& text) {
  caption_ = text;
  window_->label(caption_.c_str());
}

void FltkForm1::FitLabel(Fl_Widget* label) {
  // Labels take the width of their text, as the designer's auto-sized labels do.
  int w = 0, h = 0;
  label->measure_label(w, h);  // in the label's own font
  label->size(w, label->h());
}

void FltkForm1::SetText(FormControl control, const std::string& text) {
  Fl_Widget* widget = controls_.at(control);
  std::string& given = texts_[control];
  if (widget->label() != nullptr && text == given) return;  // nothing to repaint
  given = text;
  const ControlDef* def = FindControlDef(control);
  std::string shown = text;
  if (def != nullptr && def->max_width > 0) {
    fl_font(widget->labelfont(), widget->labelsize());
    shown = ElideFront(text, def->max_width, [](const std::string& part) {
      return static_cast<int>(fl_width(part.c_str(), static_cast<int>(part.size())) + 0.5);
    });
  }
  widget->copy_label(shown.c_str());
  if (dynamic_cast<Fl_Button*>(widget) == nullptr) FitLabel(widget);
  window_->redraw();  // a shorter text leaves the old one's pixels otherwise
}

void FltkForm1::SetEnabled(FormControl button, bool enabled) {
  Fl_Widget* widget = controls_.at(button);
  if ((widget->active() != 0) == enabled) return;
  const bool start_or_stop = button == FormControl::Button1 || button == FormControl::Button2;
  if (enabled) {
    widget->activate();
    // The focus Start or Stop lost as it went off comes back to the one
    // that comes on, ready for the next press.
    if (start_or_stop && focus_handed_on_) {
      widget->take_focus();
      focus_handed_on_ = false;
    }
  } else {
    // FLTK would hand the focus of a button that goes off to the next one
    // that takes it, below them (the report's or the folder's): it goes to
    // the other of Start and Stop, now or as soon as that one comes on.
    if (start_or_stop && Fl::focus() == widget) {
      Fl_Widget* other = controls_.at(button == FormControl::Button1 ? FormControl::Button2 : FormControl::Button1);
      if (other->active()) {
        other->take_focus();
      } else {
        focus_handed_on_ = true;
      }
    }
    widget->deactivate();
  }
}

void FltkForm1::MessageBox(const std::string& text, const std::string& title) {
  // fl_message() would open where the window manager puts it (or under the
  // pointer) with an icon and "Close"; the system's box is centred, with OK.
  Fl_Window box(100, 100, title.c_str());
  Fl_Box message(FL_NO_BOX, 16, 16, 10, 16, text.c_str());
  message.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  message.labeltype(kVerbatimLabel);
  message.labelfont(kFormFont);
  message.labelsize(kButtonFontPx + 1);
  Fl_Return_Button ok(0, 0, 75, 25, "OK");
  ok.labelfont(kFormFont);
  ok.labelsize(kButtonFontPx);
  ok.callback([](Fl_Widget* w, void*) { w->window()->hide(); });
  box.end();
  int tw = 0, th = 0;
  message.measure_label(tw, th);
  const int width = std::max(tw + 32, 75 + 32);
  message.size(tw, th);
  ok.position((width - 75) / 2, 16 + th + 16);
  const int height = ok.y() + ok.h() + 12;
  int x = 0, y = 0, w = 0, h = 0;
  Fl::screen_work_area(x, y, w, h);
  box.resize(x + (w - width) / 2, y + (h - height) / 2, width, height);
  box.size_range(width, height, width, height);
  box.set_modal();
  box.show();
  while (box.shown()) Fl::wait();
}

void FltkForm1::SetChoices(FormControl drop_down, const std::vector<std::string>& texts, size_t chosen) {
  auto* choice = dynamic_cast<Fl_Choice*>(controls_.at(drop_down));
  if (choice == nullptr) return;
  // Items of their own, not add()'s: that would read '/' in "0x743/0x763"
  // as a submenu and '&' as a shortcut. Drawn as written, as the labels are.
  choice_texts_ = texts;
  choice_items_.clear();
  for (const std::string& text : choice_texts_) {
    Fl_Menu_Item item{};
    item.text = text.c_str();
    item.labeltype_ = kVerbatimLabel;
    choice_items_.push_back(item);
  }
  choice_items_.push_back(Fl_Menu_Item{});  // the end of the list
  choice->menu(choice_items_.data());
  if (chosen < choice_texts_.size()) choice->value(static_cast<int>(chosen));
  choice->redraw();
}

void FltkForm1::SetShownFieldLines(size_t lines) {
  const int height = kClientHeight + ShownFieldsHeight(lines);
  window_->size_range(kClientWidth, height, kClientWidth, height);
  window_->size(kClientWidth, height);
  for (const ControlDef& def : kForm1Controls) controls_.at(def.id)->position(def.left, ControlTop(def, lines));
  for (size_t i = 0; i < std::size(kShownFieldLines); ++i) {
    Fl_Widget* line = controls_.at(kShownFieldLines[i]);
    if (i < lines) {
      line->show();
    } else {
      line->hide();
    }
  }
  window_->redraw();
}

void FltkForm1::ProcessMessages() { Fl::wait(kProcessWaitSeconds); }

void FltkForm1::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void FltkForm1::OnTimer(void* self) {
  auto* view = static_cast<FltkForm1*>(self);
  Fl::repeat_timeout(kTimerSeconds, OnTimer, self);
  if (view->form_ != nullptr) view->form_->Timer1Timer();
}

void FltkForm1::OnClose(Fl_Widget*, void* self) {
  auto* view = static_cast<FltkForm1*>(self);
  // Escape closes FLTK windows by default; this form closes only as a window.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  if (view->form_ == nullptr) return;
  if (view->closing_) {  // closed again while the first close waits
    view->form_->FormClose();
    return;
  }
  view->closing_ = true;
  view->form_->FormClose();
  Fl::remove_timeout(OnTimer, self);
  view->window_->hide();
}

void FltkForm1::OnButton(Fl_Widget* w, void* self) {
  auto* view = static_cast<FltkForm1*>(self);
  if (view->form_ == nullptr) return;
  if (w == view->controls_.at(FormControl::Button1)) {
    view->form_->Button1Click();
  } else if (w == view->controls_.at(FormControl::Button2)) {
    view->form_->Button2Click();
  } else if (w == view->controls_.at(FormControl::Button3)) {
    view->form_->Button3Click();
  } else if (w == view->controls_.at(FormControl::Button4)) {
    view->form_->Button4Click();
  }
}

void FltkForm1::OnChoice(Fl_Widget* w, void* self) {
  auto* view = static_cast<FltkForm1*>(self);
  const int index = static_cast<Fl_Choice*>(w)->value();
  if (view->form_ != nullptr && index >= 0) view->form_->ComboBox1Change(static_cast<size_t>(index));
}

}  // namespace quelbrix
