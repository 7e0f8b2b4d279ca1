// The web view on WebView2 (docs/windows-webview.md): the SDK's loader DLL, loaded at run time
// from the program's own folder, makes one environment per data folder; each window gets a
// controller of it. Creation is asynchronous: the calls made before the controller exists are
// queued and replayed in order once it does.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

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
// storage; it is released with the last of them.
class SharedEnvironment {
 public:
  using Ready = std::function<void(HRESULT, ICoreWebView2Environment*)>;

  static Result<std::shared_ptr<SharedEnvironment>> get(const Loader& loader,
                                                        const WebViewEnvironment& settings) {
    // The weak pointers let an environment end with its last window; an expired entry stays in the
    // map until the folder is used again and the entry is replaced. The map has no lock, so calls
    // must stay on one thread.
    static std::map<std::wstring, std::weak_ptr<SharedEnvironment>> environments;
    const std::wstring folder = settings.data_folder.wstring();
    // A hit returns the environment as it was first made, without looking at this caller's
    // browser_args. Settings with an empty folder share one entry too.
    if (auto existing = environments[folder].lock()) return existing;

    std::wstring arguments;
    for (const auto& argument : settings.browser_args) {
      // The engine takes one command line, so "--a" and "--b=1" are passed as "--a --b=1".
      if (!arguments.empty()) arguments += L' ';
      arguments += widen(argument);
    }
    // The constructor is private, which std::make_shared could not reach.
    auto shared = std::shared_ptr<SharedEnvironment>(new SharedEnvironment());
    auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
        new EnvironmentOptions(std::move(arguments)));
    std::weak_ptr<SharedEnvironment> weak = shared;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          // The lock does two things: it skips the call when every window has gone before the
          // runtime answered, and it keeps the object alive while completed runs its callbacks,
          // even if one of them drops the last window.
          if (auto self = weak.lock()) self->completed(result, environment);
          return S_OK;
        });
    // The null first argument selects the installed runtime, and a null folder the default data
    // folder. The environment normally arrives later, through the handler.
    const HRESULT hr = loader.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                 options.get(), handler.get());
    if (FAILED(hr))
      return fail("the WebView2 runtime cannot be started (" + hresult_text(hr) + ")");
    // Stored only after the call was accepted, so a start that fails at once is tried afresh by
    // the next window.
    environments[folder] = shared;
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

 private:
  SharedEnvironment() = default;
  void completed(HRESULT result, ICoreWebView2Environment* environment) {
    // The flag, result and environment are all set before the callbacks run, so a when_ready call
    // made from inside one is answered at once instead of joining a list that has already been
    // taken.
    m_done = true;
    // Success without an environment becomes E_FAIL, so a callback that sees a success code can
    // use the pointer without checking it.
    m_result = FAILED(result) || !environment ? (FAILED(result) ? result : E_FAIL) : S_OK;
    // The pointer is only lent for the duration of the handler, so a reference of our own is
    // added.
    m_environment = ComRef<ICoreWebView2Environment>::share(environment);
    for (auto& ready : std::exchange(m_waiting, {})) ready(m_result, m_environment.get());
  }

  bool m_done = false;
  HRESULT m_result = E_PENDING;
  ComRef<ICoreWebView2Environment> m_environment;
  std::vector<Ready> m_waiting;
};

// ---- the view ---------------------------------------------------------------------------------

// What the handlers reach; they hold it weakly, since the runtime may call them after the window
// is gone.
struct ViewState {
  // Not owned: the host must outlive the view, because the event handlers call it for as long as
  // the state exists.
  WebViewHost* host = nullptr;
  HWND parent = nullptr;
  // This is what keeps the shared environment alive, as the map in SharedEnvironment::get holds it
  // weakly.
  std::shared_ptr<SharedEnvironment> environment;
  ComRef<ICoreWebView2Controller> controller;
  // Null until the controller has arrived. Once set, calls go straight to the engine.
  ComRef<ICoreWebView2> core;
  EventRegistrationToken navigation_token{};
  EventRegistrationToken content_token{};
  EventRegistrationToken message_token{};
  EventRegistrationToken download_token{};
  // The token alone does not show whether subscribing worked, so the destructor goes by this flag.
  bool download_subscribed = false;
  bool failed = false;
  // Calls waiting for the controller, in order.
  std::vector<std::function<void()>> queued;
  // The last navigation asked for, shown as the URL until the engine has one.
  std::string pending_url;
  RECT bounds{};
  bool visible = true;
  // Downloads under way, each until its end is reported.
  std::vector<std::pair<ComRef<ICoreWebView2DownloadOperation>, EventRegistrationToken>> downloads;
};

class WebView2View final : public WebView {
 public:
  explicit WebView2View(std::shared_ptr<ViewState> state) : m_state(std::move(state)) {}
  ~WebView2View() override;

  void add_script_at_document_start(const std::string& script) override {
    // The bare pointer is enough, because the call either runs at once or waits in the queue of
    // the very state it points to, which the destructor empties. A shared_ptr here would make the
    // state own itself through its queue.
    run_or_queue([state = m_state.get(), script = widen(script)] {
      auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](HRESULT result, LPCWSTR) -> HRESULT {
            if (FAILED(result))
              log_error(kLog, "a document-start script was refused ({})", hresult_text(result));
            return S_OK;
          });
      // A refusal can come at once in `hr` or later in the handler. The handler captures nothing,
      // so it may still be called after the view has gone.
      const HRESULT hr =
          state->core->AddScriptToExecuteOnDocumentCreated(script.c_str(), done.get());
      if (FAILED(hr)) log_error(kLog, "a document-start script was refused ({})", hresult_text(hr));
    });
  }

  // While the controller is awaited, ok means only that the call was queued, and a refusal on
  // replay is not returned to anyone. Later, ok means that the engine accepted the request, not
  // that the page loaded.
  Result<void> navigate(const std::string& url) override {
    if (m_state->failed) return fail("the web view could not be created");
    m_state->pending_url = url;
    if (!m_state->core) {
      run_or_queue([state = m_state.get(), url] { (void)navigate_now(*state, url); });
      return ok();
    }
    return navigate_now(*m_state, url);
  }

  std::string current_url() const override {
    if (m_state->core) {
      LPWSTR source = nullptr;
      if (SUCCEEDED(m_state->core->get_Source(&source))) {
        const std::string url = narrow(take_text(source));
        // The engine shows about:blank until the first navigation commits.
        if (!url.empty() && url != "about:blank") return url;
      }
    }
    // Reached when there is no core yet, when the source cannot be read, and while the engine
    // still shows its blank page. The result is empty if no navigation was ever asked for.
    return m_state->pending_url;
  }

  Result<void> post_message_json(const std::string& json) override {
    if (m_state->failed) return fail("the web view could not be created");
    if (!m_state->core) {
      run_or_queue([state = m_state.get(), json] { (void)post_now(*state, json); });
      return ok();
    }
    return post_now(*m_state, json);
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

  void run_or_queue(std::function<void()> call) {
    // After a failed creation the queue would never be replayed, so the call is dropped instead of
    // kept.
    if (m_state->failed) return;
    if (m_state->core)
      call();
    else
      m_state->queued.push_back(std::move(call));
  }

  std::shared_ptr<ViewState> m_state;
};

// Handlers are removed while the core and controller are still held, then the controller is
// closed, and only then are the references dropped. Downloads still running at this point are
// forgotten without a download_finished call.
WebView2View::~WebView2View() {
  ViewState& state = *m_state;
  state.queued.clear();
  for (auto& [operation, token] : state.downloads) operation->remove_StateChanged(token);
  state.downloads.clear();
  if (state.core) {
    state.core->remove_NavigationStarting(state.navigation_token);
    state.core->remove_ContentLoading(state.content_token);
    state.core->remove_WebMessageReceived(state.message_token);
    if (state.download_subscribed) {
      if (auto core4 = state.core.query<ICoreWebView2_4>(IID_ICoreWebView2_4))
        core4->remove_DownloadStarting(state.download_token);
    }
  }
  if (state.controller) state.controller->Close();
  // Released by hand rather than left to ViewState, because a handler further up the call stack
  // may hold the state a little longer than this destructor runs.
  state.core.reset();
  state.controller.reset();
  state.environment.reset();
}

// ---- events -----------------------------------------------------------------------------------

void download_ended(const std::weak_ptr<ViewState>& weak,
                    ICoreWebView2DownloadOperation* operation) {
  // The strong pointer also keeps the state valid to the end of this function if the host closes
  // the view from its callback.
  auto state = weak.lock();
  if (!state) return;
  COREWEBVIEW2_DOWNLOAD_STATE progress = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  // A state that cannot be read is treated like one still in progress, so nothing is reported for
  // it.
  if (FAILED(operation->get_State(&progress)) ||
      progress == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    return;
  LPWSTR uri = nullptr;
  // An address that cannot be read becomes an empty string, and the end of the download is still
  // reported.
  const std::string url = SUCCEEDED(operation->get_Uri(&uri)) ? narrow(take_text(uri)) : "";
  auto& downloads = state->downloads;
  auto at = std::find_if(downloads.begin(), downloads.end(),
                         [&](const auto& entry) { return entry.first.get() == operation; });
  if (at == downloads.end()) return;  // reported already
  // The token lives in the entry, so it is used before the entry is erased.
  operation->remove_StateChanged(at->second);
  downloads.erase(at);
  // Called last, when the entry is already gone: if the host destroys the view in response, the
  // destructor finds nothing left to remove for this download. An interrupted download is reported
  // as false.
  state->host->download_finished(url, progress == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
}

void subscribe(const std::shared_ptr<ViewState>& subscriber) {
  // The core holds these handlers and the state holds the core, so a strong pointer in a handler
  // would keep all of them alive for good.
  std::weak_ptr<ViewState> weak = subscriber;
  auto navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        LPWSTR uri = nullptr;
        // Without the address the host cannot decide, so the navigation is cancelled.
        if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
        const std::string url = narrow(take_text(uri));
        if (!state->host->navigation_starting(url)) return args->put_Cancel(TRUE);
        return S_OK;
      });
  subscriber->core->add_NavigationStarting(navigation.get(), &subscriber->navigation_token);

  // Raised for each new top-level document (not for a change of fragment or history state),
  // before its document-start scripts run, so the new page's first requests come after it.
  auto content = make_handler<ICoreWebView2ContentLoadingEventHandler>(
      IID_ICoreWebView2ContentLoadingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (auto state = weak.lock()) state->host->document_started();
        return S_OK;
      });
  subscriber->core->add_ContentLoading(content.get(), &subscriber->content_token);

  auto message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        LPWSTR source = nullptr;
        // A message whose sender cannot be named is dropped, since the host is always given the
        // source along with the text.
        if (FAILED(args->get_Source(&source))) return S_OK;
        const std::string origin_url = narrow(take_text(source));
        // The bridge posts strings; anything else is not a request of it.
        LPWSTR text = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
        state->host->web_message_received(origin_url, narrow(take_text(text)));
        return S_OK;
      });
  subscriber->core->add_WebMessageReceived(message.get(), &subscriber->message_token);

  // The query yields null on a runtime without this interface. download_subscribed then stays
  // false, and the other three events keep working.
  auto core4 = subscriber->core.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  if (!core4) {
    log_warn(kLog, "this WebView2 runtime reports no downloads: download-finished is not sent");
    return;
  }
  auto download = make_handler<ICoreWebView2DownloadStartingEventHandler>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
        auto state = weak.lock();
        if (!state || !args) return S_OK;
        // The destination and the engine's own download handling stay as they are.
        ComRef<ICoreWebView2DownloadOperation> operation;
        if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return S_OK;
        auto changed = make_handler<ICoreWebView2StateChangedEventHandler>(
            IID_ICoreWebView2StateChangedEventHandler,
            [weak](ICoreWebView2DownloadOperation* sender, IUnknown*) -> HRESULT {
              if (sender) download_ended(weak, sender);
              return S_OK;
            });
        EventRegistrationToken token{};
        // The list gets its own reference to the operation, together with the token that
        // download_ended needs. An operation that could not be subscribed to is not listed, as its
        // end would not be heard of.
        if (SUCCEEDED(operation->add_StateChanged(changed.get(), &token)))
          state->downloads.emplace_back(operation, token);
        return S_OK;
      });
  subscriber->download_subscribed =
      SUCCEEDED(core4->add_DownloadStarting(download.get(), &subscriber->download_token));
}

// Ends the waiting, for better or worse: failures from the environment, from the creation call and
// from its handler all come here, the first two with a null controller.
void controller_created(const std::shared_ptr<ViewState>& state, HRESULT result,
                        ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    state->failed = true;
    state->queued.clear();
    log_error(kLog, "the web view could not be created ({})",
              hresult_text(FAILED(result) ? result : E_FAIL));
    return;
  }
  state->controller = ComRef<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(state->core.put())) || !state->core) {
    // The controller is already stored at this point, so the destructor will still close it.
    state->failed = true;
    state->queued.clear();
    log_error(kLog, "the web view could not be created (no ICoreWebView2)");
    return;
  }
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(state->core->get_Settings(settings.put())) && settings)
    settings->put_IsWebMessageEnabled(TRUE);  // the bridge's transport
  // Subscribing comes before the replay below; otherwise a queued navigation could start without
  // the host being asked.
  subscribe(state);
  controller->put_Bounds(state->bounds);
  controller->put_IsVisible(state->visible ? TRUE : FALSE);
  // The list is moved out first, so the loop does not walk a vector that the state still exposes
  // to change.
  for (auto& call : std::exchange(state->queued, {})) call();
}

}  // namespace

Result<std::unique_ptr<WebView>> create_web_view(HWND parent, const WebViewEnvironment& environment,
                                                 WebViewHost& host) {
  auto loader = load_loader();
  if (!loader) return std::unexpected(loader.error());
  // Without a runtime nothing can be shown: said before any window work starts.
  LPWSTR version = nullptr;
  // On success take_text frees the version string; the failure branch has to free it itself.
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
  // The state is filled in completely before when_ready, which runs its callback immediately if
  // another window has already brought up the environment.
  auto view = std::make_shared<ViewState>();
  view->host = &host;
  view->parent = parent;
  view->environment = *shared;
  ::GetClientRect(parent, &view->bounds);
  std::weak_ptr<ViewState> weak = view;
  // Held weakly because the state owns the environment, whose waiting list owns this callback; a
  // strong pointer would close the circle.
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
          // If the window was closed in the meantime the state is gone, and no reference to the
          // new controller is taken.
          if (auto created = weak.lock()) controller_created(created, result, controller);
          return S_OK;
        });
    const HRESULT hr = ready->CreateCoreWebView2Controller(state->parent, handler.get());
    // A failure returned here is passed on directly, so that the queued calls are not left waiting
    // for a controller.
    if (FAILED(hr)) controller_created(state, hr, nullptr);
  });
  // The view is returned even though the controller may still be on its way. A later failure is
  // logged and shows up as errors from navigate and post_message_json.
  return std::unique_ptr<WebView>(std::make_unique<WebView2View>(std::move(view)));
}

}  // namespace palomire
