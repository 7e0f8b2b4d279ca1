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

#include "fake_page.hpp"
#include "shell/win32/webview2_sdk.hpp"
#include "webview2_stubs.hpp"

using palomire::fake_webview2::FakePage;
using palomire::webview2::ComRef;
using palomire::webview2::give_text;

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}
void record(const char* call) { calls().emplace_back(call); }

HRESULT give(const std::wstring& text, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = give_text(text);
  return S_OK;
}

// ---- asynchronous answers ----------------------------------------------------------------------

constexpr UINT kTaskMessage = WM_APP + 0x57;
std::deque<std::function<void()>>& tasks() {
  static std::deque<std::function<void()>> queue;
  return queue;
}

constexpr ULONG_PTR kRemotePostKind = 0x5057;
LRESULT remote_post(const COPYDATASTRUCT& data);

LRESULT CALLBACK task_window(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA && lparam) {
    const auto& data = *reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data.dwData == kRemotePostKind) return remote_post(data);
  }
  if (message != kTaskMessage) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  if (!tasks().empty()) {
    auto task = std::move(tasks().front());
    tasks().pop_front();
    task();
  }
  return 0;
}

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
  tasks().push_back(std::move(task));
  ::PostMessageW(window, kTaskMessage, 0, 0);
}

void record_received(const std::string& json) {
  static const std::wstring file = [] {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"PALOMIRE_FAKE_PAGE_RECORD", path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
  }();
  if (file.empty()) return;
  std::ofstream out(std::filesystem::path(file), std::ios::binary | std::ios::app);
  out << json << '\n';
}

// ---- COM plumbing ------------------------------------------------------------------------------

template <typename Stub>
class Fake : public Stub {
 public:
  explicit Fake(std::vector<IID> interfaces) : m_interfaces(std::move(interfaces)) {}
  virtual ~Fake() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    const bool known = IsEqualIID(riid, IID_IUnknown) ||
                       std::any_of(m_interfaces.begin(), m_interfaces.end(),
                                   [&](const IID& iid) { return IsEqualIID(riid, iid) != FALSE; });
    *out = known ? static_cast<Stub*>(this) : nullptr;
    if (!known) return E_NOINTERFACE;
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> m_interfaces;
  ULONG m_references = 1;
};

template <typename T, typename... Args>
ComRef<T> make(Args&&... args) {
  return ComRef<T>::adopt(new T(std::forward<Args>(args)...));
}

// Handlers of one event, by token.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++m_next;
    m_handlers.emplace(token->value, ComRef<Handler>::share(handler));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    m_handlers.erase(token.value);
    return S_OK;
  }
  // A copy, since a handler may remove itself.
  std::vector<ComRef<Handler>> all() const {
    std::vector<ComRef<Handler>> out;
    for (const auto& [token, handler] : m_handlers) out.push_back(handler);
    return out;
  }

 private:
  std::map<std::int64_t, ComRef<Handler>> m_handlers;
  std::int64_t m_next = 0;
};

// ---- the objects -------------------------------------------------------------------------------

struct EnvironmentRecord {
  std::wstring data_folder;
  std::wstring browser_arguments;
};

class Settings final : public Fake<StubICoreWebView2Settings> {
 public:
  Settings() : Fake({IID_ICoreWebView2Settings}) {}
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
  BOOL enabled = TRUE;
};

class NavigationArgs final : public Fake<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Fake({IID_ICoreWebView2NavigationStartingEventArgs}), m_uri(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    record("ICoreWebView2NavigationStartingEventArgs::get_Uri");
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
};

// Nothing of it is read by the binding; a read would show as unimplemented.
class ContentLoadingArgs final : public Fake<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs() : Fake({IID_ICoreWebView2ContentLoadingEventArgs}) {}
};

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
  HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    record("ICoreWebView2DownloadOperation::add_StateChanged");
    return changed.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override {
    record("ICoreWebView2DownloadOperation::remove_StateChanged");
    return changed.remove(token);
  }
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  Handlers<ICoreWebView2StateChangedEventHandler> changed;

 private:
  std::wstring m_uri;
};

class DownloadArgs final : public Fake<StubICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs(ComRef<Download> operation)
      : Fake({IID_ICoreWebView2DownloadStartingEventArgs}), m_operation(std::move(operation)) {}
  HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
    record("ICoreWebView2DownloadStartingEventArgs::get_DownloadOperation");
    if (!operation) return E_POINTER;
    m_operation->AddRef();
    *operation = m_operation.get();
    return S_OK;
  }

 private:
  ComRef<Download> m_operation;
};

class WebView final : public Fake<StubICoreWebView2_4>, public FakePage {
 public:
  explicit WebView(EnvironmentRecord environment)
      : Fake({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4}),
        m_environment(std::move(environment)),
        m_settings(make<Settings>()) {}

  // -- ICoreWebView2 --
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record("ICoreWebView2::get_Settings");
    if (!settings) return E_POINTER;
    m_settings->AddRef();
    *settings = m_settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    record("ICoreWebView2::get_Source");
    return give(m_documents ? wide(m_url) : L"about:blank", uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("ICoreWebView2::Navigate");
    if (!uri) return E_INVALIDARG;
    // The engine starts the navigation later; the host hears of it then.
    AddRef();
    later([self = ComRef<WebView>::adopt(this), url = utf8(uri)] { self->navigation(url); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record("ICoreWebView2::add_NavigationStarting");
    return m_navigation.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    record("ICoreWebView2::remove_NavigationStarting");
    return m_navigation.remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* token) override {
    record("ICoreWebView2::add_ContentLoading");
    return m_content.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    record("ICoreWebView2::remove_ContentLoading");
    return m_content.remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    record("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (!script) return E_INVALIDARG;
    m_scripts.push_back(utf8(script));
    const std::wstring id = L"script-" + std::to_wstring(m_scripts.size());
    if (handler) {
      handler->AddRef();
      later([handler =
                 ComRef<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::adopt(
                     handler),
             id] { handler->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    record("ICoreWebView2::PostWebMessageAsJson");
    if (!json || !nlohmann::json::accept(utf8(json))) return E_INVALIDARG;
    m_received.push_back(utf8(json));
    record_received(m_received.back());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    record("ICoreWebView2::add_WebMessageReceived");
    return m_messages.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    record("ICoreWebView2::remove_WebMessageReceived");
    return m_messages.remove(token);
  }
  // -- ICoreWebView2_4 --
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* h,
                                                 EventRegistrationToken* token) override {
    record("ICoreWebView2_4::add_DownloadStarting");
    return m_downloads.add(h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
    record("ICoreWebView2_4::remove_DownloadStarting");
    return m_downloads.remove(token);
  }

  // -- the page --
  void post(const std::string& text) override { post_from(m_url, text); }
  void post_from(const std::string& source, const std::string& text) override {
    deliver(source, nlohmann::json(text).dump());
  }
  void post_object(const std::string& json) override { deliver(m_url, json); }
  bool follow_link(const std::string& url) override { return navigation(url); }
  bool reload() override { return m_documents > 0 && navigation(m_url); }
  void download(const std::string& url, bool success) override {
    auto operation = make<Download>(wide(url));
    auto args = make<DownloadArgs>(operation);
    for (auto& handler : m_downloads.all()) handler->Invoke(this, args.get());
    later([operation, success] {
      operation->state =
          success ? COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED : COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
      for (auto& handler : operation->changed.all()) handler->Invoke(operation.get(), nullptr);
    });
  }
  std::string url() const override { return m_url; }
  int documents_started() const override { return m_documents; }
  std::vector<std::string> document_scripts() const override { return m_scripts; }
  std::string invoke_key() const override {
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
  std::vector<std::string> received() const override { return m_received; }
  std::wstring data_folder() const override { return m_environment.data_folder; }
  std::wstring browser_arguments() const override { return m_environment.browser_arguments; }
  RECT bounds() const override { return m_bounds; }
  bool visible() const override { return m_visible; }
  bool web_messages_enabled() const override { return m_settings->enabled != FALSE; }

  RECT m_bounds{};
  bool m_visible = true;

 private:
  // A top-level navigation: the host may cancel it; otherwise a new document starts.
  bool navigation(const std::string& url) {
    auto args = make<NavigationArgs>(wide(url));
    for (auto& handler : m_navigation.all()) handler->Invoke(this, args.get());
    if (args->cancelled) return false;
    m_url = url;
    // The new document is committed: the host hears of it before the document-start scripts
    // run, so before anything the new document posts.
    auto loading = make<ContentLoadingArgs>();
    for (auto& handler : m_content.all()) handler->Invoke(this, loading.get());
    ++m_documents;
    return true;
  }
  void deliver(const std::string& source, const std::string& json) {
    if (!m_settings->enabled) return;
    auto args = make<MessageArgs>(wide(source), json);
    for (auto& handler : m_messages.all()) handler->Invoke(this, args.get());
  }

  EnvironmentRecord m_environment;
  ComRef<Settings> m_settings;
  Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation;
  Handlers<ICoreWebView2ContentLoadingEventHandler> m_content;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_messages;
  Handlers<ICoreWebView2DownloadStartingEventHandler> m_downloads;
  std::vector<std::string> m_scripts;
  std::vector<std::string> m_received;
  std::string m_url;
  int m_documents = 0;
};

std::map<HWND, ComRef<WebView>>& pages() {
  static std::map<HWND, ComRef<WebView>> by_parent;
  return by_parent;
}

class Controller final : public Fake<StubICoreWebView2Controller> {
 public:
  Controller(HWND parent, ComRef<WebView> view)
      : Fake({IID_ICoreWebView2Controller}), m_parent(parent), m_view(std::move(view)) {}
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    record("ICoreWebView2Controller::get_IsVisible");
    if (!visible) return E_POINTER;
    *visible = m_view->m_visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record("ICoreWebView2Controller::put_IsVisible");
    m_view->m_visible = visible != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    record("ICoreWebView2Controller::get_Bounds");
    if (!bounds) return E_POINTER;
    *bounds = m_view->m_bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record("ICoreWebView2Controller::put_Bounds");
    m_view->m_bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("ICoreWebView2Controller::Close");
    auto at = pages().find(m_parent);
    if (at != pages().end() && at->second.get() == m_view.get()) pages().erase(at);
    // Kept, so that a test may still read what a page of a closed window received.
    static std::vector<ComRef<WebView>> closed;
    closed.push_back(m_view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** core) override {
    record("ICoreWebView2Controller::get_CoreWebView2");
    if (!core) return E_POINTER;
    m_view->AddRef();
    *core = m_view.get();
    return S_OK;
  }

 private:
  HWND m_parent;
  ComRef<WebView> m_view;
};

class Environment final : public Fake<StubICoreWebView2Environment> {
 public:
  explicit Environment(EnvironmentRecord record)
      : Fake({IID_ICoreWebView2Environment}), m_record(std::move(record)) {}
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    record("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (!handler || !::IsWindow(parent)) return E_INVALIDARG;
    handler->AddRef();
    later([parent, record = m_record,
           handler =
               ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::adopt(handler)] {
      auto view = make<WebView>(record);
      pages()[parent] = view;
      auto controller = make<Controller>(parent, view);
      handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }

 private:
  EnvironmentRecord m_record;
};

LRESULT remote_post(const COPYDATASTRUCT& data) {
  if (pages().empty() || !data.lpData) return 0;
  WebView& page = *pages().begin()->second.get();
  const std::string key = page.invoke_key();
  if (key.empty()) return 0;
  std::string text(static_cast<const char*>(data.lpData), data.cbData);
  for (auto at = text.find("__KEY__"); at != std::string::npos; at = text.find("__KEY__", at))
    text.replace(at, 7, key);
  page.post(text);
  return 1;
}

}  // namespace

void stub_called(const char* interface_name, const char* method) {
  calls().push_back(std::string("unimplemented ") + interface_name + "::" + method);
}

extern "C" {

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  record("GetAvailableCoreWebView2BrowserVersionString");
  return give(L"0.0.0.0 test runtime", version);
}

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateCoreWebView2EnvironmentWithOptions");
  if (!handler) return E_POINTER;
  EnvironmentRecord environment;
  environment.data_folder = data_folder ? data_folder : L"";
  if (options) {
    LPWSTR arguments = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&arguments)) && arguments) {
      environment.browser_arguments = arguments;
      ::CoTaskMemFree(arguments);
    }
  }
  handler->AddRef();
  later([environment,
         handler =
             ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::adopt(handler)] {
    auto created = make<Environment>(environment);
    handler->Invoke(S_OK, created.get());
  });
  return S_OK;
}

FakePage* palomire_fake_page(HWND parent) {
  auto at = pages().find(parent);
  return at == pages().end() ? nullptr : static_cast<FakePage*>(at->second.get());
}

std::vector<std::string> palomire_fake_runtime_calls() { return calls(); }

}  // extern "C"
