// Test tool: prints, as JSON, what another program's windows show: every
// visible top-level window whose title begins with "QUELBRIX", its class,
// title, style, window and client rectangles, and each child control's class,
// text, place in the client area and state. Runs in the same Wine prefix as
// the program under test, which is how the end-to-end test reads the window's
// Russian texts exactly instead of guessing them from pixels.
// With --query-end-session or --end-session it instead sends the main
// window what Windows sends at log-off (WM_QUERYENDSESSION, or
// WM_ENDSESSION with "ending") and prints {"result": N} once it has answered.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The system's logical pixels per inch: 96 at 100 %, 144 at 150 %.
int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::wstring Text(HWND hwnd) {
  // WM_GETTEXT crosses processes, GetWindowText does not for controls.
  wchar_t buffer[512] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                      2000, nullptr);
  return buffer;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  return name;
}

std::string Rect(const RECT& r) {
  char text[96];
  snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right - r.left,
           r.bottom - r.top);
  return text;
}

std::string out;
bool first_window = true;

BOOL CALLBACK Child(HWND child, LPARAM parent_value) {
  const HWND parent = reinterpret_cast<HWND>(parent_value);
  if (GetParent(child) != parent) return TRUE;
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  if (out.back() != '[') out += ", ";
  out += "{\"class\": " + Json(Utf8(ClassOf(child))) + ", \"text\": " + Json(Utf8(Text(child))) +
         ", \"rect\": " + Rect(r) + ", \"enabled\": " + (IsWindowEnabled(child) ? "true" : "false") +
         ", \"visible\": " + (IsWindowVisible(child) ? "true" : "false") + "}";
  return TRUE;
}

BOOL CALLBACK TopLevel(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  const std::wstring title = Text(hwnd);
  if (title.rfind(L"QUELBRIX", 0) != 0) return TRUE;
  RECT window{}, client{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  OffsetRect(&client, origin.x, origin.y);
  char style[64];
  snprintf(style, sizeof style, "%lu, \"exstyle\": %lu",
           static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_STYLE)),
           static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  out += first_window ? "" : ", ";
  first_window = false;
  out += "{\"class\": " + Json(Utf8(ClassOf(hwnd))) + ", \"title\": " + Json(Utf8(title)) +
         ", \"style\": " + style + ", \"window\": " + Rect(window) + ", \"client\": " +
         Rect(client) + ", \"screen\": [" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + ", " +
         std::to_string(GetSystemMetrics(SM_CYSCREEN)) + "], \"dpi\": " + std::to_string(ScreenDpi()) +
         ", \"controls\": [";
  EnumChildWindows(hwnd, Child, reinterpret_cast<LPARAM>(hwnd));
  out += "]}";
  return TRUE;
}

}  // namespace

// Log-off as Windows announces it to the main window (class TForm1).
int SendEndSession(bool query) {
  const HWND form = FindWindowW(L"TForm1", nullptr);
  if (form == nullptr) {
    fputs("{\"error\": \"no main window\"}\n", stdout);
    return 1;
  }
  DWORD_PTR result = 0;
  const LRESULT sent =
      SendMessageTimeoutW(form, query ? WM_QUERYENDSESSION : WM_ENDSESSION, query ? 0 : TRUE,
                          ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 60000, &result);
  printf("{\"result\": %lld, \"sent\": %s}\n", static_cast<long long>(result), sent ? "true" : "false");
  return sent ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--query-end-session") return SendEndSession(true);
  if (argc == 2 && std::string(argv[1]) == "--end-session") return SendEndSession(false);
  out = "[";
  EnumWindows(TopLevel, 0);
  out += "]\n";
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
