// Window, TrayIcon and Service: the public methods check, hop to the main thread and call the
// back-end's *_impl there.
#include "shell/shell.hpp"

namespace palomire {

namespace {
// Puts a thread-neutral front on the back-end: callers use Window and TrayIcon from their own
// thread and get back what the *_impl call gave on the main thread. The Window calls that return a
// Result pass through on_main, which refuses a destroyed window before any back-end code runs. The
// overlay icon is posted instead, with nothing to report. TrayIcon goes straight to run_on_main,
// with no destroyed check, and Service gets defaults that do nothing.
constexpr const char* kDestroyed = "window has been destroyed";
}

Window::Window(App& app, std::string label) : m_app(&app), m_label(std::move(label)) {}
Window::~Window() = default;

// T is named at each call, since it can't be deduced from the callable. The callables hold the
// caller's arguments by reference, which works because the caller waits here for the Result; a
// posted call would need copies, as in set_overlay_icon.
template <typename T, typename Fn>
Result<T> Window::on_main(Fn&& fn) {
  return m_app->run_on_main([&]() -> Result<T> {
    // Tested on the main thread, right before the call, so a window destroyed while the caller was
    // waiting for its turn is still caught.
    if (m_destroyed) return fail(kDestroyed);
    return fn();
  });
}

Result<void> Window::show() {
  return on_main<void>([&] { return show_impl(); });
}
Result<void> Window::hide() {
  return on_main<void>([&] { return hide_impl(); });
}
Result<void> Window::minimize() {
  return on_main<void>([&] { return minimize_impl(); });
}
Result<void> Window::unminimize() {
  return on_main<void>([&] { return unminimize_impl(); });
}
Result<void> Window::maximize() {
  return on_main<void>([&] { return maximize_impl(); });
}
Result<void> Window::unmaximize() {
  return on_main<void>([&] { return unmaximize_impl(); });
}
Result<void> Window::set_focus() {
  return on_main<void>([&] { return set_focus_impl(); });
}
Result<void> Window::request_user_attention(AttentionKind kind) {
  return on_main<void>([&] { return request_user_attention_impl(kind); });
}
Result<void> Window::set_title(std::string title) {
  return on_main<void>([&] { return set_title_impl(title); });
}
Result<std::string> Window::title() {
  return on_main<std::string>([&] { return title_impl(); });
}
Result<bool> Window::is_visible() {
  return on_main<bool>([&] { return is_visible_impl(); });
}
Result<bool> Window::is_minimized() {
  return on_main<bool>([&] { return is_minimized_impl(); });
}
Result<bool> Window::is_maximized() {
  return on_main<bool>([&] { return is_maximized_impl(); });
}
Result<bool> Window::is_fullscreen() {
  return on_main<bool>([&] { return is_fullscreen_impl(); });
}
Result<void> Window::set_fullscreen(bool fullscreen) {
  return on_main<void>([&] { return set_fullscreen_impl(fullscreen); });
}
Result<bool> Window::is_decorated() {
  return on_main<bool>([&] { return is_decorated_impl(); });
}
Result<void> Window::set_decorations(bool decorated) {
  return on_main<void>([&] { return set_decorations_impl(decorated); });
}
Result<PhysicalSize> Window::inner_size() {
  return on_main<PhysicalSize>([&] { return inner_size_impl(); });
}
Result<void> Window::set_inner_size(PhysicalSize size) {
  return on_main<void>([&] { return set_inner_size_impl(size); });
}
Result<PhysicalPosition> Window::outer_position() {
  return on_main<PhysicalPosition>([&] { return outer_position_impl(); });
}
Result<void> Window::set_outer_position(PhysicalPosition position) {
  return on_main<void>([&] { return set_outer_position_impl(position); });
}
Result<double> Window::scale_factor() {
  return on_main<double>([&] { return scale_factor_impl(); });
}
// Asks first: CloseRequested is dispatched under the window's label, and only a true answer leads
// to destroy_impl. A false answer leaves the window as it is and still returns ok, so success
// doesn't mean that the window is gone.
Result<void> Window::close() {
  return on_main<void>([&]() -> Result<void> {
    WindowEvent event;
    event.kind = WindowEventKind::CloseRequested;
    if (m_app->dispatch_window_event(m_label, event)) return destroy_impl();
    return ok();
  });
}
// Unlike close(), sends no CloseRequested here, so nothing gets the chance to keep the window.
Result<void> Window::destroy() {
  return on_main<void>([&] { return destroy_impl(); });
}
// Doesn't wait, so the window may be gone when the posted call runs. The closure therefore holds
// the label and the App, not this, and looks the window up again; if none is found, or it is no
// longer alive, the image is dropped silently.
void Window::set_overlay_icon(std::optional<Image> image) {
  auto self_label = m_label;
  App* app = m_app;
  app->post_to_main([app, self_label, image = std::move(image)] {
    if (auto w = app->window(self_label); w && w->alive()) w->set_overlay_icon_impl(image);
  });
}
Result<void> Window::start_dragging() {
  return on_main<void>([&] { return start_dragging_impl(); });
}
Result<std::string> Window::url() {
  return on_main<std::string>([&] { return url_impl(); });
}
Result<void> Window::navigate(std::string url) {
  return on_main<void>([&] { return navigate_impl(url); });
}

// ---- TrayIcon -------------------------------------------------------------------------------

TrayIcon::TrayIcon(App& app) : m_app(&app) {}
TrayIcon::~TrayIcon() = default;

// The sizes are handed over before the image, so the back-end has them when set_image_impl runs.
// Both happen in one hop, and the Result is that of set_image_impl alone.
Result<void> TrayIcon::set_image(Image image, std::vector<Image> sizes) {
  return m_app->run_on_main([&] {
    set_image_sizes_impl(sizes);
    return set_image_impl(image);
  });
}
Result<void> TrayIcon::set_tooltip(std::string tooltip) {
  return m_app->run_on_main([&] { return set_tooltip_impl(tooltip); });
}
Result<void> TrayIcon::set_menu_item_label(std::string item_id, std::string label) {
  return m_app->run_on_main([&] { return set_menu_item_label_impl(item_id, label); });
}
// The first test is for a Result that holds a value, the second for the value itself: a failed
// call reads as not shown.
bool TrayIcon::shown() const {
  auto shown = m_app->run_on_main([&]() -> Result<bool> { return shown_impl(); });
  return shown && *shown;
}

// ---- Service defaults -----------------------------------------------------------------------

Result<void> Service::start(App&) { return ok(); }
// Empty bodies, so a service overrides just the hooks it needs.
void Service::window_ready(App&, Window&) {}
void Service::window_event(App&, Window&, const WindowEvent&) {}
void Service::exit(App&) {}
CommandTable Service::commands() { return {}; }
std::vector<std::string> Service::page_scripts(const App&) const { return {}; }

}  // namespace palomire
