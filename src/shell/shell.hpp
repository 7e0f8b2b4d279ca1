// The web-view application shell: the one interface that the program and its services see.
//
// Threads: the main thread runs the event loop and owns every native object. Public methods of
// App, Window and TrayIcon may be called from any thread unless their comment says otherwise;
// they hop to the main thread themselves (waiting for the answer) and call a private *_impl that a
// back-end overrides and that always runs on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/image.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "shell/new_window_policy.hpp"

namespace palomire {

struct AppConfig;  // config/config.hpp
class App;
class Settings;  // shell/settings.hpp
class Window;

// ---- plain data ------------------------------------------------------------------------------

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // top-left corner in physical screen pixels
  PhysicalSize size;          // physical pixels
  double scale_factor = 1.0;
  // The part of it that windows may cover (without panels and docks), physical pixels; an empty
  // size stands for the whole monitor.
  PhysicalPosition work_position;
  PhysicalSize work_size;
};

enum class AttentionKind { Informational };

enum class WindowEventKind {
  CloseRequested,
  Destroyed,
  Moved,
  Resized,
  Focused,
  Unfocused,
  FilesDropped
};

// Delivered on the main thread to services and to the window-event listeners.
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Focused;
  PhysicalPosition position;       // Moved: new outer position
  PhysicalSize size;               // Resized: new inner size
  std::vector<std::string> paths;  // FilesDropped
  // CloseRequested only: keeps the window (and its page) alive.
  void prevent_close() const {
    if (m_close_prevented) *m_close_prevented = true;
  }
  bool* m_close_prevented = nullptr;  // set by the shell for CloseRequested
};

// What a navigation is: the engine may know only some of it.
struct NavigationRequest {
  std::string url;
};

// The browser argument that lets media play without a user gesture (the back-ends read it from
// WindowOptions::browser_args).
inline constexpr std::string_view kAutoplayArgument = "--autoplay-policy=no-user-gesture-required";

struct WindowOptions {
  std::string label;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool resizable = true;
  bool visible = true;
  std::string url;                        // first page, in standard serialisation
  std::vector<std::string> browser_args;  // e.g. kAutoplayArgument
  std::vector<std::string> init_scripts;  // top frame only, at document start, in this order
  // Called on the main thread before every top-level navigation; false cancels it.
  std::function<bool(const NavigationRequest&)> on_navigation;
  // Called on the main thread when a download ends (url in standard serialisation).
  std::function<void(const std::string& url, bool success)> on_download_finished;
  // Called on the main thread when the page's request for a new window (window.open, a middle
  // click on a link) or the user's navigation away from the client is to open something: a client
  // window or a hand-over to the desktop's default handler (new_window_policy.hpp decides, at most
  // one per activation of the user). The page gets no window (window.open returns null).
  std::function<void(const std::string& url, NewWindowAction action)> on_new_window;
  // This window answers a page's request: it counts against kMaxPageOpenedWindows while it is open.
  bool opened_by_page = false;
  std::filesystem::path data_folder;  // engine data (cookies, storage); empty: engine default
  std::optional<Image> icon;          // none: the default window icon
};

// ---- the bridge as the program sees it ---------------------------------------------------------

// Answers one page request exactly once, from any thread. Copies share the same request.
class Responder {
 public:
  using Sink = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Sink sink);
  void resolve(Json value) const;
  void reject(std::string text) const;
  bool answered() const;
  // Rejects with the text of the first of `results` that holds an error, in the order given, and
  // returns true then; false when every one holds a value. A handler decodes its inputs and
  // returns at once when this is true: `if (inv.responder.rejects_error(window, title)) return;`.
  template <typename... R>
  bool rejects_error(const R&... results) const {
    const std::string* text = nullptr;
    auto note = [&text](const auto& result) {
      if (text == nullptr && !result) text = &result.error_text();
    };
    (note(results), ...);
    if (text == nullptr) return false;
    reject(*text);
    return true;
  }
  // Answers with what `result` holds: its value (null for a Result<void>), or its error's text.
  template <typename T>
  void answer(const Result<T>& result) const {
    if (rejects_error(result)) return;
    if constexpr (std::is_void_v<T>) {
      resolve(nullptr);
    } else {
      resolve(Json(*result));
    }
  }

 private:
  struct State;
  // The sink, taken by the first answer only; empty for every later one.
  Sink take_sink() const;
  std::shared_ptr<State> m_state;
};

// One admitted request from a page.
struct Invocation {
  App* app = nullptr;
  std::string command;                      // as sent, e.g. "set_window_title", "plugin:event|emit"
  Json args = Json::object();               // the JSON argument object
  bool bytes_payload = false;               // arguments came as raw bytes, not as an object
  std::optional<std::string> window_label;  // set when the caller is a window's web view
  Responder responder;
};

// A service command; it must answer inv.responder (now or later, from any thread).
using CommandHandler = std::function<void(Invocation& inv)>;

// Where a command's handler runs: on the thread that delivers page requests (the main thread), or
// as a task on the worker pool, its argument decoding included, for a command that takes a while.
enum class RunsOn { MainThread, WorkerPool };

// One row of a command table: the handler and where it runs. The dispatcher starts the handler
// there (run_command); no handler moves itself to another thread.
struct Command {
  CommandHandler handler;
  RunsOn runs_on;
};
// A table of commands by name (matched byte for byte).
using CommandTable = std::map<std::string, Command, std::less<>>;

// Runs the row's handler for `inv` where the row says: at once, or as a task of the worker pool.
// A handler that throws rejects the call with "command … failed: …" on either thread.
void run_command(const Command& command, Invocation& inv);

// The program's dispatcher: returns whether it knew the command (then it answers the responder).
using InvokeHandler = std::function<bool(Invocation& inv)>;

// A page-side channel (window.palomire.Channel) that native code streams messages to, in order.
// It belongs to the document that opened it: once the window shows another one, sending fails.
class Channel {
 public:
  Channel(App& app, std::string window_label, std::uint64_t document, std::uint32_t id);
  // Any thread. Fails when the window is gone or its page has been replaced.
  Result<void> send(const Json& message);
  std::uint32_t id() const { return m_id; }

 private:
  App* m_app;
  std::string m_window_label;
  std::uint64_t m_document;
  std::uint32_t m_id;
  std::shared_ptr<std::atomic<std::uint32_t>> m_next_index;
};

// ---- services -------------------------------------------------------------------------------

// A shell service. Hooks run on the main thread.
class Service {
 public:
  virtual ~Service() = default;
  // The name that page commands use after "plugin:" (e.g. "event", "shell", "updater").
  virtual std::string_view name() const = 0;
  // Start-up, in registration order; an error stops start-up.
  virtual Result<void> start(App& app);
  // A window was created and its page load started.
  virtual void window_ready(App& app, Window& window);
  virtual void window_event(App& app, Window& window, const WindowEvent& event);
  // The application exits (before windows are destroyed).
  virtual void exit(App& app);
  // Commands reachable as "plugin:<name>|<command>" (after the access check).
  virtual CommandTable commands();
  // Scripts added to every web view after the bridge, top frame, document start.
  virtual std::vector<std::string> page_scripts(const App& app) const;
};

// ---- windows -----------------------------------------------------------------------------------

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return m_label; }
  App& app() const { return *m_app; }
  // True until the native window is destroyed; later calls fail with "window has been destroyed".
  bool alive() const { return !m_destroyed.load(); }

  Result<void> show();
  Result<void> hide();
  Result<void> minimize();
  Result<void> unminimize();
  Result<void> maximize();
  Result<void> unmaximize();
  Result<void> set_focus();
  Result<void> request_user_attention(AttentionKind kind);
  Result<void> set_title(std::string title);
  Result<std::string> title();
  Result<bool> is_visible();
  Result<bool> is_minimized();
  Result<bool> is_maximized();
  Result<bool> is_fullscreen();
  Result<void> set_fullscreen(bool fullscreen);
  Result<bool> is_decorated();
  Result<void> set_decorations(bool decorated);
  Result<PhysicalSize> inner_size();
  Result<void> set_inner_size(PhysicalSize size);
  Result<PhysicalPosition> outer_position();
  Result<void> set_outer_position(PhysicalPosition position);
  Result<double> scale_factor();
  // Asks the window to close: CloseRequested goes to the listeners, who may prevent it.
  Result<void> close();
  // Destroys the window without asking.
  Result<void> destroy();
  // The small picture over the window's taskbar entry; nullopt removes it. Posted, not awaited.
  void set_overlay_icon(std::optional<Image> image);
  // The unread count the overlay stands for, for desktops that show a count by the program's
  // launcher instead (0: none; negative: some, number unknown). Posted, not awaited.
  void set_badge_count(std::int64_t count);
  // Starts a window-manager move, as a drag of the title bar would.
  Result<void> start_dragging();
  // The URL of the page the web view shows, in standard serialisation.
  Result<std::string> url();
  // Navigates the web view (subject to the navigation rule).
  Result<void> navigate(std::string url);

 protected:
  Window(App& app, std::string label);

 private:
  friend class App;
  template <typename T, typename Fn>
  Result<T> on_main(Fn&& fn);

  virtual Result<void> show_impl() = 0;
  virtual Result<void> hide_impl() = 0;
  virtual Result<void> minimize_impl() = 0;
  virtual Result<void> unminimize_impl() = 0;
  virtual Result<void> maximize_impl() = 0;
  virtual Result<void> unmaximize_impl() = 0;
  virtual Result<void> set_focus_impl() = 0;
  virtual Result<void> request_user_attention_impl(AttentionKind kind) = 0;
  virtual Result<void> set_title_impl(const std::string& title) = 0;
  virtual Result<std::string> title_impl() = 0;
  virtual Result<bool> is_visible_impl() = 0;
  virtual Result<bool> is_minimized_impl() = 0;
  virtual Result<bool> is_maximized_impl() = 0;
  virtual Result<bool> is_fullscreen_impl() = 0;
  virtual Result<void> set_fullscreen_impl(bool fullscreen) = 0;
  virtual Result<bool> is_decorated_impl() = 0;
  virtual Result<void> set_decorations_impl(bool decorated) = 0;
  virtual Result<PhysicalSize> inner_size_impl() = 0;
  virtual Result<void> set_inner_size_impl(PhysicalSize size) = 0;
  virtual Result<PhysicalPosition> outer_position_impl() = 0;
  virtual Result<void> set_outer_position_impl(PhysicalPosition position) = 0;
  virtual Result<double> scale_factor_impl() = 0;
  virtual Result<void> destroy_impl() = 0;
  virtual void set_overlay_icon_impl(const std::optional<Image>& image) = 0;
  virtual void set_badge_count_impl(std::int64_t) {}
  virtual Result<void> start_dragging_impl() = 0;
  virtual Result<std::string> url_impl() = 0;
  virtual Result<void> navigate_impl(const std::string& url) = 0;
  // Hands a bridge message (JSON text) to the page's bridge script.
  virtual Result<void> post_to_page_impl(const std::string& message_json) = 0;

  App* m_app;
  std::string m_label;
  std::atomic<bool> m_destroyed{false};
};

// ---- tray -----------------------------------------------------------------------------------

struct MenuItem {
  std::string id;
  std::string label;
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayOptions {
  Image image;
  // The same picture at other sizes, for trays that draw it smaller or on scaled screens (may be
  // empty: the back-end scales `image`).
  std::vector<Image> sizes;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(App&, const std::string& item_id)> on_menu_item;  // main thread
  std::function<void(App&, const TrayEvent&)> on_event;                // main thread
};

// The one tray icon. A shared handle: copies refer to the same icon.
class TrayIcon {
 public:
  virtual ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // `sizes`: the same picture at other sizes (see TrayOptions).
  Result<void> set_image(Image image, std::vector<Image> sizes = {});
  Result<void> set_tooltip(std::string tooltip);
  Result<void> set_menu_item_label(std::string item_id, std::string label);
  // Whether a desktop tray shows the icon (a notification-area host is present).
  bool shown() const;

 protected:
  explicit TrayIcon(App& app);

 private:
  virtual Result<void> set_image_impl(const Image& image) = 0;
  // Called just before set_image_impl with the other sizes; a back-end whose tray takes one
  // picture ignores them.
  virtual void set_image_sizes_impl(const std::vector<Image>& /*sizes*/) {}
  virtual Result<void> set_tooltip_impl(const std::string& tooltip) = 0;
  virtual Result<void> set_menu_item_label_impl(const std::string& item_id,
                                                const std::string& label) = 0;
  virtual bool shown_impl() const = 0;
  App* m_app;
};

// ---- platform services a back-end provides --------------------------------------------------

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string icon;                         // as the page gave it (may be empty)
  std::optional<std::string> window_label;  // the window that asked; activated on click
  bool silent = false;
};

// ---- the application ---------------------------------------------------------------------------

using WindowEventListener = std::function<void(App&, Window&, const WindowEvent&)>;
using SetupStep = std::function<Result<void>(App&)>;
using NativeListener = std::function<void(const Json& payload)>;

// What `run` hands to the shell before it is built.
struct AppSpec {
  std::vector<std::unique_ptr<Service>> services;  // started in this order
  std::vector<WindowEventListener> window_event_listeners;
  SetupStep setup;
  InvokeHandler invoke_handler;
};

class App {
 public:
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Main thread, once: starts the services in order, then the setup step. On error nothing
  // more runs and the caller stops the program.
  Result<void> build(std::shared_ptr<const AppConfig> config, AppSpec spec);
  // Main thread: runs the event loop until exit(); returns the exit code. Runs the services'
  // exit hooks before it returns, and re-executes the program when restart() was asked.
  int run();

  const AppConfig& config() const { return *m_config; }

  // -- windows (registry in creation order) --
  std::vector<std::shared_ptr<Window>> windows();
  std::shared_ptr<Window> window(std::string_view label);
  // The windows made with WindowOptions::opened_by_page that are still open (any thread).
  std::size_t page_opened_windows();
  // Any thread (waits for the main thread). The shell adds the bridge and the services' page
  // scripts in front of options.init_scripts.
  Result<std::shared_ptr<Window>> create_window(WindowOptions options);

  // -- tray --
  Result<std::shared_ptr<TrayIcon>> create_tray(TrayOptions options);

  // -- events --
  // To every page listener of `event` in every window, and to native listeners.
  Result<void> emit(std::string_view event, const Json& payload);
  // To the page listeners of `event` in the window labelled `target`, and to native listeners.
  Result<void> emit_to(std::string_view target, std::string_view event, const Json& payload);
  // Native listeners run synchronously inside emit, on the emitting thread.
  std::uint64_t listen(std::string event, NativeListener listener);
  void unlisten(std::uint64_t id);
  // Called (main thread) the first time a page registers a listener for `event`.
  void on_page_listen(std::function<void(const std::string& event, const std::string& label)> hook);

  // -- state registry: one value per type, for the process's life --
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_state_mutex);
    return m_states.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  std::shared_ptr<T> state() {
    std::lock_guard lock(m_state_mutex);
    auto it = m_states.find(std::type_index(typeid(T)));
    if (it == m_states.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // -- resource table: objects handed to page script by numeric id --
  std::uint32_t add_resource(std::shared_ptr<void> resource);
  template <typename T>
  std::shared_ptr<T> resource(std::uint32_t rid) {
    return std::static_pointer_cast<T>(resource_any(rid));
  }

  // -- services --
  Service* service(std::string_view name);
  // Names of the registered services, in start order.
  std::vector<std::string> service_names() const;
  template <typename T>
  T* service() {
    for (auto& s : m_services)
      if (auto* t = dynamic_cast<T*>(s.get())) return t;
    return nullptr;
  }
  // Main thread: adds a service after start-up (started at once).
  Result<void> add_service(std::unique_ptr<Service> service);

  // -- threads --
  bool on_main_thread() const;
  // Runs fn (returning a Result) on the main thread and waits for it (inline on the main thread).
  // Once the loop has ended fn does not run and the result is "the event loop is not running".
  template <typename Fn>
  std::invoke_result_t<Fn&> run_on_main(Fn&& fn) {
    std::invoke_result_t<Fn&> out = fail(kLoopNotRunning);
    run_on_main_void([&] { out = fn(); });
    return out;
  }
  void post_to_main(std::function<void()> fn);
  // Any thread: runs task on the worker pool. Tasks must not wait on the network: the updater's
  // transfers run on its HTTP client's own thread and only hand their results to the pool.
  void spawn(std::function<void()> task);

  // -- system --
  Result<std::vector<Monitor>> monitors();
  // Asks the event loop to end with this exit code (any thread).
  void exit(int code);
  // Ends the loop and starts the program again with its arguments.
  void restart();
  // Runs the services' exit hooks and ends the process at once (a forwarding second launch).
  [[noreturn]] void exit_now(int code);
  Result<void> show_notification(const NotificationRequest& request);
  // Opens a URL or path with the desktop's default handler; never through a shell command line.
  Result<void> open_with_default_handler(const std::string& target);
  // The user's settings (shell/settings.hpp), read on first use from the roaming folder of the
  // configuration's identifier; any thread, once the App is built.
  Settings& settings();
  // Shows the program's settings page in the first client window and brings that window
  // forward (any thread; waits). Fails where the back-end has no settings page.
  Result<void> show_settings();
  // Whether this back-end has a settings page (the tray offers it only then); any thread.
  bool has_settings_page() const { return has_settings_page_impl(); }
  // The desktop's activation token (XDG_ACTIVATION_TOKEN / DESKTOP_STARTUP_ID, or a tray host's)
  // for the activation being handled: the next window focus takes it, so that a desktop with
  // focus-stealing prevention lets the window come forward. Main thread.
  void set_activation_token(std::string token) { m_activation_token = std::move(token); }
  std::string take_activation_token() { return std::exchange(m_activation_token, {}); }
  const std::string& activation_token() const { return m_activation_token; }
  // The program's own command-line arguments, program path first.
  const std::vector<std::string>& arguments() const { return m_arguments; }
  void set_arguments(std::vector<std::string> args) { m_arguments = std::move(args); }
  // The bridge's per-process key (20 characters of Z85).
  const std::string& invoke_key() const { return m_invoke_key; }

  // -- called by back-ends (their App, windows and tray), main thread; never by the program or
  // services. Public because a back-end's windows and tray are not Apps: protected, these would
  // need re-exporting in each back-end. --
  // A bridge message from the page of window `label`; `origin` is the request's origin or the web
  // view's URL. `reply` is called later, once, on the main thread, with the envelope text the
  // page's bridge script expects ({"ok":true,"value":...} or {"ok":false,"error":"..."}); it is
  // never called for a request with a wrong invoke key.
  using PageReply = std::function<void(const std::string& envelope)>;
  void receive_page_message(const std::string& label, const std::string& origin,
                            std::string_view message, PageReply reply);
  // Returns false when the close was prevented.
  bool dispatch_window_event(const std::string& label, const WindowEvent& event);
  void window_destroyed(const std::string& label);
  // The top frame of window `label` committed a new document (a load or a reload, not a change
  // of fragment or history state): the page's listeners and channels end with the old one.
  void page_document_committed(const std::string& label);
  // The desktop session is ending and the system may end the process as soon as the back-end
  // returns (Windows: WM_ENDSESSION): the services end now, on the main thread, and the loop
  // is asked to stop.
  void end_session();
  // What exit() and restart() asked for (any thread).
  int exit_code() const { return m_exit_code.load(); }
  bool restart_requested() const { return m_restart.load(); }
  bool exit_requested() const { return m_exit_requested.load(); }

 protected:
  App();

  // -- for the back-end's App, which owns the loop, main thread --
  // At the end, from shutdown_impl: every window counts as destroyed from now on (its methods
  // fail), while the back-end lets go of the native side without window events.
  void retire_windows();
  // Runs queued main-thread work (back-ends call it from their loop).
  void drain_main_queue();
  void set_main_thread();

 private:
  friend class Window;
  friend class TrayIcon;
  friend class Channel;
  friend class Bridge;

  virtual Result<std::shared_ptr<Window>> create_window_impl(const WindowOptions& options) = 0;
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_impl(const TrayOptions& options) = 0;
  virtual Result<std::vector<Monitor>> monitors_impl() = 0;
  // Wakes the loop so that it calls drain_main_queue(); any thread.
  virtual void wake_main_impl() = 0;
  // Runs the loop until exit is requested (main thread).
  virtual void run_loop_impl() = 0;
  virtual void quit_loop_impl() = 0;
  virtual Result<void> show_notification_impl(const NotificationRequest& request) = 0;
  virtual Result<void> open_with_default_handler_impl(const std::string& target) = 0;
  virtual Result<void> show_settings_impl();
  virtual bool has_settings_page_impl() const { return false; }
  virtual void restart_impl();
  // The back-end's transport lines of the bridge's page script (Bridge::page_script).
  virtual std::string_view page_transport_impl() const = 0;
  // The started services' exit, once, whichever of run(), exit_now() and end_session() comes first.
  void end_services();
  // Main thread, once, after the services ended and before a restart or the return from run():
  // the back-end lets go of its native side in order (the web engine writes its data out).
  virtual void shutdown_impl() {}

  static constexpr const char* kLoopNotRunning = "the event loop is not running";
  // Runs fn on the main thread and waits; returns without running it once the queue is closed.
  void run_on_main_void(const std::function<void()>& fn);

  std::shared_ptr<void> resource_any(std::uint32_t rid);
  Result<void> post_to_page(const std::string& label, const Json& message);

  struct Impl;
  std::unique_ptr<Impl> m_impl;
  std::shared_ptr<const AppConfig> m_config;
  std::vector<std::unique_ptr<Service>> m_services;
  std::vector<std::string> m_arguments;
  std::string m_activation_token;
  std::string m_invoke_key;
  std::mutex m_state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> m_states;
  std::once_flag m_settings_once;
  std::unique_ptr<Settings> m_settings;
  std::atomic<int> m_exit_code{0};
  std::atomic<bool> m_exit_requested{false};
  std::atomic<bool> m_restart{false};
};

inline void Window::set_badge_count(std::int64_t count) {
  App* app = m_app;
  app->post_to_main([app, label = m_label, count] {
    if (auto w = app->window(label); w && w->alive()) w->set_badge_count_impl(count);
  });
}

// Made by the back-end this executable links (headless, gtk or win32).
Result<std::unique_ptr<App>> create_app();

}  // namespace palomire
