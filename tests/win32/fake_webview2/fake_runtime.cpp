// A WebView2 runtime of the tests' own, built as WebView2Loader.dll: the loader's two entry points
// and the COM objects behind them that the binding uses (environment, controller, web view,
// settings, event arguments, download operations). It records every call, answers asynchronously
// where the engine does (through a message window of the calling thread, so the program's message
// loop delivers them), and plays a page: document-start scripts, navigations asked of the host,
// the start of each new document, messages both ways, downloads. Everything else of the SDK's
// interfaces answers E_NOTIMPL and is recorded as unimplemented.
//
// For a program in another process (the installed program of the install tests), the page is
// driven through the message window: WM_COPYDATA of kind kRemotePostKind posts its UTF-8 text
// from the first page, with every "__KEY__" replaced by the invoke key (answered 1, or 0 while no
// document has started); and with PALOMIRE_FAKE_PAGE_RECORD set, every message the program posts
// to a page is appended to that file as one line.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "fake_page.hpp"
#include "shell/win32/webview2_sdk.hpp"
#include "webview2_stubs.hpp"

using palomire::fake_webview2::DownloadOutcome;
using palomire::fake_webview2::FakePage;
using palomire::fake_webview2::FrameFindings;
using palomire::fake_webview2::LiveObjects;
using palomire::webview2::ComRef;
using palomire::webview2::give_text;

namespace {

// Converts in two passes: the first call, with no buffer, answers how many bytes are needed, and
// the second fills a string of that size. L"é", one UTF-16 unit, becomes two bytes. The length is
// passed in, so no terminator is counted and a NUL inside the text survives.
std::string utf8(const std::wstring& wide) {
  // WideCharToMultiByte refuses a length of 0, so empty text is answered before it is asked.
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// The way back from utf8(), with the same two passes. Without MB_ERR_INVALID_CHARS the conversion
// does not stop at bytes that are not valid UTF-8, but puts a replacement character in their
// place.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// One list for the whole runtime, made at first use so that no order of static initialisation
// matters. It has no lock: the interface calls and the page's methods are expected on one thread.
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}
void record(const char* call) { calls().emplace_back(call); }

// "scheme://host[:port]" of an absolute URL, as a page's location.origin reads.
std::string origin_of(const std::string& url) {
  const auto scheme = url.find("://");
  // "about:blank" has no "://", so its origin reads "null", and a script guarded for a real origin
  // does not run its body there.
  if (scheme == std::string::npos) return "null";
  const auto end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// The test runtime runs no script engine: it plays what a document-start script does in a frame
// from what the script is. A script that begins with the top-frame test of the shell
// (`if (window.top === window && window.location.origin === "…") {`) runs its body only in the top
// frame of that origin; any other script runs in every frame. A script that ran gives the frame
// the key it holds (`const KEY = "…"`) and the transport when it uses `chrome.webview`.
void run_in_frame(const std::string& script, bool top, const std::string& origin,
                  FrameFindings& found) {
  // The guard stops right before the origin, which the script holds as a JSON string literal. The
  // comparison is by exact text, so another spacing or wording of the test in the shell's script
  // makes it count as unguarded, and it would then run in every frame.
  constexpr std::string_view kGuard = "if (window.top === window && window.location.origin === ";
  if (script.starts_with(kGuard)) {
    const auto end = script.find(") {\n", kGuard.size());
    if (end == std::string::npos) return;  // not a script the engine would run
    // Parsing the literal also undoes its escapes. Exceptions are off: text that is not JSON gives
    // a discarded value, which the is_string test below turns away.
    const auto wanted =
        nlohmann::json::parse(script.substr(kGuard.size(), end - kGuard.size()), nullptr, false);
    // All three must hold for the body to run: a readable origin, the top frame, and the same
    // origin. A script turned away here leaves `found` as it was, so it is not counted in
    // scripts_run either.
    if (!wanted.is_string() || !top || wanted.get<std::string>() != origin) return;
  }
  ++found.scripts_run;
  // The key is taken up to the next quote, with no unescaping, so it has to be plain text. When
  // several scripts carry one, the last that ran decides, as each overwrites invoke_key.
  constexpr std::string_view kMarker = "const KEY = \"";
  if (const auto at = script.find(kMarker); at != std::string::npos) {
    const auto start = at + kMarker.size();
    const auto end = script.find('"', start);
    if (end != std::string::npos) found.invoke_key = script.substr(start, end - start);
  }
  if (script.find("chrome.webview") != std::string::npos) found.transport = true;
}

// The common end of the string getters. A null `out` is refused before give_text runs, so no text
// is made that nobody could take over.
HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = give_text(text);
  return S_OK;
}

// ---- asynchronous answers ----------------------------------------------------------------------

constexpr UINT kTaskMessage = WM_APP + 0x57;
// Work waiting for the message loop, oldest first. The posted messages carry nothing themselves:
// each one stands for one entry here, and so tasks run in the order in which later() received
// them.
std::deque<std::function<void()>>& tasks() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

// Marks the WM_COPYDATA messages meant for remote_post; the sending program has to put the same
// value in dwData. Other kinds fall through to DefWindowProcW.
constexpr ULONG_PTR kRemotePostKind = 0x5057;
LRESULT remote_post(const COPYDATASTRUCT& data);

// Serves two senders: later() of this runtime, through kTaskMessage, and another process, through
// WM_COPYDATA. The latter is sent, not posted, so remote_post runs while the sender waits, and its
// result is what the sender's SendMessage returns.
LRESULT CALLBACK task_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA && lparam) {
    const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data.dwData == kRemotePostKind) return remote_post(data);
  }
  if (message != kTaskMessage) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  if (!tasks().empty()) {
    // The task leaves the queue before it runs. It may call later(), which changes the deque, or
    // run a message loop of its own, which would otherwise find the same task at the front and run
    // it a second time.
    auto task = std::move(tasks().front());
    tasks().pop_front();
    task();
  }
  return 0;
}

// Made once, by the first call, and owned by the thread that makes it: Windows delivers a window's
// messages only to its own thread, so this is the thread whose loop runs the tasks. As a child of
// HWND_MESSAGE the window is invisible and does not show up when top-level windows are enumerated.
HWND task_window_handle() {
  static HWND window = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &task_window;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"PalomireFakeWebView2";
    ::RegisterClassExW(&window_class);
    return ::CreateWindowExW(0, L"PalomireFakeWebView2", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
  }();
  return window;
}

// Runs `task` later from the message loop of the thread that asked, as the engine's handlers are.
void later(std::function<void()> task) {
  HWND window = task_window_handle();
  // Queued before the message is posted, so that the message finds its task. Nothing runs inside
  // this call: the caller gets back to its own code first, and a program that pumps no messages
  // gets no answer.
  tasks().push_back(std::move(task));
  ::PostMessageW(window, kTaskMessage, 0, 0);
}

// Appends one JSON text to the record file, if there is one. The variable is read at the first
// message and kept, so it has to be set before the program posts anything.
void record_received(const std::string& json) {
  static const std::wstring file = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"PALOMIRE_FAKE_PAGE_RECORD", path, MAX_PATH);
    // The call returns the length without the terminator on success, 0 when the variable is not
    // set, and the size it would need when the buffer is too small. Only the range between is a
    // path; otherwise the empty name switches recording off.
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
  }();
  if (file.empty()) return;
  // Opened to append and closed again for each message, so a reader in another process finds every
  // finished line without waiting for this program to end.
  std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::app);
  out << json << '\n';
}

// ---- COM plumbing ------------------------------------------------------------------------------

template <typename Stub>
class Fake : public Stub {
 public:
  // `interfaces` lists what QueryInterface admits to, apart from IUnknown. It may be shorter than
  // what the stub class could serve, which is how NewWindowArgs plays an older runtime.
  explicit Fake(std::vector<IID> interfaces) : m_interfaces(std::move(interfaces)) {}
  virtual ~Fake() = default;
  // One pointer answers for each listed interface, because the numbered interfaces of the SDK
  // derive from one another in a single line and share the start of their method table. The list
  // of a class must therefore stay within the chain its stub implements. An unknown IID leaves
  // null in `out` as well as failing.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    const bool known = IsEqualIID(riid, IID_IUnknown) ||
                       std::any_of(m_interfaces.begin(), m_interfaces.end(),
                                   [&](const IID& iid) { return IsEqualIID(riid, iid) != FALSE; });
    *out = known ? static_cast<Stub*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    // COM's rule: a pointer handed out carries a reference of its own, which the caller releases.
    this->AddRef();
    return S_OK;
  }
  // A plain count, not an interlocked one, so references have to be taken and released on the same
  // thread.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local since the object, and m_references with it, may be gone by
    // the time it is returned.
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> m_interfaces;
  // Starts at 1: whoever creates the object already holds a reference. make() lets a ComRef adopt
  // it; getters that return a `new` object hand it straight to the caller. Neither may add
  // another, or the object would never be freed.
  ULONG m_references = 1;
};

template <typename T, typename... Args>
ComRef<T> make(Args&&... args) {
  // `adopt` takes over the reference the object was born with, unlike `share`, which is used for
  // pointers that somebody else holds.
  return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// Handlers of one event, by token.
template <typename Handler>
class Handlers {
 public:
  // Drops the references to the host's handlers too, so that a closed view does not keep the
  // host's objects alive.
  void clear() { m_handlers.clear(); }
  std::size_t size() const { return m_handlers.size(); }

  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    // Tokens count up from 1 and are not used again after a removal, so a stale token cannot
    // remove somebody else's handler, and a token still at 0 matches none.
    token->value = ++m_next;
    m_handlers.emplace(token->value, ComRef<Handler>::share(handler));
    return S_OK;
  }
  // Removing an unknown or already removed token erases nothing and still succeeds.
  HRESULT remove(EventRegistrationToken token) {
    m_handlers.erase(token.value);
    return S_OK;
  }
  // A copy, since a handler may remove itself.
  std::vector<ComRef<Handler>> all() const {
    // The map is ordered by token, so handlers are called in the order they were added. Each copy
    // holds a reference: a handler that removes itself stays alive until its call returns, and one
    // removed by an earlier handler of the same event is still called this once.
    std::vector<ComRef<Handler>> out;
    for (const auto& [token, handler] : m_handlers) out.push_back(handler);
    return out;
  }

 private:
  std::map<std::int64_t, ComRef<Handler>> m_handlers;
  std::int64_t m_next = 0;
};

// ---- the objects -------------------------------------------------------------------------------

// This runtime's version, as GetAvailableCoreWebView2BrowserVersionString reports it. An
// environment asked for a newer TargetCompatibleBrowserVersion is refused, as the loader does.
constexpr const wchar_t* kRuntimeVersion = L"120.0.2210.91";

// Whether version `a` (dotted numbers) is older than `b`.
bool older(const std::wstring& a, const std::wstring& b) {
  // Compares part by part as numbers, not as text: "120.0.2210.91" is older than "120.0.2210.100"
  // because 91 < 100, although as text "9" sorts after "1".
  std::wistringstream left(a), right(b);
  for (;;) {
    std::wstring x, y;
    const bool more_left = static_cast<bool>(std::getline(left, x, L'.'));
    const bool more_right = static_cast<bool>(std::getline(right, y, L'.'));
    // Both texts ran out with no difference found: equal versions are not older. If only one has
    // ended, its missing parts count as 0, so "120" and "120.0" are equal.
    if (!more_left && !more_right) return false;
    const long long nx = more_left ? std::wcstoll(x.c_str(), nullptr, 10) : 0;
    const long long ny = more_right ? std::wcstoll(y.c_str(), nullptr, 10) : 0;
    if (nx != ny) return nx < ny;
  }
}

// Raised and lowered by the constructors and destructors of Environment and Controller. A count
// that stays above 0 after the program let go of its window means that a reference is still held
// somewhere.
struct LiveCounts {
  int environments = 0;
  int controllers = 0;
};
LiveCounts& live() {
  static LiveCounts counts;
  return counts;
}

// Holds one failure to come. CreateCoreWebView2Controller swaps it for S_OK when it answers, so
// each setting fails one creation.
HRESULT g_fail_controllers = S_OK;

// A call after Close (or after the browser process ended) fails, as the engine's do.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// What the host asked of the environment. Each view gets a copy, so a test can still read it from
// a page whose environment has been released.
struct EnvironmentRecord {
  std::wstring data_folder;
  std::wstring browser_arguments;
};

// The settings of one view. get_Settings hands out the same object each time, and the page reads
// these fields directly, so a change by the host takes effect here at once: the next message is
// already dropped or let through by the new value of `enabled`.
class Settings final : public Fake<StubICoreWebView2Settings3> {
 public:
  Settings()
      : Fake({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}) {}
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* value) override {
    record("ICoreWebView2Settings::get_IsWebMessageEnabled");
    if (!value) return E_POINTER;
    *value = enabled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) override {
    record("ICoreWebView2Settings::put_IsWebMessageEnabled");
    enabled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) override {
    record("ICoreWebView2Settings::put_IsStatusBarEnabled");
    status_bar = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) override {
    record("ICoreWebView2Settings::put_AreDevToolsEnabled");
    dev_tools = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
    record("ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled");
    accelerators = value;
    return S_OK;
  }
  // The engine's defaults.
  BOOL enabled = TRUE;
  BOOL status_bar = TRUE;
  BOOL dev_tools = TRUE;
  BOOL accelerators = TRUE;
};

// The question put to the host for one navigation. The same object goes to each handler in turn
// and `cancelled` is read after the last of them, so a later put_Cancel overrides an earlier one.
class NavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, bool readable, bool user)
      : Fake({IID_ICoreWebView2NavigationStartingEventArgs}),
        m_uri(std::move(uri)),
        m_readable(readable),
        m_user(user) {}
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    record("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    if (!value) return E_POINTER;
    *value = m_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    record("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    // Plays a failing getter: the out pointer is nulled and an error returned, so a host that
    // ignores the result finds no address rather than leftovers of its own variable.
    if (!m_readable) {
      if (uri) *uri = nullptr;
      return E_OUTOFMEMORY;
    }
    return give(m_uri, uri);
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    record("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    if (!cancel) return E_POINTER;
    *cancel = cancelled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    record("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancelled = cancel;
    return S_OK;
  }
  BOOL cancelled = FALSE;

 private:
  std::wstring m_uri;
  bool m_readable;
  BOOL m_user;
};

// Nothing of it is read by the binding; a read would show as unimplemented.
class ContentLoadingArgs final : public Fake<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs() : Fake({IID_ICoreWebView2ContentLoadingEventArgs}) {}
};

// Ends a navigation, well or badly. An error of 0 means success; for any other value get_IsSuccess
// is FALSE and the value itself is the status reported.
class CompletedArgs final : public Fake<StubICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit CompletedArgs(int error)
      : Fake({IID_ICoreWebView2NavigationCompletedEventArgs}), m_error(error) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    record("ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess");
    if (!value) return E_POINTER;
    *value = m_error == 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    record("ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus");
    if (!value) return E_POINTER;
    *value = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(m_error);
    return S_OK;
  }

 private:
  int m_error;
};

// Keeps the message as JSON and derives both readings from it. post("hi") is held as "hi" with its
// quotes: get_WebMessageAsJson returns it that way, TryGetWebMessageAsString returns the bare hi.
// For {"a":1} only the first succeeds.
class MessageArgs final : public Fake<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::string json)
      : Fake({IID_ICoreWebView2WebMessageReceivedEventArgs}),
        m_source(std::move(source)),
        m_json(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    record("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return give(m_source, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    record("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return give(wide(m_json), value);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    record("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (!value) return E_POINTER;
    // Parsed without exceptions, since none may leave a COM method. Malformed JSON gives a
    // discarded value, which is not a string and takes the same failing path as an object.
    const auto parsed = nlohmann::json::parse(m_json, nullptr, false);
    if (!parsed.is_string()) {
      *value = nullptr;
      return E_INVALIDARG;  // as the engine answers for a message that is not a string
    }
    return give(wide(parsed.get<std::string>()), value);
  }

 private:
  std::wstring m_source;
  std::string m_json;
};

// One download as the host sees it. It has no behaviour of its own: start_download moves it along
// through set(), and the host follows by its StateChanged handlers and the getters.
class Download final : public Fake<StubICoreWebView2DownloadOperation> {
 public:
  explicit Download(std::wstring uri)
      : Fake({IID_ICoreWebView2DownloadOperation}), m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    record("ICoreWebView2DownloadOperation::get_Uri");
    return give(m_uri, uri);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override {
    record("ICoreWebView2DownloadOperation::get_State");
    if (!value) return E_POINTER;
    *value = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override {
    record("ICoreWebView2DownloadOperation::get_CanResume");
    if (!value) return E_POINTER;
    *value = can_resume;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    record("ICoreWebView2DownloadOperation::add_StateChanged");
    return changed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    record("ICoreWebView2DownloadOperation::remove_StateChanged");
    return changed.remove(token);
  }
  void set(COREWEBVIEW2_DOWNLOAD_STATE next, bool resumable) {
    // State and resumability are stored before the handlers run, because a handler gets no event
    // arguments (null is passed) and reads both back through get_State and get_CanResume. A
    // handler may remove itself on a final state, as all() is a copy.
    state = next;
    can_resume = resumable;
    for (auto& handler : changed.all()) handler->Invoke(this, nullptr);
  }
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  BOOL can_resume = FALSE;
  Handlers<ICoreWebView2StateChangedEventHandler> changed;

 private:
  std::wstring m_uri;
};

// The engine proposes the file (ResultFilePath) it would save the download in; the host may
// choose another or cancel the download.
class DownloadArgs final : public Fake<StubICoreWebView2DownloadStartingEventArgs> {
 public:
  // Begins with the proposed path as the result, so a host that does nothing accepts the proposal.
  // start_download reads result_path and cancel once the last handler has returned.
  DownloadArgs(ComRef<Download> operation, std::wstring proposed)
      : Fake({IID_ICoreWebView2DownloadStartingEventArgs}),
        result_path(std::move(proposed)),
        m_operation(std::move(operation)) {}
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override {
    record("ICoreWebView2DownloadStartingEventArgs::get_ResultFilePath");
    return give(result_path, value);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    record("ICoreWebView2DownloadStartingEventArgs::put_ResultFilePath");
    if (!value) return E_INVALIDARG;
    result_path = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    record("ICoreWebView2DownloadStartingEventArgs::get_Cancel");
    if (!value) return E_POINTER;
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    record("ICoreWebView2DownloadStartingEventArgs::put_Cancel");
    cancel = value;
    return S_OK;
  }
  std::wstring result_path;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    record("ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation");
    if (!operation) return E_POINTER;
    // The caller gets a reference of its own, so it may keep the operation after these arguments
    // are gone, which it needs in order to follow a download that ends later.
    m_operation->AddRef();
    *operation = m_operation.get();
    return S_OK;
  }

 private:
  ComRef<Download> m_operation;
};

class FrameInfo final : public Fake<StubICoreWebView2FrameInfo> {
 public:
  explicit FrameInfo(std::wstring source)
      : Fake({IID_ICoreWebView2FrameInfo}), m_source(std::move(source)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    record("ICoreWebView2FrameInfo::get_Source");
    return give(m_source, value);
  }

 private:
  std::wstring m_source;
};

// One request for a new window. Which interfaces it admits to depends on the frame: with no frame
// address only the first version is listed, so asking for the third gives E_NOINTERFACE and the
// host has to manage without the source frame.
class NewWindowArgs final : public Fake<StubICoreWebView2NewWindowRequestedEventArgs3> {
 public:
  NewWindowArgs(std::wstring uri, bool user, std::wstring frame)
      : Fake(frame.empty() ? std::vector<IID>{IID_ICoreWebView2NewWindowRequestedEventArgs}
                           : std::vector<IID>{IID_ICoreWebView2NewWindowRequestedEventArgs,
                                              IID_ICoreWebView2NewWindowRequestedEventArgs2,
                                              IID_ICoreWebView2NewWindowRequestedEventArgs3}),
        m_uri(std::move(uri)),
        m_user(user),
        m_frame(std::move(frame)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    record("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return give(m_uri, value);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    record("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    record("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    if (!value) return E_POINTER;
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    record("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    if (!value) return E_POINTER;
    *value = m_user;
    return S_OK;
  }
  // Makes a new object at each call; its first reference goes to the caller, who has to release
  // it.
  HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** value) override {
    record("ICoreWebView2NewWindowRequestedEventArgs3::get_OriginalSourceFrameInfo");
    if (!value) return E_POINTER;
    *value = new FrameInfo(m_frame);
    return S_OK;
  }
  BOOL handled = FALSE;

 private:
  std::wstring m_uri;
  BOOL m_user;
  std::wstring m_frame;
};

// Lets a handler answer after it has returned. Only Complete runs the callback: a deferral
// released without it leaves the request unanswered.
class Deferral final : public Fake<StubICoreWebView2Deferral> {
 public:
  explicit Deferral(std::function<void()> done)
      : Fake({IID_ICoreWebView2Deferral}), m_done(std::move(done)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    record("ICoreWebView2Deferral::Complete");
    // The callback is taken out of the member before it is called, so a second Complete, even one
    // made from inside the callback, finds nothing to run and just returns S_OK.
    if (m_done) std::exchange(m_done, {})();
    return S_OK;
  }

 private:
  std::function<void()> m_done;
};

// One permission request and its answer. put_State only stores; when the stored state counts
// depends on `deferred`: right after the handlers, or at the deferral's Complete, which runs
// on_complete.
class PermissionArgs final : public Fake<StubICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(COREWEBVIEW2_PERMISSION_KIND kind, std::wstring uri)
      : Fake({IID_ICoreWebView2PermissionRequestedEventArgs}),
        m_kind(kind),
        m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    record("ICoreWebView2PermissionRequestedEventArgs::get_Uri");
    return give(m_uri, value);
  }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* value) override {
    record("ICoreWebView2PermissionRequestedEventArgs::get_PermissionKind");
    if (!value) return E_POINTER;
    *value = m_kind;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    record("ICoreWebView2PermissionRequestedEventArgs::get_IsUserInitiated");
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
    record("ICoreWebView2PermissionRequestedEventArgs::put_State");
    state = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** value) override {
    record("ICoreWebView2PermissionRequestedEventArgs::GetDeferral");
    if (!value) return E_POINTER;
    // Tells request_permission not to read the state when the handlers return. The callback moves
    // into the deferral, so from here on the answer is recorded by Complete.
    deferred = true;
    *value = new Deferral(std::move(on_complete));
    return S_OK;
  }
  COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
  bool deferred = false;
  std::function<void()> on_complete;

 private:
  COREWEBVIEW2_PERMISSION_KIND m_kind;
  std::wstring m_uri;
};

class ProcessFailedArgs final : public Fake<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Fake({IID_ICoreWebView2ProcessFailedEventArgs}), m_kind(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    record("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    if (!value) return E_POINTER;
    *value = m_kind;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// A key on its way to the host before the page gets it. The event kind is fixed to key down, so
// handlers are not tried with key up or system keys.
class KeyArgs final : public Fake<StubICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit KeyArgs(UINT key)
      : Fake({IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), m_key(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* value) override {
    record("ICoreWebView2AcceleratorKeyPressedEventArgs::get_KeyEventKind");
    if (!value) return E_POINTER;
    *value = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* value) override {
    record("ICoreWebView2AcceleratorKeyPressedEventArgs::get_VirtualKey");
    if (!value) return E_POINTER;
    *value = m_key;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    record("ICoreWebView2AcceleratorKeyPressedEventArgs::put_Handled");
    handled = value;
    return S_OK;
  }
  BOOL handled = FALSE;

 private:
  UINT m_key;
};

class MenuItem final : public Fake<StubICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring item_name)
      : Fake({IID_ICoreWebView2ContextMenuItem}), name(std::move(item_name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
    record("ICoreWebView2ContextMenuItem::get_Name");
    return give(name, value);
  }
  std::wstring name;
};

// The menu as a live list: what the host removes here is gone from the names open_context_menu
// returns.
class MenuItems final : public Fake<StubICoreWebView2ContextMenuItemCollection> {
 public:
  MenuItems() : Fake({IID_ICoreWebView2ContextMenuItemCollection}) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    record("ICoreWebView2ContextMenuItemCollection::get_Count");
    if (!value) return E_POINTER;
    *value = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ContextMenuItem** value) override {
    record("ICoreWebView2ContextMenuItemCollection::GetValueAtIndex");
    if (!value) return E_POINTER;
    if (index >= items.size()) return E_INVALIDARG;
    // Referenced for the caller, so an item the host holds outlives its removal from the list.
    items[index]->AddRef();
    *value = items[index].get();
    return S_OK;
  }
  // Later items move down by one: with three items, removing index 1 puts the former index 2 at 1.
  // A host that removes while walking has to go backwards or stay at the same index after a
  // removal.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    record("ICoreWebView2ContextMenuItemCollection::RemoveValueAtIndex");
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }
  std::vector<ComRef<MenuItem>> items;
};

// Shares the collection with open_context_menu instead of copying it; that is how the host's
// removals reach the test.
class MenuArgs final : public Fake<StubICoreWebView2ContextMenuRequestedEventArgs> {
 public:
  explicit MenuArgs(ComRef<MenuItems> items)
      : Fake({IID_ICoreWebView2ContextMenuRequestedEventArgs}), m_items(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** value) override {
    record("ICoreWebView2ContextMenuRequestedEventArgs::get_MenuItems");
    if (!value) return E_POINTER;
    m_items->AddRef();
    *value = m_items.get();
    return S_OK;
  }

 private:
  ComRef<MenuItems> m_items;
};

// WebView keeps a pointer to its environment, and Environment creates views. The methods of
// WebView that look into the environment are therefore defined below, after both classes are
// complete.
class Environment;

// A script as the engine holds it: it runs in documents only once its registration completed.
struct Script {
  // The UTF-8 text of the script, as run_in_frame examines it and document_scripts returns it,
  // whether ready or not.
  std::string text;
  bool ready = false;
};

// One view with two faces: the COM interfaces the program calls and the FakePage the tests drive.
// What the host asks for goes through later() and arrives from the message loop; what the page
// does reaches the host's handlers before the page's method returns. Its life is counted by COM
// alone, since FakePage's destructor is protected. Most state stays readable after close().
class WebView final : public Fake<StubICoreWebView2_11>, public FakePage {
 public:
  WebView(EnvironmentRecord environment, Environment* owner)
      : Fake({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
              IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
              IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11}),
        m_environment(std::move(environment)),
        m_owner(owner),
        m_settings(make<Settings>()) {}

  // After Close (or the browser's end): no handler is called any more, every call fails.
  void close() {
    // Set first, and checked again by tasks already queued, so a navigation or script registration
    // asked for before Close comes to nothing. Clearing the lists also releases the host's
    // handlers; messages received and the last address are left for the tests.
    m_closed = true;
    m_navigation.clear();
    m_content.clear();
    m_completed.clear();
    m_messages.clear();
    m_downloads.clear();
    m_new_windows.clear();
    m_permissions.clear();
    m_failures.clear();
    m_menus.clear();
  }
  bool closed() const { return m_closed; }
  Environment* owner() const { return m_owner; }

  // -- ICoreWebView2 --
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!check("ICoreWebView2::get_Settings")) return kClosed;
    if (!settings) return E_POINTER;
    m_settings->AddRef();
    *settings = m_settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    if (!check("ICoreWebView2::get_Source")) return kClosed;
    // m_url is empty until a document has started, so the view answers about:blank, the page a new
    // view shows.
    return give(m_documents ? wide(m_url) : L"about:blank", uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!check("ICoreWebView2::Navigate")) return kClosed;
    if (!uri) return E_INVALIDARG;
    // The engine starts the navigation later; the host hears of it then.
    AddRef();
    // The address is converted now, because the host's pointer need only last for this call. The
    // reference taken above is adopted by the task, so the view outlives its last outside
    // reference until the task has run; m_closed is tested then, as Close may have come in
    // between.
    later([self = ComRef<WebView>::adopt(this), url = utf8(uri)] {
      if (!self->m_closed) self->navigation(url);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    if (!check("ICoreWebView2::NavigateToString")) return kClosed;
    if (!html) return E_INVALIDARG;
    AddRef();
    later([self = ComRef<WebView>::adopt(this), html = utf8(html)] {
      // The HTML itself is kept as the page's text, and the address is about:blank, whose origin
      // is "null". Scripts guarded for the program's origin therefore skip this document, while
      // unguarded ones run in it.
      if (!self->m_closed) self->navigation("about:blank", true, html);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (!check("ICoreWebView2::Reload")) return kClosed;
    // Counts what the host asked for, even if no document is shown and the task below then does
    // nothing.
    ++m_reloads;
    AddRef();
    later([self = ComRef<WebView>::adopt(this)] {
      if (!self->m_closed && self->m_documents > 0) self->navigation(self->m_url);
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR parameters,
                             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    if (!check("ICoreWebView2::CallDevToolsProtocolMethod")) return kClosed;
    // Only the reload that bypasses the cache is known here.
    if (!method || std::wstring_view(method) != L"Page.reload" || !parameters) return E_INVALIDARG;
    // Counted with the ordinary reloads, so reloads() does not tell the two apart; the recorded
    // call does. The completion handler has no name here because it is not called.
    ++m_reloads;
    AddRef();
    later([self = ComRef<WebView>::adopt(this)] {
      if (!self->m_closed && self->m_documents > 0) self->navigation(self->m_url);
    });
    return S_OK;
  }
// Makes the add and remove pair of one event over its Handlers member, with the call recorded
// under the event's name. The recorded interface is fixed to ICoreWebView2, which is why the
// events of later interfaces (DownloadStarting, ContextMenuRequested) are written out by hand
// further down.
#define FAKE_EVENT(Name, Handler, member)                                                    \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* token) override { \
    if (!check("ICoreWebView2::add_" #Name)) return kClosed;                                 \
    return member.add(h, token);                                                             \
  }                                                                                          \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {           \
    if (!check("ICoreWebView2::remove_" #Name)) return kClosed;                              \
    return member.remove(token);                                                             \
  }
  FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, m_navigation)
  FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, m_content)
  FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, m_completed)
  FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, m_messages)
  FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, m_new_windows)
  FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, m_permissions)
  FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, m_failures)
#undef FAKE_EVENT
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    if (!check("ICoreWebView2::AddScriptToExecuteOnDocumentCreated")) return kClosed;
    if (!script) return E_INVALIDARG;
    // The task keeps an index, not a pointer, because m_scripts may move its elements as it grows.
    // Scripts are not removed from it, so the index stays right.
    const std::size_t index = m_scripts.size();
    m_scripts.push_back({utf8(script), false});
    // Identifiers count from 1: the first script is "script-1".
    const std::wstring id = L"script-" + std::to_wstring(index + 1);
    AddRef();
    ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done;
    if (handler)
      done =
          ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    // The registration completes after a navigation asked for at the same time has started: a
    // document started before the completion does not have the script.
    later([self = ComRef<WebView>::adopt(this), done, id, index] {
      // Queued in two steps to fall behind a navigation asked for right after. AddScript queues A,
      // Navigate queues N; A runs and queues B behind N; N starts its document without the script;
      // only then does B make it ready. A host that navigates before the completion handler is
      // called thus loads a page that lacks the script.
      later([self, done, id, index] {
        if (self->m_closed) return;
        self->m_scripts[index].ready = true;
        if (done) done->Invoke(S_OK, id.c_str());
      });
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!check("ICoreWebView2::PostWebMessageAsJson")) return kClosed;
    // Text that is not valid JSON is refused and leaves no trace in received(), so whatever a test
    // reads there can be parsed.
    if (!json || !nlohmann::json::accept(utf8(json))) return E_INVALIDARG;
    m_received.push_back(utf8(json));
    record_received(m_received.back());
    return S_OK;
  }
  // -- ICoreWebView2_4 --
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* token) override {
    if (!check("ICoreWebView2_4::add_DownloadStarting")) return kClosed;
    return m_downloads.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
    if (!check("ICoreWebView2_4::remove_DownloadStarting")) return kClosed;
    return m_downloads.remove(token);
  }

  // -- ICoreWebView2_11 --
  HRESULT STDMETHODCALLTYPE add_ContextMenuRequested(
      ICoreWebView2ContextMenuRequestedEventHandler* h, EventRegistrationToken* token) override {
    if (!check("ICoreWebView2_11::add_ContextMenuRequested")) return kClosed;
    return m_menus.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContextMenuRequested(EventRegistrationToken token) override {
    if (!check("ICoreWebView2_11::remove_ContextMenuRequested")) return kClosed;
    return m_menus.remove(token);
  }

  // -- the page --
  std::vector<std::string> open_context_menu(const std::vector<std::string>& names) override {
    // The test's side keeps its own reference to the list, so it can read what is left after the
    // arguments have been used up.
    auto items = make<MenuItems>();
    for (const auto& name : names) items->items.push_back(make<MenuItem>(wide(name)));
    auto args = make<MenuArgs>(items);
    for (auto& handler : m_menus.all()) handler->Invoke(this, args.get());
    std::vector<std::string> left;
    for (const auto& item : items->items) left.push_back(utf8(item->name));
    return left;
  }
  void post(const std::string& text) override { post_from(m_url, text); }
  void post_from(const std::string& source, const std::string& text) override {
    // dump() adds the quotes and escapes, so any valid UTF-8 text arrives as one JSON string: say
    // "hi" becomes "say \"hi\"". Bytes that are not UTF-8 would make it throw.
    deliver(source, nlohmann::json(text).dump());
  }
  // The text goes on unchecked; the caller has to give valid JSON.
  void post_object(const std::string& json) override { deliver(m_url, json); }
  // Unlike the host's Navigate this runs at once: when it returns, the handlers have been asked
  // and the new document, if there is one, has started.
  bool follow_link(const std::string& url) override { return navigation(url); }
  bool click_link(const std::string& url) override { return navigation(url, true, {}, true); }
  bool follow_unreadable_link() override {
    // The address only serves as url() if the navigation goes ahead; the host, asking for it, gets
    // the failure of get_Uri.
    return navigation("https://unreadable.example/", false);
  }
  // The page's own reload is not added to reloads(), which counts those the host asked for.
  bool reload() override { return m_documents > 0 && navigation(m_url); }
  void fail_loads(int error_status) override { m_fail_loads = error_status; }
  void download(const std::string& url, bool success) override {
    download_with(url, success ? DownloadOutcome::Completed : DownloadOutcome::Interrupted);
  }
  void download_with(const std::string& url, DownloadOutcome outcome) override {
    const auto slash = url.find_last_of('/');
    start_download(url, slash == std::string::npos ? url : url.substr(slash + 1), outcome, url);
  }
  void propose_downloads_in(const std::wstring& folder) override { m_download_folder = folder; }
  std::wstring download_file(const std::string& url, const std::string& name,
                             const std::string& content) override {
    return start_download(url, name, DownloadOutcome::Completed, content);
  }
  int download_handlers() const override {
    // Goes through each download started, cancelled and finished ones included, so a handler the
    // host forgot to remove stays visible here.
    int count = 0;
    for (const auto& operation : m_started_downloads)
      count += static_cast<int>(operation->changed.size());
    return count;
  }
  bool request_new_window(const std::string& url, bool user_initiated,
                          const std::string& frame_url) override {
    auto args = make<NewWindowArgs>(wide(url), user_initiated, wide(frame_url));
    for (auto& handler : m_new_windows.all()) handler->Invoke(this, args.get());
    if (!args->handled) ++m_runtime_windows;  // the engine's own pop-up window
    return args->handled != FALSE;
  }
  int runtime_windows() const override { return m_runtime_windows; }
  int request_permission(int kind, const std::string& url) override {
    auto args = make<PermissionArgs>(static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind), wide(url));
    // The id is the index in m_permission_states, and -1 marks the entry as unanswered before a
    // handler can ask for it. An unknown id makes permission_state throw, through at().
    const int id = static_cast<int>(m_permission_states.size());
    m_permission_states.push_back(-1);
    PermissionArgs* raw = args.get();
    // The callback is stored in the arguments themselves, so it holds a raw pointer: a counted one
    // would make them keep themselves alive. m_permission_args below keeps them for as long as the
    // view exists, so `raw` stays valid until a deferral completes.
    args->on_complete = [this, id, raw] { m_permission_states[id] = raw->state; };
    m_permission_args.push_back(args);
    for (auto& handler : m_permissions.all()) handler->Invoke(this, args.get());
    // Without a deferral the answer is what the handler set (the engine asks the user when it
    // stayed DEFAULT).
    if (!args->deferred) m_permission_states[id] = args->state;
    return id;
  }
  int permission_state(int id) const override { return m_permission_states.at(id); }
  void fail_process(int kind) override;
  // Tells the host of a failure and changes nothing else. It has to run before close(), which
  // empties the handler list.
  void raise_failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = make<ProcessFailedArgs>(kind);
    for (auto& handler : m_failures.all()) handler->Invoke(this, args.get());
  }
  bool press_key(unsigned virtual_key) override;
  void announce_new_runtime() override;
  std::string own_page() const override { return m_own_page; }
  std::string url() const override { return m_url; }
  int documents_started() const override { return m_documents; }
  std::vector<std::string> document_scripts() const override {
    std::vector<std::string> out;
    for (const auto& script : m_scripts) out.push_back(script.text);
    return out;
  }
  std::string invoke_key() const override {
    // While the program's own page is shown no key is reported, whatever the scripts left in
    // m_top.
    if (m_documents == 0 || !m_own_page.empty()) return {};
    return m_top.invoke_key;
  }
  FrameFindings load_child_frame(const std::string& url) const override {
    // Works on findings of its own and leaves m_top alone, so loading a frame does not disturb the
    // top document's key. The scripts run with `top` false: a guarded script counts for nothing
    // even if the frame has the right origin, and a key or transport found here comes from a
    // script without the guard.
    FrameFindings frame;
    for (const auto& script : m_scripts)
      if (script.ready) run_in_frame(script.text, false, origin_of(url), frame);
    return frame;
  }
  std::vector<std::string> received() const override { return m_received; }
  std::wstring data_folder() const override { return m_environment.data_folder; }
  std::wstring browser_arguments() const override { return m_environment.browser_arguments; }
  RECT bounds() const override { return m_bounds; }
  bool visible() const override { return m_visible; }
  bool web_messages_enabled() const override { return m_settings->enabled != FALSE; }
  bool status_bar_enabled() const override { return m_settings->status_bar != FALSE; }
  bool dev_tools_enabled() const override { return m_settings->dev_tools != FALSE; }
  bool browser_accelerator_keys_enabled() const override {
    return m_settings->accelerators != FALSE;
  }
  double zoom() const override { return m_zoom; }
  unsigned background() const override { return m_background; }
  int focus_moves() const override { return m_focus_moves; }
  int position_notifications() const override { return m_position_notifications; }
  int reloads() const override { return m_reloads; }

  // From here to the private part is state the Controller writes and the page's methods read. It
  // lives in the view so that tests can still read it once the controller is closed.
  RECT m_bounds{};
  bool m_visible = true;
  double m_zoom = 1.0;
  // 0xAARRGGBB: opaque white until the host sets a colour.
  unsigned m_background = 0xFFFFFFFF;
  int m_focus_moves = 0;
  int m_position_notifications = 0;
  // Points into the controller's own member and is not owned. Null before a controller is made and
  // after it is closed or lost, and press_key then reports the key as not handled.
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler>* m_keys = nullptr;
  ICoreWebView2Controller* m_controller = nullptr;

 private:
  // Each view method the host calls begins here. After Close the call is recorded twice, once
  // plainly and once as "after Close ICoreWebView2::…", so a test can look for late calls by that
  // prefix; the caller then answers kClosed.
  bool check(const char* call) {
    record(call);
    if (m_closed) calls().push_back(std::string("after Close ") + call);
    return !m_closed;
  }
  // A top-level navigation: the host may cancel it; otherwise a new document starts and the
  // document-start scripts whose registration completed run in it.
  bool navigation(const std::string& url, bool readable = true, const std::string& own = {},
                  bool user = false) {
    auto args = make<NavigationArgs>(wide(url), readable, user);
    for (auto& handler : m_navigation.all()) handler->Invoke(this, args.get());
    // A cancelled navigation leaves the old document with its address and key in place. The host
    // still hears NavigationCompleted, with the cancelled status.
    if (args->cancelled) {
      complete(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
      return false;
    }
    // Comes after the host had its say, so a failing load has been announced and let through
    // first. A page given as text is exempt: the host can still show one of its own while loads
    // fail.
    if (m_fail_loads != 0 && own.empty()) {
      complete(m_fail_loads);
      return false;
    }
    // Changed before ContentLoading is raised, so a handler of that event already finds the new
    // address in url(), while documents_started() still gives the old count.
    m_url = url;
    m_own_page = own;
    // The new document is committed: the host hears of it before the document-start scripts
    // run, so before anything the new document posts.
    auto loading = make<ContentLoadingArgs>();
    for (auto& handler : m_content.all()) handler->Invoke(this, loading.get());
    ++m_documents;
    // Starts from nothing, so a key or transport of the previous document cannot be taken for one
    // of this document. The ready scripts then run in the order added.
    m_top = FrameFindings{};
    for (const auto& script : m_scripts)
      if (script.ready) run_in_frame(script.text, true, origin_of(m_url), m_top);
    // Success is reported last, when the document has been counted and its scripts have run, so a
    // handler of NavigationCompleted may post to a page that is set up.
    complete(0);
    return true;
  }
  void complete(int error) {
    auto args = make<CompletedArgs>(error);
    for (auto& handler : m_completed.all()) handler->Invoke(this, args.get());
  }
  // The engine's part of a download: DownloadStarting, then (later) the file written, and the
  // changes of state. A download the host cancelled neither writes nor changes state.
  std::wstring start_download(const std::string& url, const std::string& name,
                              DownloadOutcome outcome, const std::string& content) {
    auto operation = make<Download>(wide(url));
    // Kept for the life of the view, so download_handlers can look at a download long after it
    // ended.
    m_started_downloads.push_back(operation);
    auto args = make<DownloadArgs>(operation, (download_folder() / wide(name)).wstring());
    for (auto& handler : m_downloads.all()) handler->Invoke(this, args.get());
    if (args->cancel) return {};
    // Copied out, because the arguments are gone when this method returns and the file is written
    // later.
    const std::wstring file = args->result_path;
    // Nothing is queued: the operation stays in its first state, IN_PROGRESS, and no StateChanged
    // is raised.
    if (outcome == DownloadOutcome::Pending) return file;
    // The task holds the operation and copies of the rest, not the view, so a download under way
    // runs to its end even if the window is closed meanwhile.
    later([operation, outcome, file, content] {
      const auto complete = [&] {
        // Saved first, reported second: when the host hears COMPLETED, the file is in place. A
        // file that cannot be written ends the download INTERRUPTED and not resumable, even if the
        // test asked for success.
        const bool saved = save_download(file, content);
        operation->set(
            saved ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
            false);
      };
      switch (outcome) {
        case DownloadOutcome::Completed:
          complete();
          break;
        case DownloadOutcome::Interrupted:
          operation->set(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, false);
          break;
        case DownloadOutcome::ResumedAndCompleted:
          // The host sees three changes: INTERRUPTED with can_resume set, then, in a later turn of
          // the message loop, IN_PROGRESS and the final state. A host that gives up at the first
          // interruption without asking get_CanResume is caught by this.
          operation->set(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, true);
          // Captures by value and repeats the saving instead of using `complete`, which refers to
          // locals of the outer task that no longer exist when this one runs.
          later([operation, file, content] {
            operation->set(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, false);
            operation->set(save_download(file, content) ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED
                                                        : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                           false);
          });
          break;
        // Not reached, since a pending download returned above; it is here so that the switch
        // names each outcome.
        case DownloadOutcome::Pending:
          break;
      }
    });
    return file;
  }

  // The engine writes into "<file>.crdownload" (replacing one that is there: the worst it may
  // do) and moves that over the file at the end, replacing the file the host chose.
  static bool save_download(const std::wstring& file, const std::string& content) {
    const std::wstring partial = file + L".crdownload";
    {
      // The inner block closes the file before the move below: Windows would refuse to rename a
      // file that this stream still holds open.
      std::ofstream out(std::filesystem::path(partial), std::ios::binary | std::ios::trunc);
      out << content;
      // Written data may sit in the stream's buffer, so a full disk or a file that could not be
      // opened is only certain to show after the flush. On failure the chosen file has not been
      // touched.
      if (!out.flush()) return false;
    }
    // Both names are in the same folder, so this is a rename: the chosen file holds either its old
    // content or all of the new, not a part of it.
    return ::MoveFileExW(partial.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  }

  // The engine proposes the user's Downloads folder; the test runtime one of its own, so that
  // no test writes where the user's files are.
  std::filesystem::path download_folder() const {
    // A folder the test proposed is used as it is and not created here.
    if (!m_download_folder.empty()) return m_download_folder;
    // MAX_PATH + 1 characters is the longest answer GetTempPathW gives, so the result fits.
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    std::filesystem::path folder =
        std::filesystem::path(std::wstring(temp, n)) / L"palomire-fake-downloads";
    // A failure is not reported here. It shows later, when the file cannot be written and the
    // download ends interrupted.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
  }

  void deliver(const std::string& source, const std::string& json) {
    // With web messages switched off, or after Close, the message is lost without a sign to the
    // page. Otherwise the handlers run before post() returns, so a test can look at their effects
    // right away.
    if (!m_settings->enabled || m_closed) return;
    auto args = make<MessageArgs>(wide(source), json);
    for (auto& handler : m_messages.all()) handler->Invoke(this, args.get());
  }

  EnvironmentRecord m_environment;
  // Not counted as a reference: whatever uses it needs the environment to be alive still.
  Environment* m_owner;
  ComRef<Settings> m_settings;
  Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation;
  Handlers<ICoreWebView2ContentLoadingEventHandler> m_content;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> m_completed;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
  Handlers<ICoreWebView2DownloadStartingEventHandler> m_downloads;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_windows;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> m_permissions;
  Handlers<ICoreWebView2ProcessFailedEventHandler> m_failures;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> m_menus;
  std::vector<Script> m_scripts;
  FrameFindings m_top;  // what the scripts gave the current top document
  std::vector<std::string> m_received;
  std::vector<ComRef<Download>> m_started_downloads;
  std::wstring m_download_folder;
  // Same order as m_permission_states: the request with id 2 is the third entry in both.
  std::vector<ComRef<PermissionArgs>> m_permission_args;
  std::vector<int> m_permission_states;
  std::string m_url;
  std::string m_own_page;
  // Counts documents that started, not navigations; cancelled and failed ones leave it alone. 0
  // means that there is nothing to reload and no key to report.
  int m_documents = 0;
  int m_fail_loads = 0;
  int m_runtime_windows = 0;
  int m_reloads = 0;
  bool m_closed = false;
};

// The open pages by parent window. The map holds a reference, so a page can be found and driven
// whether or not the program kept its view. A second controller made in the same window takes the
// first one's place here.
std::map<HWND, ComRef<WebView>>& pages() {
  static std::map<HWND, ComRef<WebView>> by_parent;
  return by_parent;
}

// Kept, so that a test may still read what a page of a closed window received.
std::vector<ComRef<WebView>>& closed_pages() {
  // Only grows. It keeps the views alive, so a FakePage pointer a test got earlier still works
  // after the window is closed.
  static std::vector<ComRef<WebView>> closed;
  return closed;
}

void retire(WebView* view) {
  for (auto at = pages().begin(); at != pages().end(); ++at) {
    if (at->second.get() == view) {
      // Moved to the closed list before it is erased here, so there is a reference at every moment
      // and `view` can still be used below the loop. The loop has to stop after the erase, which
      // invalidates `at`.
      closed_pages().push_back(at->second);
      pages().erase(at);
      break;
    }
  }
  view->close();
}

// What the host uses to place, show and close a view. It keeps little itself: most settings go
// straight into the WebView, where the tests read them. Close ends both; lose() is the way out
// when the browser process has ended.
class Controller final : public Fake<StubICoreWebView2Controller2> {
 public:
  Controller(HWND parent, ComRef<WebView> view)
      : Fake({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}),
        m_parent(parent),
        m_view(std::move(view)) {
    ++live().controllers;
    // The view gets pointers back to its controller so that press_key can reach the key handlers,
    // which belong to the controller's interface. Close takes them away again.
    m_view->m_keys = &m_keys;
    m_view->m_controller = this;
  }
  ~Controller() override { --live().controllers; }
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    if (!check("ICoreWebView2Controller::get_IsVisible")) return kClosed;
    if (!visible) return E_POINTER;
    *visible = m_view->m_visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (!check("ICoreWebView2Controller::put_IsVisible")) return kClosed;
    m_view->m_visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    if (!check("ICoreWebView2Controller::get_Bounds")) return kClosed;
    if (!bounds) return E_POINTER;
    *bounds = m_view->m_bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (!check("ICoreWebView2Controller::put_Bounds")) return kClosed;
    m_view->m_bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
    if (!check("ICoreWebView2Controller::get_ZoomFactor")) return kClosed;
    if (!value) return E_POINTER;
    *value = m_view->m_zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
    if (!check("ICoreWebView2Controller::put_ZoomFactor")) return kClosed;
    m_view->m_zoom = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    if (!check("ICoreWebView2Controller::MoveFocus")) return kClosed;
    ++m_view->m_focus_moves;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    if (!check("ICoreWebView2Controller::NotifyParentWindowPositionChanged")) return kClosed;
    ++m_view->m_position_notifications;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* token) override {
    if (!check("ICoreWebView2Controller::add_AcceleratorKeyPressed")) return kClosed;
    return m_keys.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    if (!check("ICoreWebView2Controller::remove_AcceleratorKeyPressed")) return kClosed;
    return m_keys.remove(token);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (!check("ICoreWebView2Controller2::put_DefaultBackgroundColor")) return kClosed;
    // Packs the channels into one number: A 255, R 16, G 32, B 48 gives 0xFF102030. They are
    // widened first, so that shifting A by 24 does not run into the sign bit of an int.
    m_view->m_background = (static_cast<unsigned>(color.A) << 24) |
                           (static_cast<unsigned>(color.R) << 16) |
                           (static_cast<unsigned>(color.G) << 8) | color.B;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    if (!check("ICoreWebView2Controller::Close")) return kClosed;
    // From here on each call on the controller fails, a second Close included. The view's pointers
    // back are cleared before the view is retired, so a page a test still holds does not reach for
    // this controller.
    m_closed = true;
    m_keys.clear();
    m_view->m_keys = nullptr;
    m_view->m_controller = nullptr;
    retire(m_view.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core) override {
    if (!check("ICoreWebView2Controller::get_CoreWebView2")) return kClosed;
    if (!core) return E_POINTER;
    m_view->AddRef();
    *core = m_view.get();
    return S_OK;
  }
  // The browser process ended: the controller is as good as closed.
  void lose() {
    // Marks the controller as closed but leaves the view to browser_ended, which moves it to the
    // closed pages itself and still has to raise the failure on it.
    m_closed = true;
    m_keys.clear();
    m_view->m_keys = nullptr;
  }
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> m_keys;

 private:
  // As in WebView, but Close is left out of the "after Close" entries. It still answers kClosed
  // when the controller is closed already.
  bool check(const char* call) {
    record(call);
    // Close after the browser's end is what the SDK asks for: not a fault of the binding.
    if (m_closed && std::string_view(call) != "ICoreWebView2Controller::Close")
      calls().push_back(std::string("after Close ") + call);
    return !m_closed;
  }
  HWND m_parent;
  ComRef<WebView> m_view;
  bool m_closed = false;
};

bool WebView::press_key(unsigned virtual_key) {
  // No controller, or one closed or lost: there is no host to take the key.
  if (!m_keys) return false;
  auto args = make<KeyArgs>(virtual_key);
  for (auto& handler : m_keys->all()) handler->Invoke(m_controller, args.get());
  return args->handled != FALSE;
}

// The root of the runtime's objects. It makes the controllers and views, carries the handlers for
// a newer runtime, and takes its views down with it when the browser process ends. Views know it
// by a plain pointer.
class Environment final : public Fake<StubICoreWebView2Environment> {
 public:
  explicit Environment(EnvironmentRecord record)
      : Fake({IID_ICoreWebView2Environment}), m_record(std::move(record)) {
    ++live().environments;
  }
  ~Environment() override { --live().environments; }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* h,
                                 EventRegistrationToken* token) override {
    record("ICoreWebView2Environment::add_NewBrowserVersionAvailable");
    return newer.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    record("ICoreWebView2Environment::remove_NewBrowserVersionAvailable");
    return newer.remove(token);
  }
  // Public because announce_new_runtime of a view raises this event for its environment.
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> newer;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record("ICoreWebView2Environment::CreateCoreWebView2Controller");
    // Wrong arguments are answered on the spot and the handler is not called; when S_OK is
    // returned the handler will hear the outcome later.
    if (!handler || !::IsWindow(parent)) return E_INVALIDARG;
    // After the browser process ended this environment makes no more views; the host has to create
    // a new one.
    if (m_gone) return kClosed;
    handler->AddRef();
    AddRef();
    later([self = ComRef<Environment>::adopt(this), parent,
           handler =
               ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(handler)] {
      // Looked at when the answer is due, not when the host asked, so a test may set the failure
      // in between. The exchange uses it up: the next creation succeeds unless it is set again.
      if (const HRESULT failure = std::exchange(g_fail_controllers, S_OK); FAILED(failure)) {
        handler->Invoke(failure, nullptr);
        return;
      }
      auto view = make<WebView>(self->m_record, self.get());
      // Registered before the handler is called, so the page can already be found while the host
      // sets up its view.
      pages()[parent] = view;
      auto controller = make<Controller>(parent, view);
      // The local reference ends with the task: a host that wants the controller has to take its
      // own inside the handler, otherwise it is destroyed here.
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  // The browser process ends: every view of it fails, then hears of it.
  void browser_ended() {
    // Set before anyone is told, so a host that reacts to the failure by asking this same
    // environment for a new controller is refused.
    m_gone = true;
    // Collected first, since the loop below takes entries out of pages() and the host's handlers
    // may add or remove some. The references keep each view alive through its own end.
    std::vector<ComRef<WebView>> views;
    for (const auto& [parent, view] : pages())
      if (view->owner() == this) views.push_back(view);
    for (auto& view : views) {
      for (auto& [parent, page] : pages()) {
        if (page.get() != view.get()) continue;
        pages().erase(parent);
        break;
      }
      closed_pages().push_back(view);
      // The order matters. The controller is lost first, so calls on it from the failure handler
      // already fail; the failure is raised next, while the handlers are still registered; close()
      // drops them last. The cast holds because only this runtime's Controller sets m_controller.
      if (view->m_controller) static_cast<Controller*>(view->m_controller)->lose();
      view->raise_failure(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
      view->close();
    }
  }

 private:
  EnvironmentRecord m_record;
  bool m_gone = false;
};

void WebView::announce_new_runtime() {
  // There are no event arguments: null is passed, and the sender is the environment. A view of a
  // window is just the way in; the handlers are those of the environment.
  for (auto& handler : m_owner->newer.all()) handler->Invoke(m_owner, nullptr);
}

void WebView::fail_process(int kind) {
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    // Goes through the environment, which raises the failure on each open view of it, this one
    // included.
    m_owner->browser_ended();
    return;
  }
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    // The page is gone: nothing of it runs until a new document.
    m_top = FrameFindings{};
  }
  raise_failure(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
}

// Lets a program in another process speak as the page. 1 means that the message was posted, not
// that the host accepted it; 0 means there is no page, no data, or no key yet, and the sender may
// try again.
LRESULT remote_post(const COPYDATASTRUCT& data) {
  if (pages().empty() || !data.lpData) return 0;
  // The first page is the one with the lowest window handle, not the oldest. With a single window
  // there is no difference.
  WebView& page = *pages().begin()->second.get();
  const std::string key = page.invoke_key();
  if (key.empty()) return 0;
  // Built from the byte count, so the sender need not end the text with a NUL; one that it counted
  // in would become part of the message.
  std::string text(static_cast<const char*>(data.lpData), data.cbData);
  // Replaces each occurrence, 7 being the length of the placeholder: with the key abc,
  // {"k":"__KEY__"} becomes {"k":"abc"}. The sender thus need not know the key, which is held only
  // inside this process.
  for (auto at = text.find("__KEY__"); at != std::string::npos; at = text.find("__KEY__", at))
    text.replace(at, 7, key);
  page.post(text);
  return 1;
}

}  // namespace

// Called by the stub methods that no class here overrides. It stands outside the unnamed namespace
// so that code compiled elsewhere can link to it.
void stub_called(const char* interface_name, const char* method) {
  calls().push_back(std::string("unimplemented ") + interface_name + "::" + method);
}

extern "C" {

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  record("GetAvailableCoreWebView2BrowserVersionString");
  // The same constant is measured against the host's target version below, so what is reported and
  // what is accepted agree.
  return give(kRuntimeVersion, version);
}

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions");
  if (!handler) return E_POINTER;
  EnvironmentRecord environment;
  // A null folder is kept as empty text; building a wstring from null would not be allowed.
  environment.data_folder = data_folder ? data_folder : L"";
  HRESULT outcome = S_OK;
  if (options) {
    LPWSTR arguments = nullptr;
    // The getter allocates the string for its caller, so it is copied and then freed with
    // CoTaskMemFree. A failing getter or a null string leaves the arguments empty.
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments) {
      environment.browser_arguments = arguments;
      ::CoTaskMemFree(arguments);
    }
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&target)) && target) {
      // A runtime older than the one the program was built for is not used.
      if (older(kRuntimeVersion, target)) outcome = HRESULT_FROM_WIN32(ERROR_PRODUCT_VERSION);
      ::CoTaskMemFree(target);
    }
  }
  handler->AddRef();
  // A refused version travels with the task: the function itself returns S_OK and the host learns
  // of the failure from its handler. The strings are copied, so nothing of the caller's arguments
  // is needed later, and the handler's reference taken above is released with the task.
  later([environment, outcome,
         handler =
             ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(handler)] {
    if (FAILED(outcome)) {
      handler->Invoke(outcome, nullptr);
      return;
    }
    auto created = make<Environment>(environment);
    // As with controllers, the host must take its own reference inside the handler to keep the
    // environment beyond it.
    handler->Invoke(S_OK, created.get());
  });
  return S_OK;
}

FakePage* palomire_fake_page(HWND parent) {
  auto at = pages().find(parent);
  // The pointer is not owned by the caller. The cast is needed because FakePage is the view's
  // second base and lies at another address than the COM part. A closed page is no longer found
  // here.
  return at == pages().end() ? nullptr : static_cast<FakePage*>(at->second.get());
}

// Returns a copy, which does not change as further calls are recorded. It is allocated in this DLL
// and freed by the test, so both have to be built with the same compiler settings and share one
// C++ runtime library.
std::vector<std::string> palomire_fake_runtime_calls() { return calls(); }

LiveObjects palomire_fake_live_objects() {
  return LiveObjects{live().environments, live().controllers};
}

// Takes effect at the next creation to be answered, which may be one already asked for; S_OK takes
// back a failure not used yet.
void palomire_fake_fail_controllers(HRESULT hr) { g_fail_controllers = hr; }

}  // extern "C"
