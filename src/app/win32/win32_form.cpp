#include "app/win32/win32_form.h"

#include <algorithm>
#include <iterator>

namespace quelbrix {
namespace {

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr UINT_PTR kTimerId = 1;
constexpr int kFirstControlId = 100;
// Short enough that the window paints and answers while the close waits.
constexpr DWORD kProcessWaitMs = 20;
// An entry of the drop-down's list: the button font's line and a little air.
constexpr int kDropDownItemPx = 16;
// The drop-down's entry the user took, posted to the form's window.
constexpr UINT kMeterPicked = WM_APP + 1;
// Single border, system menu and minimise box only. The form never paints
// over its controls: a label that shrinks must not lose part of its new text.
constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

HFONT MakeFont(int height, int weight, BYTE charset, const wchar_t* face) {
  return CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, charset,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

}  // namespace

Win32Form1::Win32Form1(HINSTANCE instance) : instance_(instance) {}

Win32Form1::~Win32Form1() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  if (label_font_ != nullptr) DeleteObject(label_font_);
  if (button_font_ != nullptr) DeleteObject(button_font_);
}

bool Win32Form1::Create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0) return false;

  // The designer's client area; the frame comes on top of it.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  hwnd_ = CreateWindowExW(0, kWindowClass, Utf16(kAppTitle).c_str(), kFormStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                          nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) return false;

  // Labels carry their own font, the buttons the form's. MS Sans Serif is a
  // raster font with one code page per file: ask for the Cyrillic one, so
  // that a Windows without it maps the Russian texts to a face that has the letters
  // rather than drawing a Western file's question marks. Arial is TrueType
  // and draws Cyrillic under any character set.
  label_font_ = MakeFont(kLabelFontPx, FW_BOLD, DEFAULT_CHARSET, L"Arial");
  button_font_ = MakeFont(kButtonFontPx, FW_NORMAL, RUSSIAN_CHARSET, L"MS Sans Serif");
  int id = kFirstControlId;
  for (const ControlDef& def : kForm1Controls) {
    const std::wstring text = Utf16(Text(def.text));
    // The shown fields' lines are hidden until a definition has them.
    const bool field_line =
        std::find(std::begin(kShownFieldLines), std::end(kShownFieldLines), def.id) != std::end(kShownFieldLines);
    DWORD style = WS_CHILD | (field_line ? 0 : WS_VISIBLE) | SS_LEFT | SS_NOPREFIX;
    const wchar_t* window_class = L"STATIC";
    int height = def.height;
    if (def.kind == ControlKind::Button) {
      style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
      window_class = L"BUTTON";
    } else if (def.kind == ControlKind::DropDown) {
      // A combo box's height is its list's too: room for ten entries.
      style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST;
      window_class = L"COMBOBOX";
      height = def.height + 10 * kDropDownItemPx;
    }
    HWND control = CreateWindowExW(0, window_class, text.c_str(), style, def.left, def.top, def.width, height,
                                   hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance_,
                                   nullptr);
    if (control == nullptr) return false;
    const bool label = def.kind == ControlKind::Label;
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(label ? label_font_ : button_font_), FALSE);
    controls_[def.id] = control;
    texts_[def.id] = text;
    if (def.kind == ControlKind::DropDown) {
      // The closed box as high as the buttons: its field, and its border of 3 pixels a side.
      SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), def.height - 6);
      SendMessageW(control, CB_SETITEMHEIGHT, 0, kDropDownItemPx);
    }
    if (label) {
      FitLabel(control, text);
    } else {
      enabled_[def.id] = true;
    }
  }
  return true;
}

void Win32Form1::Show(int show_command) {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  SetWindowPos(hwnd_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
  SetFocus(controls_.at(FormControl::Button1));  // tab order 0
  SetTimer(hwnd_, kTimerId, kTimerIntervalMs, nullptr);
}

int Win32Form1::Run() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
  return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

void Win32Form1::Dispatch(MSG& msg) {
  // Tab between the buttons, Space presses the focused one.
  if (hwnd_ != nullptr && IsDialogMessageW(hwnd_, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void Win32Form1::SetCaption(const std::string& text) { SetWindowTextW(hwnd_, Utf16(text).c_str()); }

int Win32Form1::TextWidth(HWND label, const std::wstring& text) const {
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, label_font_);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  return size.cx;
}

void Win32Form1::FitLabel(HWND label, const std::wstring& text) {
  // Labels take the width of their text, as the designer's auto-sized labels do.
  RECT r{};
  GetClientRect(label, &r);
  SetWindowPos(label, nullptr, 0, 0, TextWidth(label, text), r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Form1::SetText(FormControl control, const std::string& text) {
  std::wstring wide = Utf16(text);
  std::wstring& given = texts_[control];
  if (wide == given) return;  // the tick assigns every time; repaint only changes
  given = wide;
  HWND hwnd = controls_.at(control);
  const ControlDef* def = FindControlDef(control);
  const bool button = def != nullptr && def->kind != ControlKind::Label;
  if (def != nullptr && def->max_width > 0) {
    wide = Utf16(ElideFront(text, def->max_width, [this, hwnd](const std::string& part) { return TextWidth(hwnd, Utf16(part)); }));
  }
  if (!button) FitLabel(hwnd, wide);  // first, so the label paints once, at its new size
  SetWindowTextW(hwnd, wide.c_str());
}

void Win32Form1::SetEnabled(FormControl button, bool enabled) {
  bool& state = enabled_[button];
  if (state == enabled) return;
  state = enabled;
  EnableWindow(controls_.at(button), enabled ? TRUE : FALSE);
}

void Win32Form1::MessageBox(const std::string& text, const std::string& title) {
  // Not owned by the form, which is not shown yet: centred on the screen.
  MessageBoxW(nullptr, Utf16(text).c_str(), Utf16(title).c_str(), MB_OK | MB_TASKMODAL);
}

void Win32Form1::ProcessMessages() {
  MSG msg;
  bool any = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {  // not ours to take: leave it for Run
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    any = true;
    Dispatch(msg);
  }
  if (!any) MsgWaitForMultipleObjects(0, nullptr, FALSE, kProcessWaitMs, QS_ALLINPUT);
}

void Win32Form1::Sleep(uint32_t ms) { ::Sleep(ms); }

void Win32Form1::SetShownFieldLines(size_t lines) {
  RECT frame{0, 0, kClientWidth, kClientHeight + ShownFieldsHeight(lines)};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, 0);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (const ControlDef& def : kForm1Controls) {
    SetWindowPos(controls_.at(def.id), nullptr, def.left, ControlTop(def, lines), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  for (size_t i = 0; i < std::size(kShownFieldLines); ++i) {
    ShowWindow(controls_.at(kShownFieldLines[i]), i < lines ? SW_SHOWNA : SW_HIDE);
  }
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32Form1::SetChoices(FormControl drop_down, const std::vector<std::string>& texts, size_t chosen) {
  HWND box = controls_.at(drop_down);
  SendMessageW(box, WM_SETREDRAW, FALSE, 0);
  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  // The open list as wide as its widest entry (a definition's name is
  // longer than the closed box), within the screen.
  int widest = 0;
  HDC dc = GetDC(box);
  HGDIOBJ old = SelectObject(dc, button_font_);
  for (const std::string& text : texts) {
    const std::wstring wide = Utf16(text);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    widest = (std::max)(widest, static_cast<int>(size.cx));
  }
  SelectObject(dc, old);
  ReleaseDC(box, dc);
  const int margins = GetSystemMetrics(SM_CXVSCROLL) + 8;
  SendMessageW(box, CB_SETDROPPEDWIDTH, (std::min)(widest + margins, GetSystemMetrics(SM_CXSCREEN)), 0);
  if (chosen < texts.size()) SendMessageW(box, CB_SETCURSEL, chosen, 0);
  SendMessageW(box, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(box, nullptr, TRUE);
}

void Win32Form1::OnClose() {
  if (form_ == nullptr) {
    DestroyWindow(hwnd_);
    return;
  }
  if (closing_) {  // closed again while the first close waits
    form_->FormClose();
    return;
  }
  closing_ = true;
  form_->FormClose();  // returns once the worker has ended
  DestroyWindow(hwnd_);
}

bool Win32Form1::ScanRunning() const {
  return block_ != nullptr && block_->Control.load() != ctlEnded &&
         (block_->StartRequested() || block_->State.load() != stIdle);
}

// Log-off or shut-down while a scan runs would lose the pass's log, which
// exists only in memory until the pass ends: Windows is asked to wait, with
// the reason on its list of programs that block the end.
LRESULT Win32Form1::OnQueryEndSession() {
  if (!ScanRunning()) return TRUE;
  blocking_end_ = ShutdownBlockReasonCreate(hwnd_, Utf16(Text(TextId::ScanBusy)).c_str()) != FALSE;
  return FALSE;
}

// The session ends anyway (the user chose to end it, or it was forced): the
// scan is stopped and its log saved before this answer, after which Windows
// may end the process at any moment.
void Win32Form1::OnEndSession(bool ending) {
  if (!ending || form_ == nullptr || closing_) return;
  form_->Button2Click();  // Stop: the running step completes
  closing_ = true;
  form_->FormClose();  // returns once the worker has ended and the log is written
}

LRESULT CALLBACK Win32Form1::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<Win32Form1*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<Win32Form1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ != hwnd) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->OnMessage(message, wparam, lparam);
}

LRESULT Win32Form1::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == kTimerId && form_ != nullptr) form_->Timer1Timer();
      if (blocking_end_ && !ScanRunning()) {  // the scan is over: the session may end
        ShutdownBlockReasonDestroy(hwnd_);
        blocking_end_ = false;
      }
      return 0;
    case WM_COMMAND:
      if (const auto box = controls_.find(FormControl::ComboBox1);
          form_ != nullptr && box != controls_.end() && reinterpret_cast<HWND>(lparam) == box->second) {
        const HWND list = box->second;
        // Taken up once the combo box has closed its list: a message box
        // about a refused definition must not open inside its notification.
        const auto picked = [this, list] {
          const LRESULT index = SendMessageW(list, CB_GETCURSEL, 0, 0);
          if (index != CB_ERR) PostMessageW(hwnd_, kMeterPicked, static_cast<WPARAM>(index), 0);
        };
        switch (HIWORD(wparam)) {
          case CBN_DROPDOWN:
            form_->ComboBox1DropDown();
            break;
          case CBN_SELENDOK:  // taken from the open list: a click, or Enter
            picked();
            break;
          case CBN_SELCHANGE:
            // The arrow keys in the open list only move over the entries
            // (a broken one is not said on the way); in the closed box
            // each step is a choice.
            if (SendMessageW(list, CB_GETDROPPEDSTATE, 0, 0) == FALSE) picked();
            break;
          case CBN_SELENDCANCEL:  // the list closed without a choice: the one chosen again
            SendMessageW(list, CB_SETCURSEL, form_->Meters().chosen, 0);
            break;
          default:
            break;
        }
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && form_ != nullptr) {
        const HWND from = reinterpret_cast<HWND>(lparam);
        if (from == controls_.at(FormControl::Button1)) form_->Button1Click();
        if (from == controls_.at(FormControl::Button2)) form_->Button2Click();
        if (from == controls_.at(FormControl::Button3)) form_->Button3Click();
        if (from == controls_.at(FormControl::Button4)) form_->Button4Click();
      }
      return 0;
    case kMeterPicked:
      if (form_ != nullptr) form_->ComboBox1Change(static_cast<size_t>(wparam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_QUERYENDSESSION:
      return OnQueryEndSession();
    case WM_ENDSESSION:
      OnEndSession(wparam != FALSE);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kTimerId);
      hwnd_ = nullptr;  // later messages of this window go to DefWindowProc
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace quelbrix
