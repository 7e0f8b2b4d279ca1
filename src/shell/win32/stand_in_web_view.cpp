// The stand-in web view: a child window that paints what a page would be shown, and the scripted
// page behind it.
#include "shell/win32/stand_in_web_view.hpp"

#include "base/wide_text.hpp"

namespace palomire {
namespace {

// Draws a plain text window where a web page would be and lets callers act as the page through the
// page_ methods. A navigation from either side asks the host first; an accepted one reaches
// start_document, which records the address, counts the document and then tells the host. Scripts
// and posted messages are stored, not run: paint shows how many there are, and page_invoke_key
// searches the scripts. Window messages find their object through a pointer in the window's user
// data, so it is set before the window procedure is swapped in and cleared before the window is
// destroyed.
constexpr wchar_t kClassName[] = L"PalomireStandInWebView";

void register_class() {
  // The initialiser of a local static runs once, so a second view does not register the class
  // again, which would fail.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    // Messages sent during CreateWindowExW get default handling; the constructor installs
    // window_procedure once the object can be found from the window.
    window_class.lpfnWndProc = &DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour given as a class brush must be its index plus one, since zero would mean no
    // background brush.
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kClassName;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

StandInWebView::StandInWebView(HWND parent, WebViewEnvironment environment, WebViewHost& host)
    : m_environment(std::move(environment)), m_host(host) {
  register_class();
  RECT client{};
  ::GetClientRect(parent, &client);
  m_hwnd = ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0,
                             client.right - client.left, client.bottom - client.top, parent,
                             nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (m_hwnd) {
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::SetWindowLongPtrW(m_hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&window_procedure));
  }
}

StandInWebView::~StandInWebView() {
  // A parent destroys its child windows along with itself, so the handle may be dead by now. With
  // the user data cleared, messages sent during DestroyWindow go to DefWindowProcW instead of this
  // object.
  if (m_hwnd && ::IsWindow(m_hwnd)) {
    ::SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(m_hwnd);
  }
}

LRESULT CALLBACK StandInWebView::window_procedure(HWND hwnd, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  auto* self = reinterpret_cast<StandInWebView*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self && message == WM_PAINT) {
    self->paint();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void StandInWebView::paint() {
  PAINTSTRUCT paint_info{};
  // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
  HDC dc = ::BeginPaint(m_hwnd, &paint_info);
  RECT area{};
  ::GetClientRect(m_hwnd, &area);
  ::InflateRect(&area, -16, -16);
  const std::wstring text =
      L"Palomire\n\nThis build has no web engine; a stand-in shows the page address.\n\n" +
      widen(m_url) + L"\n\ndocument " + std::to_wstring(m_documents) + L", " +
      std::to_wstring(m_scripts.size()) + L" document-start scripts, " +
      std::to_wstring(m_received.size()) + L" messages received";
  ::SetBkMode(dc, TRANSPARENT);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_LEFT | DT_WORDBREAK);
  ::EndPaint(m_hwnd, &paint_info);
}

void StandInWebView::add_script_at_document_start(const std::string& script) {
  m_scripts.push_back(script);
}

// The address and count change before the host is told, so a host that calls current_url from
// document_started gets the new address.
void StandInWebView::start_document(const std::string& url) {
  m_url = url;
  ++m_documents;
  m_host.document_started();
  if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, TRUE);
}

// A refusal by the host still returns ok and leaves the address and count as they were;
// page_navigate reports the same refusal as false.
Result<void> StandInWebView::navigate(const std::string& url) {
  // A navigation the program asks for passes the same decision as one the page starts.
  if (!m_host.navigation_starting(url)) return ok();
  start_document(url);
  return ok();
}

Result<void> StandInWebView::post_message_json(const std::string& json) {
  // Parsing comes first, so text that is not JSON leaves m_received unchanged.
  auto parsed = parse_json(json);
  if (!parsed) return fail("the message to the page is not JSON");
  m_received.push_back(std::move(*parsed));
  if (m_hwnd) ::InvalidateRect(m_hwnd, nullptr, TRUE);
  return ok();
}

void StandInWebView::set_bounds(const RECT& bounds) {
  if (m_hwnd) {
    ::MoveWindow(m_hwnd, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, TRUE);
  }
}

void StandInWebView::set_visible(bool visible) {
  if (m_hwnd) ::ShowWindow(m_hwnd, visible ? SW_SHOW : SW_HIDE);
}

void StandInWebView::page_post(const std::string& text) {
  m_host.web_message_received(m_url, text);
}

bool StandInWebView::page_navigate(const std::string& url) {
  if (!m_host.navigation_starting(url)) return false;
  start_document(url);
  return true;
}

void StandInWebView::page_download(const std::string& url, bool success) {
  m_host.download_finished(url, success);
}

// The first script with both the marker and a closing quote decides. For a script starting with
// const KEY = "abc" the marker is found at 0 and is 13 characters long, so start is 13, end is 16
// and the result is abc.
std::string StandInWebView::page_invoke_key() const {
  if (m_documents == 0) return {};
  constexpr std::string_view kMarker = "const KEY = \"";
  for (const auto& script : m_scripts) {
    const auto at = script.find(kMarker);
    if (at == std::string::npos) continue;
    const auto start = at + kMarker.size();
    const auto end = script.find('"', start);
    if (end != std::string::npos) return script.substr(start, end - start);
  }
  return {};
}

Result<std::unique_ptr<WebView>> create_web_view(HWND parent, const WebViewEnvironment& environment,
                                                 WebViewHost& host) {
  auto view = std::make_unique<StandInWebView>(parent, environment, host);
  // The constructor has no return value to report an error with, so a null handle is the sign that
  // the window was not created.
  if (!view->hwnd()) {
    return fail("cannot create the web view window (error " + std::to_string(::GetLastError()) +
                ")");
  }
  return std::unique_ptr<WebView>(std::move(view));
}

}  // namespace palomire
