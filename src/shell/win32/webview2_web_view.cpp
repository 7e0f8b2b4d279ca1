// The web view on WebView2 (docs/windows-webview.md): the SDK's loader DLL, loaded at run time
// from the program's own folder, makes one environment per data folder; each window gets a
// controller of it. Creation is asynchronous: the calls made before the controller exists are
// queued and replayed in order once it does, navigations only once every document-start script
// is registered. When the engine's browser process ends, every view of it is made anew.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/file_names.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/wide_text.hpp"
#include "shell/win32/web_view.hpp"
#include "shell/win32/webview2_sdk.hpp"

namespace palomire {
namespace {

using webview2::ComObject;
using webview2::ComRef;
using webview2::make_handler;
using webview2::take_text;

// Puts a WebView2 browser view into a parent window. create_web_view checks that a runtime is
// present, obtains the environment for the data folder and returns a WebView2View without waiting
// for the engine. When the controller arrives, controller_created subscribes to the engine's
// events, applies the remembered bounds and visibility, and only then runs the waiting calls.
// ViewState joins the two halves: the view owns it, the handlers reach it weakly, and its core
// pointer decides whether a call runs or waits. If creation fails, the failed flag makes navigate
// and post_message_json return errors and other calls have no effect on an engine.
constexpr std::string_view kLog = "palomire::shell::win32";
constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";
// The oldest runtime that has every interface used here (ICoreWebView2_4 for downloads).
constexpr wchar_t kTargetRuntime[] = L"92.0.902.49";

std::string hresult_text(HRESULT hr) {
  // The text needs 11 characters with its terminator: 0x, eight digits and the null. E_FAIL, for
  // example, gives 0x80004005.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// ---- the loader -------------------------------------------------------------------------------

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using RuntimeVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct Loader {
  CreateEnvironmentFn create_environment = nullptr;
  RuntimeVersionFn runtime_version = nullptr;
};

// The loader beside the executable, by its full path: never one found on the search path.
// Loaded once and kept, since the runtime's threads may run code of it until the process ends.
Result<Loader> load_loader() {
  // The outcome is kept either way: after a failed load, later calls return the same error without
  // trying again.
  static const Result<Loader> loaded = []() -> Result<Loader> {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    // GetModuleFileNameW returns the buffer size when it had to cut the path short, so a length
    // that fills the buffer is refused rather than used as a wrong path.
    if (length == 0 || length >= std::size(path)) return fail("the program's file name is unknown");
    std::wstring file(path, length);
    // Keeps everything up to and including the last backslash: C:\App\palomire.exe becomes
    // C:\App\, ready for the DLL's name.
    file.erase(file.find_last_of(L'\\') + 1);
    file += kLoaderName;
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
      return fail("WebView2Loader.dll, which belongs beside the program, cannot be loaded (error " +
                  std::to_string(::GetLastError()) + "); installing Palomire again restores it");
    }
    Loader loader;
    // GetProcAddress returns a generic function pointer; the types it is cast to must match the
    // DLL's real signatures, as the compiler cannot check them.
    loader.create_environment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.runtime_version = reinterpret_cast<RuntimeVersionFn>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.runtime_version)
      return fail("WebView2Loader.dll beside the program is not the WebView2 loader");
    return loader;
  }();
  return loaded;
}

// ---- the environment options ----------------------------------------------------------------

// What the SDK's own helper class (a WRL class, MSVC only) would hold.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring arguments)
      : ComObject(IID_ICoreWebView2EnvironmentOptions), m_arguments(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return give(m_arguments, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null clears the text; a std::wstring must not be assigned from a null pointer.
    m_arguments = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(m_language, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    m_language = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(m_target, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    m_target = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = m_single_sign_on;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) override {
    m_single_sign_on = value;
    return S_OK;
  }

 private:
  // Each getter hands out a fresh copy, which its caller frees with CoTaskMemFree. An empty text
  // is returned as an allocated empty string, so a null *out means only that the allocation
  // failed.
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = webview2::give_text(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  std::wstring m_arguments;
  std::wstring m_language;
  std::wstring m_target = kTargetRuntime;
  BOOL m_single_sign_on = FALSE;
};

// ---- one environment per data folder --------------------------------------------------------

// Every window with the same data folder shares one environment, so that they share cookies and
// storage; it is released with the last of them. One whose browser process ended is forgotten,
// so that the next view of the folder makes a new one.
class SharedEnvironment {
 public:
  using Ready = std::function<void(HRESULT, ICoreWebView2Environment*)>;

  static Result<std::shared_ptr<SharedEnvironment>> get(const Loader& loader,
                                                        const WebViewEnvironment& settings) {
    const std::wstring folder = settings.data_folder.wstring();
    if (auto existing = registry()[folder].lock()) return existing;

    std::wstring arguments;
    for (const auto& argument : settings.browser_args) {
      if (!arguments.empty()) arguments += L' ';
      arguments += widen(argument);
    }
    auto shared = std::shared_ptr<SharedEnvironment>(new SharedEnvironment(folder));
    auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(std::move(arguments)));
    std::weak_ptr<SharedEnvironment> weak = shared;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (auto self = weak.lock()) self->completed(result, environment);
          return S_OK;
        });
    const HRESULT hr = loader.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                 options.get(), handler.get());
    if (FAILED(hr))
      return fail("the WebView2 runtime cannot be started (" + hresult_text(hr) + ")");
    registry()[folder] = shared;
    return shared;
  }

  // Calls `ready` once the environment exists (at once when it does already).
  void when_ready(Ready ready) {
    // Here `ready` runs before when_ready returns, so a caller must have set up everything its
    // callback uses beforehand.
    if (m_done) {
      ready(m_result, m_environment.get());
      return;
    }
    m_waiting.push_back(std::move(ready));
  }

  // Its browser process ended: no new view is made of it.
  void forget() {
    auto& environments = registry();
    auto at = environments.find(m_folder);
    if (at != environments.end() && at->second.lock().get() == this) environments.erase(at);
  }

 private:
  explicit SharedEnvironment(std::wstring folder) : m_folder(std::move(folder)) {}

 public:
  ~SharedEnvironment() {
    if (m_environment && m_newer_token.value != 0)
      m_environment->remove_NewBrowserVersionAvailable(m_newer_token);
  }

 private:
  static std::map<std::wstring, std::weak_ptr<SharedEnvironment>>& registry() {
    static std::map<std::wstring, std::weak_ptr<SharedEnvironment>> environments;
    return environments;
  }
  void completed(HRESULT result, ICoreWebView2Environment* environment) {
    m_done = true;
    m_result = FAILED(result) || !environment ? (FAILED(result) ? result : E_FAIL) : S_OK;
    m_environment = ComRef<ICoreWebView2Environment>::share(environment);
    if (m_environment) {
      // The runtime updated itself while the program runs (for weeks, often): the new version
      // is used by the next environment, at the next start or after the browser process ended.
      auto newer = make_handler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
          IID_ICoreWebView2NewBrowserVersionAvailableEventHandler,
          [](ICoreWebView2Environment*, IUnknown*) -> HRESULT {
            log_info(kLog,
                     "a newer WebView2 runtime is installed; the program uses it from its "
                     "next start");
            return S_OK;
          });
      if (FAILED(m_environment->add_NewBrowserVersionAvailable(newer.get(), &m_newer_token)))
        m_newer_token = {};
    }
    for (auto& ready : std::exchange(m_waiting, {})) ready(m_result, m_environment.get());
  }

  std::wstring m_folder;
  bool m_done = false;
  HRESULT m_result = E_PENDING;
  ComRef<ICoreWebView2Environment> m_environment;
  EventRegistrationToken m_newer_token{};
  std::vector<Ready> m_waiting;
};

// ---- the view ---------------------------------------------------------------------------------

// A call waiting for the engine: a script registration, or anything else (which also waits for
// the registrations before it to complete, so that the first document has every script).
struct QueuedCall {
  bool script = false;
  std::function<void()> call;
};

// What the handlers reach; they hold it weakly, since the runtime may call them after the window
// is gone.
struct ViewState {
  WebViewHost* host = nullptr;
  HWND parent = nullptr;
  Loader loader;
  WebViewEnvironment settings;
  std::shared_ptr<SharedEnvironment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> core;
  // Undo the event subscriptions of the current core and controller.
  std::vector<std::function<void()>> unsubscribe;
  bool failed = false;
  // Every document-start script, to register again on a new core.
  std::vector<std::wstring> scripts;
  int scripts_pending = 0;  // registrations not yet completed
  std::deque<QueuedCall> queued;
  // The last navigation asked for, shown as the URL until the engine has one.
  std::string pending_url;
  // The next navigation is the view's own page (no navigation rule for it).
  bool own_page_due = false;
  RECT bounds{};
  bool visible = true;
  double zoom = 1.0;
  std::optional<COREWEBVIEW2_COLOR> background;
  // Downloads under way, each until its end is reported.
  std::vector<std::pair<ComRef<ICoreWebView2DownloadOperation>, EventRegistrationToken>> downloads;
  // Permission requests waiting for the host's answer, with their deferrals.
  struct PendingPermission {
    ComRef<ICoreWebView2PermissionRequestedEventArgs> args;
    ComRef<ICoreWebView2Deferral> deferral;
  };
  std::map<std::uint64_t, PendingPermission> permissions;
  std::uint64_t next_permission = 1;
};

void make_controller(const std::shared_ptr<ViewState>& state);
void drop_engine(ViewState& state, bool engine_alive);

// Runs the queue from its front: script registrations at once, anything else once none is
// pending.
void flush(ViewState& state) {
  while (!state.queued.empty() && state.core && !state.failed) {
    if (!state.queued.front().script && state.scripts_pending > 0) return;
    auto call = std::move(state.queued.front().call);
    state.queued.pop_front();
    call();
  }
}

void register_script(const std::shared_ptr<ViewState>& state, const std::wstring& script) {
  std::weak_ptr<ViewState> weak = state;
  ComRef<ICoreWebView2> core = state->core;
  auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
      [weak, core](HRESULT result, LPCWSTR) -> HRESULT {
        if (FAILED(result))
          log_error(kLog, "a document-start script was refused ({})", hresult_text(result));
        auto live = weak.lock();
        // A completion of a core replaced since (its browser process ended) counts for nothing.
        if (!live || live->core.get() != core.get()) return S_OK;
        if (live->scripts_pending > 0 && --live->scripts_pending == 0) flush(*live);
        return S_OK;
      });
  const HRESULT hr = state->core->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get());
  if (FAILED(hr))
    log_error(kLog, "a document-start script was refused ({})", hresult_text(hr));
  else
    ++state->scripts_pending;
}

class WebView2View final : public WebView {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : m_state(std::move(state)) {}
  ~WebView2View() override;

  void add_script_at_document_start(const std::string& script) override {
    m_state->scripts.push_back(widen(script));
    std::weak_ptr<ViewState> weak = m_state;
    queue(true, [weak, script = m_state->scripts.back()] {
      if (auto state = weak.lock()) register_script(state, script);
    });
  }

  Result<void> navigate(const std::string& url) override {
    if (m_state->failed) return fail("the web view could not be created");
    m_state->pending_url = url;
    m_state->own_page_due = false;
    queue(false, [state = m_state.get(), url] { (void)navigate_now(*state, url); });
    return ok();
  }

  std::string current_url() const override {
    if (m_state->core) {
      LPWSTR source = nullptr;
      if (SUCCEEDED(m_state->core->get_Source(&source))) {
        const std::string url = narrow(take_text(source));
        // The engine shows about:blank until the first navigation commits (and for own pages).
        if (!url.empty() && url != "about:blank" && !url.starts_with("data:")) return url;
      }
    }
    return m_state->pending_url;
  }

  Result<void> post_message_json(const std::string& json) override {
    if (m_state->failed) return fail("the web view could not be created");
    queue(false, [state = m_state.get(), json] { (void)post_now(*state, json); });
    return ok();
  }

  void set_bounds(const RECT& bounds) override {
    // Stored in every case: before the controller exists this is the only effect, and
    // controller_created applies the latest value.
    m_state->bounds = bounds;
    if (m_state->controller) m_state->controller->put_Bounds(bounds);
  }

  void set_visible(bool visible) override {
    m_state->visible = visible;
    if (m_state->controller) m_state->controller->put_IsVisible(visible ? TRUE : FALSE);
  }

  void reload(bool bypass_cache) override {
    queue(false, [state = m_state.get(), bypass_cache] {
      HRESULT hr = E_FAIL;
      if (bypass_cache) {
        // The engine's protocol call for it; it works whether its developer tools are on or not.
        hr = state->core->CallDevToolsProtocolMethod(L"Page.reload", L"{\"ignoreCache\":true}",
                                                     nullptr);
      }
      if (!bypass_cache || FAILED(hr)) hr = state->core->Reload();
      if (FAILED(hr)) log_warn(kLog, "the page could not be reloaded ({})", hresult_text(hr));
    });
  }

  void show_own_page(const std::string& html) override {
    queue(false, [state = m_state.get(), html] {
      state->own_page_due = true;
      const HRESULT hr = state->core->NavigateToString(widen(html).c_str());
      if (FAILED(hr)) {
        state->own_page_due = false;
        log_warn(kLog, "the program's own page could not be shown ({})", hresult_text(hr));
      }
    });
  }

  void set_zoom(double factor) override {
    m_state->zoom = factor;
    if (m_state->controller) m_state->controller->put_ZoomFactor(factor);
  }

  void set_background(COLORREF color) override {
    m_state->background =
        COREWEBVIEW2_COLOR{255, GetRValue(color), GetGValue(color), GetBValue(color)};
    apply_background(*m_state);
  }

  void focus() override {
    if (m_state->controller)
      m_state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void parent_moved() override {
    if (m_state->controller) m_state->controller->NotifyParentWindowPositionChanged();
  }

  void retry_creation() override {
    if (!m_state->failed) return;
    m_state->failed = false;
    // Every script again, then what waits.
    std::deque<QueuedCall> again;
    std::weak_ptr<ViewState> weak = m_state;
    for (const auto& script : m_state->scripts)
      again.push_back({true, [weak, script] {
                         if (auto state = weak.lock()) register_script(state, script);
                       }});
    if (!m_state->pending_url.empty())
      again.push_back({false, [state = m_state.get(), url = m_state->pending_url] {
                         (void)navigate_now(*state, url);
                       }});
    m_state->queued = std::move(again);
    auto environment = SharedEnvironment::get(m_state->loader, m_state->settings);
    if (!environment) {
      m_state->failed = true;
      m_state->host->view_failed(environment.error_text());
      return;
    }
    m_state->environment = *environment;
    make_controller(m_state);
  }

  static void apply_background(ViewState& state) {
    if (!state.background || !state.controller) return;
    if (auto controller2 =
            state.controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
      controller2->put_DefaultBackgroundColor(*state.background);
  }

 private:
  static Result<void> navigate_now(ViewState& state, const std::string& url) {
    const HRESULT hr = state.core->Navigate(widen(url).c_str());
    if (FAILED(hr)) return fail("the web view refused to navigate (" + hresult_text(hr) + ")");
    return ok();
  }

  static Result<void> post_now(ViewState& state, const std::string& json) {
    const HRESULT hr = state.core->PostWebMessageAsJson(widen(json).c_str());
    if (FAILED(hr)) return fail("the message to the page was refused (" + hresult_text(hr) + ")");
    return ok();
  }

  void queue(bool script, std::function<void()> call) {
    if (m_state->failed) return;
    m_state->queued.push_back({script, std::move(call)});
    flush(*m_state);
  }

  std::shared_ptr<ViewState> m_state;
};

// Lets go of the current core and controller (their handlers first, unless the engine's browser
// process is gone with them), keeping what the view was asked for.
void drop_engine(ViewState& state, bool engine_alive) {
  auto undo = std::exchange(state.unsubscribe, {});
  auto downloads = std::exchange(state.downloads, {});
  auto permissions = std::exchange(state.permissions, {});
  if (engine_alive) {
    for (auto& remove : undo) remove();
    for (auto& [operation, token] : downloads) operation->remove_StateChanged(token);
    // Unanswered permission requests are refused, so that the engine's request ends.
    for (auto& [id, pending] : permissions) {
      pending.args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
      pending.deferral->Complete();
    }
  }
  // Also after the browser process ended: the SDK asks for it.
  if (state.controller) state.controller->Close();
  state.core.reset();
  state.controller.reset();
  state.scripts_pending = 0;
}

WebView2View::~WebView2View() {
  ViewState& state = *m_state;
  state.queued.clear();
  drop_engine(state, true);
  state.environment.reset();
}

// ---- events -----------------------------------------------------------------------------------

void download_ended(const std::weak_ptr<ViewState>& weak,
                    ICoreWebView2DownloadOperation* operation) {
  auto state = weak.lock();
  if (!state) return;
  COREWEBVIEW2_DOWNLOAD_STATE progress = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(operation->get_State(&progress)) ||
      progress == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    return;
  if (progress == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
    // An interruption the engine may resume (a network that went away) is not the end.
    BOOL can_resume = FALSE;
    if (SUCCEEDED(operation->get_CanResume(&can_resume)) && can_resume) return;
  }
  LPWSTR uri = nullptr;
  const std::string url = SUCCEEDED(operation->get_Uri(&uri)) ? narrow(take_text(uri)) : "";
  auto& downloads = state->downloads;
  auto at = std::find_if(downloads.begin(), downloads.end(),
                         [&](const auto& entry) { return entry.first.get() == operation; });
  if (at == downloads.end()) return;  // reported already
  operation->remove_StateChanged(at->second);
  downloads.erase(at);
  state->host->download_finished(url, progress == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
}

// The engine writes a download into "<file>.crdownload" beside the file and moves it over the
// file at the end (replacing what is there, which is the file made for it below).
constexpr std::string_view kEngineCompanions[] = {".crdownload"};

// The file a download is saved in: in the folder the engine proposes (the user's Downloads
// folder, or where the user last saved one), under the name it proposes (from the server's or
// the page's suggestion) cleaned by the shared rule, made here exclusively under the first name
// for which the file and the engine's partial file are free. The engine's own choice would take
// the proposed name whether or not a file of the user's has it meanwhile.
Result<std::filesystem::path> download_file(ICoreWebView2DownloadStartingEventArgs& args) {
  LPWSTR raw = nullptr;
  const std::filesystem::path proposed(SUCCEEDED(args.get_ResultFilePath(&raw)) ? take_text(raw)
                                                                                : std::wstring());
  std::filesystem::path folder = proposed.parent_path();
  if (!proposed.is_absolute() || !proposed.has_filename()) {
    auto downloads = downloads_folder();
    if (!downloads) return fail(downloads.error_text());
    folder = *downloads;
  }
  return create_unused_file(folder, download_file_name(narrow(proposed.filename().wstring())),
                            kEngineCompanions);
}

// Whether a failed load failed to reach the page, rather than merely not happening (cancelled by
// the rule or replaced by another navigation; the server asks for credentials).
bool unreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
      return false;
    default:
      return true;
  }
}

// Adds a handler of the core's or the controller's event and keeps how to remove it.
template <typename Source, typename Handler, typename Add, typename Remove>
void subscribe_event(ViewState& state, Source* source, const ComRef<Handler>& handler, Add add,
                     Remove remove) {
  EventRegistrationToken token{};
  if (FAILED((source->*add)(handler.get(), &token))) return;
  state.unsubscribe.push_back(
      [source = ComRef<Source>::share(source), remove, token] { (source.get()->*remove)(token); });
}

void answer_permission(const std::weak_ptr<ViewState>& weak, std::uint64_t id, bool allowed) {
  auto state = weak.lock();
  if (!state) return;
  auto at = state->permissions.find(id);
  if (at == state->permissions.end()) return;
  at->second.args->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                     : COREWEBVIEW2_PERMISSION_STATE_DENY);
  at->second.deferral->Complete();
  state->permissions.erase(at);
}

void process_failed(const std::shared_ptr<ViewState>& state,
                    COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: {
      // Every view of the environment is gone with it: a new environment, a new controller, the
      // scripts registered again, and the page loaded again.
      log_warn(kLog, "the WebView2 browser process ended; the web view is made anew");
      state->environment->forget();
      const std::string url = state->pending_url;
      drop_engine(*state, false);
      state->queued.clear();
      std::weak_ptr<ViewState> weak = state;
      for (const auto& script : state->scripts)
        state->queued.push_back({true, [weak, script] {
                                   if (auto again = weak.lock()) register_script(again, script);
                                 }});
      if (!url.empty())
        state->queued.push_back({false, [raw = state.get(), url] {
                                   const HRESULT hr = raw->core->Navigate(widen(url).c_str());
                                   if (FAILED(hr))
                                     log_error(kLog, "the page could not be loaded again ({})",
                                               hresult_text(hr));
                                 }});
      auto environment = SharedEnvironment::get(state->loader, state->settings);
      if (!environment) {
        state->failed = true;
        state->queued.clear();
        state->host->view_failed(environment.error_text());
        return;
      }
      state->environment = *environment;
      make_controller(state);
      return;
    }
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      log_warn(kLog, "the page's renderer process ended");
      state->host->page_failed(PageFailure::RendererExited);
      return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      log_warn(kLog, "the page's renderer process does not respond");
      state->host->page_failed(PageFailure::Unresponsive);
      return;
    default:
      // A frame's, the GPU's or a utility process: the engine carries on without it.
      log_info(kLog, "a WebView2 helper process ended (kind {})", static_cast<int>(kind));
      return;
  }
}

// The names (ICoreWebView2ContextMenuItem::get_Name) of the engine's items that go.
constexpr std::wstring_view kRemovedMenuItems[] = {
    L"back",         L"forward",        L"reload",           L"saveAs",     L"print",
    L"createQrCode", L"inspectElement", L"saveImageAs",      L"saveLinkAs", L"share",
    L"webCapture",   L"viewPageSource", L"openLinkInNewTab", L"readAloud",  L"translate"};

void trim_context_menu(ICoreWebView2ContextMenuItemCollection& items) {
  UINT32 count = 0;
  if (FAILED(items.get_Count(&count))) return;
  for (UINT32 index = count; index-- > 0;) {
    ComRef<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    if (FAILED(items.GetValueAtIndex(index, item.put())) || !item || FAILED(item->get_Name(&name)))
      continue;
    const std::wstring text = take_text(name);
    if (std::find(std::begin(kRemovedMenuItems), std::end(kRemovedMenuItems), text) !=
        std::end(kRemovedMenuItems))
      items.RemoveValueAtIndex(index);
  }
}

void subscribe(const std::shared_ptr<ViewState>& subscriber) {
  std::weak_ptr<ViewState> weak = subscriber;
  ViewState& view = *subscriber;
  ICoreWebView2* core = view.core.get();

  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
        const std::string url = narrow(take_text(uri));
        // The view's own page (NavigateToString) starts as a data: or about:blank document.
        if (state->own_page_due && (url.starts_with("data:") || url == "about:blank")) {
          state->own_page_due = false;
          return S_OK;
        }
        BOOL user = FALSE;
        if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
        if (!state->host->navigation_starting(url, user != FALSE)) return args->put_Cancel(TRUE);
        state->pending_url = url;
        return S_OK;
      });
  subscribe_event(view, core, navigation, &ICoreWebView2::add_NavigationStarting,
                  &ICoreWebView2::remove_NavigationStarting);

  // Raised for each new top-level document (not for a change of fragment or history state),
  // before its document-start scripts run, so the new page's first requests come after it.
  auto content = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      IID_ICoreWebView2ContentLoadingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (auto state = weak.lock()) state->host->document_started();
        return S_OK;
      });
  subscribe_event(view, core, content, &ICoreWebView2::add_ContentLoading,
                  &ICoreWebView2::remove_ContentLoading);

  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        BOOL success = FALSE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (FAILED(args->get_IsSuccess(&success))) return S_OK;
        if (success) {
          state->host->navigation_completed(LoadOutcome::Loaded, 0);
          return S_OK;
        }
        args->get_WebErrorStatus(&status);
        state->host->navigation_completed(
            unreachable(status) ? LoadOutcome::Unreachable : LoadOutcome::NotMade,
            static_cast<int>(status));
        return S_OK;
      });
  subscribe_event(view, core, completed, &ICoreWebView2::add_NavigationCompleted,
                  &ICoreWebView2::remove_NavigationCompleted);

  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        LPWSTR source = nullptr;
        if (FAILED(args->get_Source(&source))) return S_OK;
        const std::string origin_url = narrow(take_text(source));
        // The bridge posts strings; anything else is not a request of it.
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
        state->host->web_message_received(origin_url, narrow(take_text(text)));
        return S_OK;
      });
  subscribe_event(view, core, message, &ICoreWebView2::add_WebMessageReceived,
                  &ICoreWebView2::remove_WebMessageReceived);

  // No window of the engine's own ever opens: the host decides (the program's rule).
  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        if (!args) return S_OK;
        args->put_Handled(TRUE);
        auto state = weak.lock();
        if (!state) return S_OK;
        PopupRequest request;
        LPWSTR uri = nullptr;
        if (FAILED(args->get_Uri(&uri))) return S_OK;
        request.url = narrow(take_text(uri));
        BOOL user = FALSE;
        if (SUCCEEDED(args->get_IsUserInitiated(&user))) request.user_initiated = user != FALSE;
        if (auto args3 = ComRef<ICoreWebView2NewWindowRequestedEventArgs>::share(args)
                             .query<ICoreWebView2NewWindowRequestedEventArgs3>(
                                 IID_ICoreWebView2NewWindowRequestedEventArgs3)) {
          ComRef<ICoreWebView2FrameInfo> frame;
          LPWSTR source = nullptr;
          if (SUCCEEDED(args3->get_OriginalSourceFrameInfo(frame.put())) && frame &&
              SUCCEEDED(frame->get_Source(&source)))
            request.source_frame_url = narrow(take_text(source));
        }
        state->host->new_window_requested(request);
        return S_OK;
      });
  subscribe_event(view, core, new_window, &ICoreWebView2::add_NewWindowRequested,
                  &ICoreWebView2::remove_NewWindowRequested);

  // Capture is answered by the program (its rule and its own kept answers), never by the
  // engine's prompt; everything else a page may ask for is refused.
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
        if (!args) return S_OK;
        auto state = weak.lock();
        COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
        LPWSTR uri = nullptr;
        if (!state || FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(&uri)))
          return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        MediaPermissionRequest request;
        request.url = narrow(take_text(uri));
        request.camera = kind == COREWEBVIEW2_PERMISSION_KIND_CAMERA;
        request.microphone = kind == COREWEBVIEW2_PERMISSION_KIND_MICROPHONE;
        if (!request.camera && !request.microphone)
          return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        BOOL user = FALSE;
        if (SUCCEEDED(args->get_IsUserInitiated(&user))) request.user_initiated = user != FALSE;
        ComRef<ICoreWebView2Deferral> deferral;
        if (FAILED(args->GetDeferral(deferral.put())) || !deferral)
          return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        const std::uint64_t id = state->next_permission++;
        state->permissions.emplace(
            id, ViewState::PendingPermission{
                    ComRef<ICoreWebView2PermissionRequestedEventArgs>::share(args), deferral});
        state->host->media_permission_requested(
            request, [weak, id](bool allowed) { answer_permission(weak, id, allowed); });
        return S_OK;
      });
  subscribe_event(view, core, permission, &ICoreWebView2::add_PermissionRequested,
                  &ICoreWebView2::remove_PermissionRequested);

  auto failed = make_handler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (!state || !args || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        process_failed(state, kind);
        return S_OK;
      });
  subscribe_event(view, core, failed, &ICoreWebView2::add_ProcessFailed,
                  &ICoreWebView2::remove_ProcessFailed);

  // Keys before the page sees them: the window's shortcuts.
  auto keys = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
      [weak](ICoreWebView2Controller*,
             ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        COREWEBVIEW2_KEY_EVENT_KIND kind{};
        UINT key = 0;
        if (!state || !args || FAILED(args->get_KeyEventKind(&kind)) ||
            FAILED(args->get_VirtualKey(&key)))
          return S_OK;
        if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
            kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
          return S_OK;
        const auto down = [](int virtual_key) {
          return (::GetKeyState(virtual_key) & 0x8000) != 0;
        };
        if (state->host->key_pressed(key, down(VK_CONTROL), down(VK_SHIFT), down(VK_MENU)))
          args->put_Handled(TRUE);
        return S_OK;
      });
  subscribe_event(view, view.controller.get(), keys,
                  &ICoreWebView2Controller::add_AcceleratorKeyPressed,
                  &ICoreWebView2Controller::remove_AcceleratorKeyPressed);

  // The engine's context menu without what a messaging client has no use for or should not
  // offer (saving or printing the client's page, its developer tools, browser navigation); the
  // editing items, spelling suggestions and the links' items stay.
  if (auto core11 = view.core.query<ICoreWebView2_11>(IID_ICoreWebView2_11)) {
    auto menu = make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
        IID_ICoreWebView2ContextMenuRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
          ComRef<ICoreWebView2ContextMenuItemCollection> items;
          if (!args || FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
          trim_context_menu(*items.get());
          return S_OK;
        });
    subscribe_event(view, core11.get(), menu, &ICoreWebView2_11::add_ContextMenuRequested,
                    &ICoreWebView2_11::remove_ContextMenuRequested);
  }

  auto core4 = view.core.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!core4) {
    log_warn(kLog, "this WebView2 runtime reports no downloads: download-finished is not sent");
    return;
  }
  auto download = make_handler<ICoreWebView2DownloadStartingEventHandler>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        ComRef<ICoreWebView2DownloadOperation> operation;
        if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) {
          args->put_Cancel(TRUE);  // nowhere to say how it ends
          return S_OK;
        }
        auto file = download_file(*args);
        const HRESULT set = file ? args->put_ResultFilePath(file->c_str()) : E_FAIL;
        if (FAILED(set)) {
          if (file) {
            log_warn(kLog, "download not saved: the engine refused {} ({})",
                     narrow(file->wstring()), hresult_text(set));
            ::DeleteFileW(file->c_str());  // the empty file made just above
          } else {
            log_warn(kLog, "download not saved: {}", file.error_text());
          }
          // A download cancelled here raises no change of state: its end is now.
          args->put_Cancel(TRUE);
          LPWSTR uri = nullptr;
          state->host->download_finished(
              SUCCEEDED(operation->get_Uri(&uri)) ? narrow(take_text(uri)) : "", false);
          return S_OK;
        }
        // The engine's download handling (its dialog, the user's choice to open the file) stays.
        auto changed = make_handler<ICoreWebView2StateChangedEventHandler>(
            IID_ICoreWebView2StateChangedEventHandler,
            [weak](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
              if (sender) download_ended(weak, sender);
              return S_OK;
            });
        EventRegistrationToken token{};
        if (SUCCEEDED(operation->add_StateChanged(changed.get(), &token)))
          state->downloads.emplace_back(operation, token);
        return S_OK;
      });
  subscribe_event(view, core4.get(), download, &ICoreWebView2_4::add_DownloadStarting,
                  &ICoreWebView2_4::remove_DownloadStarting);
}

// What the engine offers that a messaging client has no use for, off: the status bar, browser
// keys (the window handles its own), the developer tools outside debug builds.
void apply_settings(ViewState& state) {
  ComRef<ICoreWebView2Settings> settings;
  if (FAILED(state.core->get_Settings(settings.put())) || !settings) return;
  settings->put_IsWebMessageEnabled(TRUE);  // the bridge's transport
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreDevToolsEnabled(state.settings.developer_tools ? TRUE : FALSE);
  if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
}

void controller_created(const std::shared_ptr<ViewState>& state, HRESULT result,
                        ICoreWebView2Controller* controller) {
  auto give_up = [&](const std::string& why) {
    state->failed = true;
    state->queued.clear();
    if (controller) controller->Close();
    state->controller.reset();
    state->core.reset();
    log_error(kLog, "the web view could not be created ({})", why);
    state->host->view_failed("the web view could not be created (" + why + ")");
  };
  if (FAILED(result) || !controller) {
    give_up(hresult_text(FAILED(result) ? result : E_FAIL));
    return;
  }
  state->controller = ComRef<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(state->core.put())) || !state->core) {
    give_up("no ICoreWebView2");
    return;
  }
  apply_settings(*state);
  subscribe(state);
  controller->put_Bounds(state->bounds);
  controller->put_IsVisible(state->visible ? TRUE : FALSE);
  if (state->zoom != 1.0) controller->put_ZoomFactor(state->zoom);
  WebView2View::apply_background(*state);
  flush(*state);
}

void make_controller(const std::shared_ptr<ViewState>& view) {
  std::weak_ptr<ViewState> weak = view;
  view->environment->when_ready([weak](HRESULT made, ICoreWebView2Environment* ready) {
    auto state = weak.lock();
    if (!state) return;
    if (FAILED(made)) {
      controller_created(state, made, nullptr);
      return;
    }
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (auto created = weak.lock()) {
            controller_created(created, result, controller);
          } else if (controller) {
            controller->Close();  // the window went while the engine made it
          }
          return S_OK;
        });
    const HRESULT hr = ready->CreateCoreWebView2Controller(state->parent, handler.get());
    if (FAILED(hr)) controller_created(state, hr, nullptr);
  });
}

}  // namespace

Result<std::unique_ptr<WebView>> create_web_view(HWND parent, const WebViewEnvironment& environment,
                                                 WebViewHost& host) {
  auto loader = load_loader();
  if (!loader) return std::unexpected(loader.error());
  // Without a runtime nothing can be shown: said before any window work starts.
  LPWSTR version = nullptr;
  const HRESULT found = loader->runtime_version(nullptr, &version);
  if (FAILED(found) || !version) {
    if (version) ::CoTaskMemFree(version);
    return fail(
        "the WebView2 runtime is not installed (" + hresult_text(FAILED(found) ? found : E_FAIL) +
        "). Palomire shows its window with it: install the WebView2 Runtime (Evergreen) from "
        "https://developer.microsoft.com/microsoft-edge/webview2/ and start Palomire again.");
  }
  log_debug(kLog, "WebView2 runtime {}", narrow(take_text(version)));

  auto shared = SharedEnvironment::get(*loader, environment);
  if (!shared) return std::unexpected(shared.error());
  auto view = std::make_shared<ViewState>();
  view->host = &host;
  view->parent = parent;
  view->loader = *loader;
  view->settings = environment;
  view->environment = *shared;
  ::GetClientRect(parent, &view->bounds);
  make_controller(view);
  return std::unique_ptr<WebView>(std::make_unique<WebView2View>(std::move(view)));
}

}  // namespace palomire
