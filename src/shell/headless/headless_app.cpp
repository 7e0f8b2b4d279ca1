// The in-memory back-end. Deterministic: nothing happens unless the program or a test asks.
#include <cmath>

#include "shell/headless/headless_testing.hpp"

namespace palomire {

// ---- window ---------------------------------------------------------------------------------

HeadlessWindow::HeadlessWindow(HeadlessApp& app, const WindowOptions& opts)
    : Window(app, opts.label), options(opts), m_headless(app) {
  // The body starts from the options given. The remaining state, such as minimized and focused,
  // keeps its defaults until an operation changes it.
  current_title = opts.title;
  current_url = opts.url;
  visible = opts.visible;
  // The options give a logical size and `size` holds physical pixels: 333 wide at a scale of 1.25
  // is 416.25, stored as 416.
  size = {static_cast<std::uint32_t>(std::lround(opts.inner_size.width * scale)),
          static_cast<std::uint32_t>(std::lround(opts.inner_size.height * scale))};
}

// Records the operation before looking for a planned failure, so a failed attempt is in
// `operations` too. The entry in `failures` is not removed: the operation goes on failing until
// the entry is taken out.
Result<void> HeadlessWindow::check(const char* op) {
  operations.emplace_back(op);
  if (auto it = failures.find(op); it != failures.end()) return fail(it->second);
  return ok();
}

Result<void> HeadlessWindow::show_impl() {
  // The check comes before the change here and in the operations below, so a failed call leaves
  // the state as it was.
  if (auto r = check("show"); !r) return r;
  visible = true;
  return ok();
}
Result<void> HeadlessWindow::hide_impl() {
  if (auto r = check("hide"); !r) return r;
  visible = false;
  // A hidden window cannot keep the focus. Showing it again does not give the focus back.
  focused = false;
  return ok();
}
Result<void> HeadlessWindow::minimize_impl() {
  if (auto r = check("minimize"); !r) return r;
  minimized = true;
  return ok();
}
Result<void> HeadlessWindow::unminimize_impl() {
  if (auto r = check("unminimize"); !r) return r;
  minimized = false;
  return ok();
}
Result<void> HeadlessWindow::maximize_impl() {
  if (auto r = check("maximize"); !r) return r;
  // Only the flag changes: `size` stays as it was and no Resized event goes out.
  maximized = true;
  return ok();
}
Result<void> HeadlessWindow::unmaximize_impl() {
  if (auto r = check("unmaximize"); !r) return r;
  maximized = false;
  return ok();
}
Result<void> HeadlessWindow::set_focus_impl() {
  if (auto r = check("set_focus"); !r) return r;
  focused = true;
  // The token is taken only once the check has passed, so a failed call leaves it with the app.
  // Each successful call adds one entry.
  focus_tokens.push_back(app().take_activation_token());
  return ok();
}
Result<void> HeadlessWindow::request_user_attention_impl(AttentionKind kind) {
  if (auto r = check("request_user_attention"); !r) return r;
  attention_requests.push_back(kind);
  return ok();
}
Result<void> HeadlessWindow::set_title_impl(const std::string& title) {
  if (auto r = check("set_title"); !r) return r;
  current_title = title;
  return ok();
}
Result<std::string> HeadlessWindow::title_impl() {
  // The error is wrapped anew because a Result<void> does not convert to a Result with a value.
  // Reads are recorded in `operations` as well.
  if (auto r = check("title"); !r) return std::unexpected(r.error());
  return current_title;
}
Result<bool> HeadlessWindow::is_visible_impl() {
  if (auto r = check("is_visible"); !r) return std::unexpected(r.error());
  return visible;
}
Result<bool> HeadlessWindow::is_minimized_impl() {
  if (auto r = check("is_minimized"); !r) return std::unexpected(r.error());
  return minimized;
}
Result<bool> HeadlessWindow::is_maximized_impl() {
  if (auto r = check("is_maximized"); !r) return std::unexpected(r.error());
  return maximized;
}
Result<bool> HeadlessWindow::is_fullscreen_impl() {
  if (auto r = check("is_fullscreen"); !r) return std::unexpected(r.error());
  return fullscreen;
}
Result<void> HeadlessWindow::set_fullscreen_impl(bool value) {
  if (auto r = check("set_fullscreen"); !r) return r;
  fullscreen = value;
  return ok();
}
Result<bool> HeadlessWindow::is_decorated_impl() {
  if (auto r = check("is_decorated"); !r) return std::unexpected(r.error());
  return decorated;
}
Result<void> HeadlessWindow::set_decorations_impl(bool value) {
  if (auto r = check("set_decorations"); !r) return r;
  decorated = value;
  return ok();
}
Result<PhysicalSize> HeadlessWindow::inner_size_impl() {
  if (auto r = check("inner_size"); !r) return std::unexpected(r.error());
  return size;
}
Result<void> HeadlessWindow::set_inner_size_impl(PhysicalSize value) {
  if (auto r = check("set_inner_size"); !r) return r;
  // Stored before the event goes out, so that a listener asking for the size gets the new one. The
  // event is sent even when the size is the same as before.
  size = value;
  WindowEvent e;
  e.kind = WindowEventKind::Resized;
  e.size = value;
  m_headless.dispatch_window_event(label(), e);
  return ok();
}
Result<PhysicalPosition> HeadlessWindow::outer_position_impl() {
  if (auto r = check("outer_position"); !r) return std::unexpected(r.error());
  return position;
}
Result<void> HeadlessWindow::set_outer_position_impl(PhysicalPosition value) {
  if (auto r = check("set_outer_position"); !r) return r;
  position = value;
  WindowEvent e;
  e.kind = WindowEventKind::Moved;
  e.position = value;
  m_headless.dispatch_window_event(label(), e);
  return ok();
}
// Without a check: it is not recorded and cannot be made to fail.
Result<double> HeadlessWindow::scale_factor_impl() { return scale; }
Result<void> HeadlessWindow::destroy_impl() {
  if (auto r = check("destroy"); !r) return r;
  m_headless.window_destroyed(label());
  return ok();
}
void HeadlessWindow::set_overlay_icon_impl(const std::optional<Image>& image) {
  // Recorded directly, since there is no result to return: an entry in `failures` for this name
  // has no effect. Taking the overlay away (no image) counts as a set too.
  operations.emplace_back("set_overlay_icon");
  overlay = image;
  ++overlay_sets;
}
Result<void> HeadlessWindow::start_dragging_impl() {
  if (auto r = check("start_dragging"); !r) return r;
  ++drag_starts;
  return ok();
}
Result<std::string> HeadlessWindow::url_impl() {
  if (auto r = check("url"); !r) return std::unexpected(r.error());
  return current_url;
}
Result<void> HeadlessWindow::navigate_impl(const std::string& url) {
  // The app carries out the navigation. `current_url` is not written here, and no operation is
  // recorded here.
  m_headless.page_navigate(label(), url);
  return ok();
}
Result<void> HeadlessWindow::post_to_page_impl(const std::string& message_json) {
  page_messages.push_back(message_json);
  return ok();
}

// ---- tray -----------------------------------------------------------------------------------

HeadlessTray::HeadlessTray(HeadlessApp& app, TrayOptions opts)
    : TrayIcon(app), options(std::move(opts)) {
  // Read from `options`, not from `opts`, which has been moved from by now.
  image = options.image;
  tooltip = options.tooltip;
}

Result<void> HeadlessTray::set_image_impl(const Image& value) {
  image = value;
  return ok();
}
Result<void> HeadlessTray::set_tooltip_impl(const std::string& value) {
  tooltip = value;
  return ok();
}
Result<void> HeadlessTray::set_menu_item_label_impl(const std::string& item_id,
                                                    const std::string& label) {
  // The label changes in `options.menu` itself, so that list shows the current labels, while
  // `options.image` and `options.tooltip` keep the first values. Of items with the same id only
  // the first changes.
  for (auto& item : options.menu) {
    if (item.id == item_id) {
      item.label = label;
      return ok();
    }
  }
  return fail("no menu item " + item_id);
}

// ---- app ------------------------------------------------------------------------------------

HeadlessApp::HeadlessApp() = default;

Result<std::unique_ptr<App>> create_app() {
  auto app = std::make_unique<HeadlessApp>();
  // Runs before the program gets the app, so a test can plan failures ahead of the first call.
  if (HeadlessApp::on_create) HeadlessApp::on_create(*app);
  return app;
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window_impl(const WindowOptions& options) {
  if (create_window_failure) {
    // Fails once: the text is copied out before the reset destroys it, and the next call makes a
    // window. A failed call does not count in `windows_created`.
    auto text = *create_window_failure;
    create_window_failure.reset();
    return fail(text);
  }
  ++windows_created;
  return std::make_shared<HeadlessWindow>(*this, options);
}

Result<std::shared_ptr<TrayIcon>> HeadlessApp::create_tray_impl(const TrayOptions& options) {
  auto tray = std::make_shared<HeadlessTray>(*this, options);
  // The list shares ownership, so a tray can still be looked at after the program lets go of it.
  trays.push_back(tray);
  ++trays_created;
  return tray;
}

void HeadlessApp::wake_main_impl() {
  {
    std::lock_guard lock(m_wake_mutex);
    // The flag remembers a wake that comes while the loop is not waiting. A notification alone
    // would be lost then.
    m_woken = true;
  }
  m_wake_cv.notify_all();
}

void HeadlessApp::run_loop_impl() {
  for (;;) {
    // Runs without the lock, because a task may wake or quit the loop and both take it. A wake
    // during the drain leaves `m_woken` set, so the wait below returns at once and the queue is
    // drained again.
    drain_main_queue();
    std::unique_lock lock(m_wake_mutex);
    // A task that quit the loop ends it here, without a wait. Work queued after that drain is not
    // run by this loop.
    if (m_quit) return;
    m_wake_cv.wait(lock, [&] { return m_woken || m_quit; });
    m_woken = false;
    if (m_quit) return;
  }
}

void HeadlessApp::quit_loop_impl() {
  {
    std::lock_guard lock(m_wake_mutex);
    m_quit = true;
  }
  m_wake_cv.notify_all();
}

Result<void> HeadlessApp::show_notification_impl(const NotificationRequest& request) {
  // Stays set, unlike the failure for creating a window: each request fails until it is cleared,
  // and failed ones are not kept.
  if (notification_failure) return fail(*notification_failure);
  notifications.push_back(request);
  return ok();
}

Result<void> HeadlessApp::show_settings_impl() {
  ++settings_pages_shown;
  return ok();
}

Result<void> HeadlessApp::open_with_default_handler_impl(const std::string& target) {
  if (open_external_failure) return fail(*open_external_failure);
  // Nothing is really opened: the target is only noted, and only when no failure is set.
  opened_externally.push_back(target);
  return ok();
}

}  // namespace palomire
