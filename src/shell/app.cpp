// The back-end neutral part of App: registry, main-thread queue, worker pool, state, resources,
// events and the service lifecycle.
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <set>
#include <thread>

#include "base/fatal.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/random.hpp"
#include "base/z85.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/builtin_services.hpp"
#include "shell/settings.hpp"
#include "shell/shell.hpp"

namespace palomire {

namespace {
constexpr std::size_t kWorkers = 4;

// The worker pool: its threads take its tasks in order. A thread starts when a task finds every
// thread busy, up to the pool's size: a program that never spawns has none waiting.
class WorkerThreads {
 public:
  explicit WorkerThreads(std::size_t size) : m_size(size) {}

  void add(std::function<void()> task) {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(task));
      if (!m_stopping && m_queue.size() > m_idle && m_threads.size() < m_size)
        m_threads.emplace_back([this] { work(); });
    }
    m_cv.notify_one();
  }
  // Queued tasks still run; then the threads end and are joined (a worker that ends the App
  // itself is let go).
  void stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
    }
    m_cv.notify_all();
    // No thread starts once m_stopping is set, so the list no longer changes.
    for (auto& t : m_threads) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else if (t.joinable()) {
        t.join();
      }
    }
    m_threads.clear();
  }

 private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
      --m_idle;
      if (m_queue.empty()) return;
      std::function<void()> task = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the next wait, as it would with its thread
      lock.lock();
    }
  }

  const std::size_t m_size;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  std::size_t m_idle = 0;  // threads waiting for a task
  bool m_stopping = false;
};

}  // namespace

struct NativeListenerEntry {
  std::uint64_t id;
  std::string event;
  NativeListener fn;
};

struct App::Impl {
  std::thread::id main_thread;

  // Main-thread queue. Once the loop has ended it is closed: queued work still runs in the final
  // drain, and later posts are dropped (waiters are released, not left hanging).
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool queue_closed = false;

  std::mutex windows_mutex;
  std::vector<std::shared_ptr<Window>> windows;
  std::set<std::string> page_opened;  // labels of the windows opened on pages' requests

  std::mutex listeners_mutex;
  std::vector<NativeListenerEntry> native_listeners;
  std::uint64_t next_listener_id = 1;

  std::mutex resources_mutex;
  std::map<std::uint32_t, std::shared_ptr<void>> resources;
  std::uint32_t next_resource_id = 1;

  std::vector<std::function<void(const std::string&, const std::string&)>> page_listen_hooks;

  std::vector<WindowEventListener> window_event_listeners;
  InvokeHandler invoke_handler;
  std::unique_ptr<Bridge> bridge;
  // Counts successful starts, so that end_services() does not call exit() on a service whose start
  // failed or was not reached.
  std::size_t started_services = 0;
  bool services_ended = false;

  WorkerThreads workers{kWorkers};

  void stop_pool() { workers.stop(); }
};

App::App() : m_impl(std::make_unique<Impl>()) {
  m_impl->main_thread = std::this_thread::get_id();
  std::array<std::uint8_t, 16> key_bytes{};
  if (auto r = secure_random(key_bytes); !r)
    fatal("could not create the bridge key: " + r.error_text());
  m_invoke_key = *z85_encode(key_bytes);
  m_impl->bridge = std::make_unique<Bridge>(*this);
}

App::~App() {
  // Pending main-thread work is dropped, which releases any worker waiting for it; only then can
  // the pool be joined without waiting forever on a loop that no longer runs.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_impl->queue_mutex);
    m_impl->queue_closed = true;
    // The tasks are moved out under the lock but destroyed after it is released, since destroying
    // their captures can run code that needs the same mutex.
    dropped.swap(m_impl->queue);
  }
  // Destroying a waiting task fulfils its promise, which frees a worker blocked in
  // run_on_main_void(). The join in stop_pool() depends on this having happened.
  dropped.clear();
  m_impl->stop_pool();
  std::lock_guard lock(m_impl->windows_mutex);
  m_impl->windows.clear();
}

void App::set_main_thread() { m_impl->main_thread = std::this_thread::get_id(); }

bool App::on_main_thread() const { return std::this_thread::get_id() == m_impl->main_thread; }

// ---- lifecycle ------------------------------------------------------------------------------

Result<void> App::build(std::shared_ptr<const AppConfig> config, AppSpec spec) {
  m_config = std::move(config);
  m_impl->window_event_listeners = std::move(spec.window_event_listeners);
  m_impl->invoke_handler = std::move(spec.invoke_handler);
  // The shell's own services come first: events and window queries are part of the bridge.
  m_services.push_back(make_event_service());
  m_services.push_back(make_window_service());
  for (auto& service : spec.services) m_services.push_back(std::move(service));
  // Services start in list order, the shell's two first. If one fails, those before it stay
  // counted as started and still get their exit() from end_services().
  for (auto& service : m_services) {
    if (auto r = service->start(*this); !r) return r;
    ++m_impl->started_services;
  }
  // Setup runs once every service has started, so it can look them up and use them.
  if (spec.setup) {
    if (auto r = spec.setup(*this); !r) return r;
  }
  return ok();
}

Result<void> App::add_service(std::unique_ptr<Service> service) {
  if (this->service(service->name()) != nullptr) {
    return fail(fmt::format("a service named {} is already registered", service->name()));
  }
  m_services.push_back(std::move(service));
  // The service is already in the list while it starts, so service() can find it. On failure
  // pop_back() relies on it still being the last one. Windows that already exist are not announced
  // to it through window_ready().
  if (auto r = m_services.back()->start(*this); !r) {
    m_services.pop_back();
    return r;
  }
  ++m_impl->started_services;
  return ok();
}

Service* App::service(std::string_view name) {
  for (auto& s : m_services)
    if (s->name() == name) return s.get();
  return nullptr;
}

std::vector<std::string> App::service_names() const {
  std::vector<std::string> names;
  names.reserve(m_services.size());
  for (auto& s : m_services) names.emplace_back(s->name());
  return names;
}

int App::run() {
  set_main_thread();
  // An exit requested before this point, for instance during setup, skips the loop entirely.
  if (!exit_requested()) run_loop_impl();
  // Work queued before the loop ended still runs; later posts are dropped.
  drain_main_queue();
  // The queue is still open while services end, so work they post is kept and runs in the drain
  // after closing.
  end_services();
  {
    std::lock_guard lock(m_impl->queue_mutex);
    m_impl->queue_closed = true;
  }
  drain_main_queue();
  shutdown_impl();
  // Restarting comes last, after the services have ended and shutdown_impl() has returned.
  if (restart_requested()) restart_impl();
  return exit_code();
}

// The code and the flag are set before the quit is posted: run() reads the flag before it starts
// the loop, and the code after the loop. This returns without waiting for the loop to end.
void App::exit(int code) {
  m_exit_code = code;
  m_exit_requested = true;
  post_to_main([this] { quit_loop_impl(); });
}

void App::restart() {
  m_restart = true;
  exit(0);
}

void App::restart_impl() {}

// The flag is raised before the first exit() call, so a nested or later call does nothing. That
// lets end_session() or exit_now() end the services ahead of run() without ending them twice.
void App::end_services() {
  if (m_impl->services_ended) return;
  m_impl->services_ended = true;
  for (std::size_t i = 0; i < m_impl->started_services && i < m_services.size(); ++i)
    m_services[i]->exit(*this);
}

// The services have ended by the time this returns, rather than once the loop winds down; the call
// in run() then finds the flag set.
void App::end_session() {
  exit(0);
  end_services();
}

void App::exit_now(int code) {
  end_services();
  // std::_Exit runs no destructors or atexit handlers and need not flush streams, so buffered
  // output is pushed out by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// ---- threads --------------------------------------------------------------------------------

void App::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard lock(m_impl->queue_mutex);
    // A post after closing is dropped silently; the caller gets no sign of it.
    if (m_impl->queue_closed) return;
    m_impl->queue.push_back(std::move(fn));
  }
  wake_main_impl();
}

void App::run_on_main_void(const std::function<void()>& fn) {
  // Waiting here for a queued task would block the very thread that has to run it, so the call is
  // made directly.
  if (on_main_thread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(m_impl->queue_mutex);
    // With the queue closed this returns without having run fn.
    if (m_impl->queue_closed) return;
    // The promise is fulfilled when the task ran or was discarded, so a waiter is never stranded.
    struct Completion {
      std::shared_ptr<std::promise<void>> promise;
      ~Completion() {
        if (promise) promise->set_value();
      }
    };
    // Filled in place: a temporary Completion would fulfil the promise as it dies, releasing the
    // waiter before fn ran.
    auto completion = std::make_shared<Completion>();
    completion->promise = done;
    // fn is captured by reference, which holds because the caller stays in wait() until the task
    // has run or been discarded. Completion sits behind a shared_ptr because std::function needs
    // copyable captures; its promise is set when the last copy goes.
    m_impl->queue.push_back([&fn, completion] { fn(); });
  }
  wake_main_impl();
  future.wait();
}

void App::drain_main_queue() {
  for (;;) {
    // Declared inside the loop, so each task is destroyed, and its waiter released, before the
    // next one starts.
    std::function<void()> task;
    {
      std::lock_guard lock(m_impl->queue_mutex);
      if (m_impl->queue.empty()) return;
      task = std::move(m_impl->queue.front());
      m_impl->queue.pop_front();
    }
    // The lock is not held here, so a task may post further work; while the queue is open, that
    // work also runs before this returns.
    task();
  }
}

void App::spawn(std::function<void()> task) { m_impl->workers.add(std::move(task)); }

// ---- windows --------------------------------------------------------------------------------

std::vector<std::shared_ptr<Window>> App::windows() {
  // Callers get a copy they can walk without the lock, and its shared pointers keep windows alive
  // that are removed meanwhile.
  std::lock_guard lock(m_impl->windows_mutex);
  return m_impl->windows;
}

std::size_t App::page_opened_windows() {
  std::lock_guard lock(m_impl->windows_mutex);
  return m_impl->page_opened.size();
}

std::shared_ptr<Window> App::window(std::string_view label) {
  std::lock_guard lock(m_impl->windows_mutex);
  for (auto& w : m_impl->windows)
    if (w->label() == label) return w;
  return nullptr;
}

Result<std::shared_ptr<Window>> App::create_window(WindowOptions options) {
  if (options.label.empty()) return fail("a window needs a label");
  return run_on_main([&]() -> Result<std::shared_ptr<Window>> {
    if (window(options.label))
      return fail(fmt::format("a window with label {} already exists", options.label));
    std::vector<std::string> scripts;
    scripts.push_back(m_impl->bridge->page_script(page_transport_impl()));
    for (auto& service : m_services)
      for (auto& script : service->page_scripts(*this)) scripts.push_back(std::move(script));
    for (auto& script : options.init_scripts) scripts.push_back(std::move(script));
    options.init_scripts = std::move(scripts);
    if (!options.icon && m_config && m_config->default_window_icon)
      options.icon = m_config->default_window_icon;
    auto created = create_window_impl(options);
    if (!created) return created;
    {
      std::lock_guard lock(m_impl->windows_mutex);
      m_impl->windows.push_back(*created);
      if (options.opened_by_page) m_impl->page_opened.insert(options.label);
    }
    for (auto& service : m_services) service->window_ready(*this, **created);
    return created;
  });
}

bool App::dispatch_window_event(const std::string& label, const WindowEvent& event) {
  auto target = window(label);
  // An event for an unknown label counts as not prevented.
  if (!target) return true;
  bool prevented = false;
  WindowEvent delivered = event;
  // The flag lives on this stack frame, so an event copied by a receiver must not be used to
  // prevent the close after dispatch returns.
  delivered.m_close_prevented = &prevented;
  // Services see the event before the listeners, and preventing the close does not keep it from
  // those that follow.
  for (auto& service : m_services) service->window_event(*this, *target, delivered);
  for (auto& listener : m_impl->window_event_listeners) listener(*this, *target, delivered);
  return !prevented;
}

void App::window_destroyed(const std::string& label) {
  std::shared_ptr<Window> gone;
  {
    std::lock_guard lock(m_impl->windows_mutex);
    auto& list = m_impl->windows;
    m_impl->page_opened.erase(label);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->label() == label) {
        gone = *it;
        list.erase(it);
        break;
      }
    }
  }
  if (!gone) return;
  WindowEvent event;
  event.kind = WindowEventKind::Destroyed;
  for (auto& service : m_services) service->window_event(*this, *gone, event);
  for (auto& listener : m_impl->window_event_listeners) listener(*this, *gone, event);
  gone->m_destroyed = true;
  m_impl->bridge->forget_window(label);
}

void App::page_document_committed(const std::string& label) {
  m_impl->bridge->document_committed(label);
}

void App::retire_windows() {
  // Windows are only marked here: they stay in the list and no Destroyed event is sent.
  for (auto& w : windows()) w->m_destroyed = true;
}

Result<std::shared_ptr<TrayIcon>> App::create_tray(TrayOptions options) {
  // Capturing options by reference works because run_on_main() waits for the result before this
  // function returns.
  return run_on_main([&] { return create_tray_impl(options); });
}

Result<std::vector<Monitor>> App::monitors() {
  return run_on_main([&] { return monitors_impl(); });
}

Result<void> App::show_notification(const NotificationRequest& request) {
  return run_on_main([&] { return show_notification_impl(request); });
}

Result<void> App::open_with_default_handler(const std::string& target) {
  return run_on_main([&] { return open_with_default_handler_impl(target); });
}

Settings& App::settings() {
  std::call_once(m_settings_once, [this] {
    std::filesystem::path file;
    if (auto folder = roaming_app_folder(config().identifier)) {
      file = *folder / "preferences.json";
    } else {
      log_warn(kSettingsLog, "no folder for the preferences, they are kept for this run only: {}",
               folder.error_text());
    }
    m_settings = std::make_unique<Settings>(std::move(file));
  });
  return *m_settings;
}

Result<void> App::show_settings() {
  return run_on_main([&] { return show_settings_impl(); });
}

Result<void> App::show_settings_impl() { return fail("this program has no settings page here"); }

// ---- events ---------------------------------------------------------------------------------

std::uint64_t App::listen(std::string event, NativeListener listener) {
  std::lock_guard lock(m_impl->listeners_mutex);
  std::uint64_t id = m_impl->next_listener_id++;
  m_impl->native_listeners.push_back({id, std::move(event), std::move(listener)});
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(m_impl->listeners_mutex);
  // An emit() that has already copied its listeners can still call this one after it was removed.
  std::erase_if(m_impl->native_listeners, [&](const NativeListenerEntry& e) { return e.id == id; });
}

void App::on_page_listen(
    std::function<void(const std::string& event, const std::string& label)> hook) {
  (void)run_on_main([&] {
    // The list has no mutex, so adding is confined to the main thread.
    m_impl->page_listen_hooks.push_back(std::move(hook));
    return ok();
  });
}

Result<void> App::emit(std::string_view event, const Json& payload) {
  // Matching listeners are copied under the lock and called without it, so a listener may call
  // listen(), unlisten() or emit() without deadlock. They run on the emitting thread, before the
  // pages get the event.
  std::vector<NativeListener> natives;
  {
    std::lock_guard lock(m_impl->listeners_mutex);
    for (auto& e : m_impl->native_listeners)
      if (e.event == event) natives.push_back(e.fn);
  }
  for (auto& fn : natives) fn(payload);
  m_impl->bridge->deliver_event(std::nullopt, std::string(event), payload);
  return ok();
}

Result<void> App::emit_to(std::string_view target, std::string_view event, const Json& payload) {
  std::vector<NativeListener> natives;
  {
    std::lock_guard lock(m_impl->listeners_mutex);
    for (auto& e : m_impl->native_listeners)
      if (e.event == event) natives.push_back(e.fn);
  }
  // The target narrows only the delivery to pages; native listeners for this event are called
  // whatever the target is.
  for (auto& fn : natives) fn(payload);
  m_impl->bridge->deliver_event(std::string(target), std::string(event), payload);
  return ok();
}

// ---- resources ------------------------------------------------------------------------------

std::uint32_t App::add_resource(std::shared_ptr<void> resource) {
  std::lock_guard lock(m_impl->resources_mutex);
  // Ids count up from 1 and are not tied to a type; shared_ptr<void> still destroys the resource
  // with its original deleter.
  std::uint32_t rid = m_impl->next_resource_id++;
  m_impl->resources.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<void> App::resource_any(std::uint32_t rid) {
  std::lock_guard lock(m_impl->resources_mutex);
  auto it = m_impl->resources.find(rid);
  // An unknown id gives null. The caller must cast the result back to the type that was added, as
  // nothing here records it.
  return it == m_impl->resources.end() ? nullptr : it->second;
}

// ---- bridge entry points --------------------------------------------------------------------

Bridge& Bridge::of(App& app) { return *app.m_impl->bridge; }

void Bridge::notify_page_listen(App& app, const std::string& event, const std::string& label) {
  for (auto& hook : app.m_impl->page_listen_hooks) hook(event, label);
}

void App::receive_page_message(const std::string& label, const std::string& origin,
                               std::string_view message, PageReply reply) {
  m_impl->bridge->receive(label, origin, message, std::move(reply), m_impl->invoke_handler);
}

Result<void> App::post_to_page(const std::string& label, const Json& message) {
  auto target = window(label);
  if (!target) return fail("window not found");
  // Serialised on the calling thread, so the message need not outlive this call.
  std::string text = dump_json(message);
  // On the main thread the result tells whether posting worked. From another thread, ok() only
  // means that the message was handed to the queue.
  if (on_main_thread())
    return target->alive() ? target->post_to_page_impl(text) : fail("window has been destroyed");
  // Posted, not awaited: messages keep their order through the main queue.
  post_to_main([target, text = std::move(text)] {
    // Checked again because the window can be destroyed while the message waits; it is then
    // dropped. The captured pointer keeps the object itself valid until the check.
    if (target->alive()) (void)target->post_to_page_impl(text);
  });
  return ok();
}

}  // namespace palomire
