// The window-state service: restore on window-ready, follow moves and resizes, save at exit.
// Window operations are never called with the store's lock held: they may report events that
// come back into this service on the same thread.
#include "services/window_state/window_state_service.hpp"

#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "config/config.hpp"

namespace palomire {

namespace fs = std::filesystem;

WindowStateService::WindowStateService(WindowStateOptions options)
    : m_options(std::move(options)) {}

Result<void> WindowStateService::start(App& app) {
  if (m_options.folder) {
    m_file_path = *m_options.folder / kWindowStateFileName;
  } else if (auto folder = roaming_app_folder(app.config().identifier)) {
    m_file_path = *folder / kWindowStateFileName;
  }
  if (m_file_path.empty()) return ok();
  // Whatever is wrong with the file, the program starts with no remembered state, and the next
  // save replaces the file. Only a missing file is the usual case that goes unmentioned.
  auto loaded = read_window_state_file(m_file_path);
  if (loaded) {
    m_store.with([&](Store& store) { store.saved = std::move(*loaded); });
    return ok();
  }
  std::error_code ec;
  if (fs::symlink_status(m_file_path, ec).type() != fs::file_type::not_found)
    log_warn(kWindowStateLogTarget, "the window state of the last run is not restored: {}",
             loaded.error_text());
  return ok();
}

void WindowStateService::set_main_window_label(std::string label) {
  m_store.with([&](Store& store) {
    if (!store.main_label) store.main_label = std::move(label);
  });
}

WindowState* WindowStateService::entry_of(Store& store, const std::string& label) {
  if (store.main_label == label) {
    auto it = store.saved.find(std::string(kMainWindowStateKey));
    return it == store.saved.end() ? nullptr : &it->second;
  }
  auto it = store.run_only.find(label);
  return it == store.run_only.end() ? nullptr : &it->second;
}

template <typename Fn>
void WindowStateService::update(const std::string& label, Fn&& fn) {
  m_store.with([&](Store& store) {
    if (!store.followed.contains(label)) return;
    if (WindowState* entry = entry_of(store, label)) fn(*entry);
  });
}

bool WindowStateService::is_followed(const std::string& label, bool* restoring) {
  auto followed = m_store.with([&](Store& store) {
    if (restoring) *restoring = store.restoring.contains(label);
    return store.followed.contains(label);
  });
  return followed.value_or(false);
}

std::optional<WindowState> WindowStateService::state_of(const std::string& label) {
  auto found = m_store.with([&](Store& store) -> std::optional<WindowState> {
    if (!store.followed.contains(label)) return std::nullopt;
    if (WindowState* entry = entry_of(store, label)) return *entry;
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

std::optional<WindowStateMap> WindowStateService::saved_states() {
  return m_store.with([](Store& store) { return store.saved; });
}

void WindowStateService::window_ready(App& app, Window& window) {
  const std::string& label = window.label();
  // Take the window as followed before anything is applied, so that the moves and resizes it
  // reports while restoring are recognised as its own.
  auto remembered = m_store.with([&](Store& store) -> std::optional<WindowState> {
    if (!store.main_label) store.main_label = label;
    store.followed.insert(label);
    const WindowState* entry = entry_of(store, label);
    if (entry == nullptr || entry->is_default()) return std::nullopt;
    store.restoring.insert(label);
    return *entry;
  });
  if (!remembered) return;  // poisoned store: leave the window as the shell made it

  if (*remembered) {
    (void)restore(app, window, **remembered);  // a failing step keeps what was applied
    m_store.with([&](Store& store) { store.restoring.erase(label); });
    return;
  }

  // No entry: start one from what the window is now.
  WindowState current;
  [&] {
    auto size = window.inner_size();
    if (!size) return;
    current.width = size->width;
    current.height = size->height;
    auto maximized = window.is_maximized();
    if (!maximized) return;
    current.maximized = *maximized;
    auto visible = window.is_visible();
    if (!visible) return;
    current.visible = *visible;
    auto decorated = window.is_decorated();
    if (!decorated) return;
    current.decorated = *decorated;
    auto fullscreen = window.is_fullscreen();
    if (!fullscreen) return;
    current.fullscreen = *fullscreen;
    // Last: where a window cannot know its position (Wayland), the entry has none.
    auto position = window.outer_position();
    if (!position) return;
    current.x = position->x;
    current.y = position->y;
  }();
  m_store.with([&](Store& store) {
    if (store.main_label == label) {
      store.saved.insert_or_assign(std::string(kMainWindowStateKey), current);
    } else {
      store.run_only.insert_or_assign(label, current);
    }
  });
  if (window.show()) (void)window.set_focus();
}

Result<void> WindowStateService::restore(App& app, Window& window, const WindowState& state) {
  if (auto r = window.set_decorations(state.decorated); !r) return r;
  auto monitors = app.monitors();
  if (!monitors) return fail(monitors.error_text());
  // A window whose monitor was unplugged would otherwise come back where nobody can see it, and
  // one larger than the screen where the engine cannot draw it.
  const RestoredGeometry geometry = fit_to_work_area(state, *monitors);
  if (geometry.position) {
    if (auto r = window.set_outer_position(*geometry.position); !r) return r;
  }
  if (auto r = window.set_inner_size(geometry.size); !r) return r;
  if (state.maximized) {
    if (auto r = window.maximize(); !r) return r;
  }
  if (auto r = window.set_fullscreen(state.fullscreen); !r) return r;
  if (state.visible) {
    if (auto r = window.show(); !r) return r;
    if (auto r = window.set_focus(); !r) return r;
  }
  return ok();
}

void WindowStateService::window_event(App& /*app*/, Window& window, const WindowEvent& event) {
  const std::string& label = window.label();
  bool restoring = false;
  switch (event.kind) {
    case WindowEventKind::Resized: {
      if (!is_followed(label, &restoring) || restoring) return;
      // A maximised or minimised window's size says nothing about the size to come back to.
      auto maximized = window.is_maximized();
      if (!maximized || *maximized) return;
      auto minimized = window.is_minimized();
      if (!minimized || *minimized) return;
      update(label, [&](WindowState& state) {
        state.width = event.size.width;
        state.height = event.size.height;
      });
      return;
    }
    case WindowEventKind::Moved: {
      if (!is_followed(label, &restoring) || restoring) return;
      auto minimized = window.is_minimized();
      if (!minimized || *minimized) return;
      update(label, [&](WindowState& state) {
        state.prev_x = state.x;
        state.prev_y = state.y;
        state.x = event.position.x;
        state.y = event.position.y;
      });
      return;
    }
    case WindowEventKind::CloseRequested:
      if (is_followed(label)) refresh(window);
      return;
    case WindowEventKind::Destroyed:
      m_store.with([&](Store& store) { store.followed.erase(label); });
      return;
    default:
      return;
  }
}

void WindowStateService::refresh(Window& window) {
  const std::string& label = window.label();
  auto maximized = window.is_maximized();
  if (!maximized) return;
  auto minimized = window.is_minimized();
  if (!minimized) return;
  update(label, [&](WindowState& state) { state.maximized = *maximized; });
  auto fullscreen = window.is_fullscreen();
  if (!fullscreen) return;
  update(label, [&](WindowState& state) { state.fullscreen = *fullscreen; });
  auto decorated = window.is_decorated();
  if (!decorated) return;
  update(label, [&](WindowState& state) { state.decorated = *decorated; });
  auto visible = window.is_visible();
  if (!visible) return;
  update(label, [&](WindowState& state) { state.visible = *visible; });
  // Keep the geometry a maximised or minimised window will return to.
  if (*maximized || *minimized) return;
  auto size = window.inner_size();
  if (!size) return;
  if (size->width > 0 && size->height > 0) {
    update(label, [&](WindowState& state) {
      state.width = size->width;
      state.height = size->height;
    });
  }
  auto position = window.outer_position();
  if (!position) return;
  update(label, [&](WindowState& state) {
    state.x = position->x;
    state.y = position->y;
  });
}

void WindowStateService::exit(App& app) {
  for (const auto& window : app.windows()) {
    if (window && window->alive() && is_followed(window->label())) refresh(*window);
  }
  if (m_file_path.empty()) return;
  auto text = m_store.with([](Store& store) { return serialize_window_states(store.saved); });
  if (!text) return;
  if (!create_private_folder(m_file_path.parent_path())) return;
  // A failed save leaves last run's file as it was; nothing is reported.
  (void)write_file_atomically(m_file_path, *text, m_options.write_fault);
}

}  // namespace palomire
