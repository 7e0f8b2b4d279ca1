// The hooks through which tests drive the in-memory back-end as the page and the user.
#include "shell/headless/headless_testing.hpp"

namespace palomire {

// Drives the in-memory back-end from a test on the main thread. Page hooks feed messages and
// navigations into App's back-end entry points; user hooks go through the window's state, its
// close request or an event dispatch; tray hooks call the callbacks stored in the tray options. A
// reply may need queued work to run first, so a test pumps the queue before it reads one.
void HeadlessApp::pump() { drain_main_queue(); }

bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    drain_main_queue();
    if (done()) return true;
    // A wake that arrived during the drain has left m_woken true, so the wait returns at once
    // instead of losing it.
    std::unique_lock lock(m_wake_mutex);
    if (!m_wake_cv.wait_until(lock, deadline, [&] { return m_woken; })) {
      // Queued work must not run with m_wake_mutex held. This last drain lets work that arrived
      // right at the deadline still count.
      lock.unlock();
      drain_main_queue();
      return done();
    }
    m_woken = false;
  }
}

// Null for an unknown label. The pointer does not own the window, so don't keep it past the
// window's life.
HeadlessWindow* HeadlessApp::headless_window(const std::string& label) {
  return dynamic_cast<HeadlessWindow*>(window(label).get());
}

std::shared_ptr<std::optional<std::string>> HeadlessApp::page_send(const std::string& label,
                                                                   const std::string& origin,
                                                                   std::string_view text) {
  // The callback shares ownership of the slot, so a reply that comes after the caller stopped
  // waiting still has somewhere to land.
  auto slot = std::make_shared<std::optional<std::string>>();
  receive_page_message(label, origin, text,
                       [slot](const std::string& envelope) { *slot = envelope; });
  return slot;
}

std::optional<Json> HeadlessApp::page_invoke(const std::string& label, const std::string& origin,
                                             const std::string& command, const Json& args,
                                             std::optional<std::string> key,
                                             std::chrono::milliseconds timeout) {
  Json message = Json::object();
  message["cmd"] = command;
  // A test can pass a wrong key on purpose: no reply ever comes then, and the call returns nullopt
  // once the whole timeout has passed.
  message["key"] = key ? *key : invoke_key();
  message["args"] = args;
  auto slot = page_send(label, origin, message.dump());
  pump_until([&] { return slot->has_value(); }, timeout);
  if (!slot->has_value()) return std::nullopt;
  return parse_json(**slot);
}

bool HeadlessApp::page_navigate(const std::string& label, const std::string& url) {
  auto* w = headless_window(label);
  if (!w) return false;
  // A refusal leaves the URL and the old document's listeners and channels untouched; without a
  // callback the navigation goes ahead.
  if (w->options.on_navigation && !w->options.on_navigation(NavigationRequest{url})) return false;
  w->current_url = url;
  page_document_committed(label);
  return true;
}

void HeadlessApp::page_download_finished(const std::string& label, const std::string& url,
                                         bool success) {
  auto* w = headless_window(label);
  if (w && w->options.on_download_finished) w->options.on_download_finished(url, success);
}

void HeadlessApp::user_close(const std::string& label) {
  auto w = window(label);
  // Takes the public close path, so listeners can still prevent it.
  if (w) (void)w->close();
}

void HeadlessApp::user_minimize(const std::string& label) {
  if (auto* w = headless_window(label)) w->minimized = true;
}

void HeadlessApp::user_move(const std::string& label, PhysicalPosition position) {
  auto* w = headless_window(label);
  if (!w) return;
  // Stored before the dispatch, so a listener that asks the window already finds the new position.
  w->position = position;
  WindowEvent e;
  e.kind = WindowEventKind::Moved;
  e.position = position;
  dispatch_window_event(label, e);
}

void HeadlessApp::user_resize(const std::string& label, PhysicalSize size) {
  auto* w = headless_window(label);
  if (!w) return;
  w->size = size;
  WindowEvent e;
  e.kind = WindowEventKind::Resized;
  e.size = size;
  dispatch_window_event(label, e);
}

void HeadlessApp::user_drop_files(const std::string& label, std::vector<std::string> paths) {
  WindowEvent e;
  e.kind = WindowEventKind::FilesDropped;
  e.paths = std::move(paths);
  dispatch_window_event(label, e);
}

void HeadlessApp::tray_event(const TrayEvent& event) {
  for (auto& t : trays)
    if (t->options.on_event) t->options.on_event(*this, event);
}

void HeadlessApp::tray_menu(const std::string& item_id) {
  for (auto& t : trays)
    if (t->options.on_menu_item) t->options.on_menu_item(*this, item_id);
}

}  // namespace palomire
