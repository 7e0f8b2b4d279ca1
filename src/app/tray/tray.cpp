// The tray icon and its menu.
#include "app/tray/tray.hpp"

#include "app/client_window.hpp"
#include "app/stores.hpp"
#include "app/tray/badge/apply_badge.hpp"
#include "app/tray/badge/tray_badge.hpp"
#include "app/tray/base_tray_icon.hpp"
#include "base/log.hpp"
#include "base/translation.hpp"
#include "config/config.hpp"

namespace palomire {

namespace {
// Builds the tray icon with its menu and carries out what the user does with them. create_tray
// wires the menu and click callbacks to the two handlers, which lead to tray_activate, the
// settings page or the program's exit. Item ids tie the parts together: they are given out at
// creation, compared in on_tray_menu_item and used again by relabel_tray_menu. The tray handle is
// kept in the tray slot, so relabelling has an effect only after create_tray has succeeded.
constexpr std::string_view kOpenId = "open";
constexpr std::string_view kQuitId = "quit";
// A third item, after the two the web client translates: the program's own settings page.
constexpr std::string_view kSettingsId = "settings";
// Passed through translated() at each lookup, unlike the two defaults below, which are used as
// written.
constexpr const char* kSettingsDefault = translatable("Settings");
constexpr std::string_view kOpenDefault = "Open Duderaze";
constexpr std::string_view kQuitDefault = "Quit Duderaze";
}  // namespace

// The lambda returns the label as its own string, so no reference into the map outlives the with()
// call. The default serves twice: when the key is absent, and when with() gives no value at all.
std::string menu_label(App& app, std::string_view key, std::string_view default_label) {
  auto label = menu_translations(app).value.with([&](auto& map) -> std::string {
    auto it = map.find(std::string(key));
    return it == map.end() ? std::string(default_label) : it->second;
  });
  return label.value_or(std::string(default_label));
}

Result<void> create_tray(App& app) {
  // The quit item is made first, then the menu lists "open" above it.
  MenuItem quit{std::string(kQuitId), menu_label(app, "quit", kQuitDefault), true};
  MenuItem open{std::string(kOpenId), menu_label(app, "open", kOpenDefault), true};
  TrayOptions options;
  options.image = base_tray_icon();
  // With count 0 these are the plain pictures, and the muted argument has no influence.
  options.sizes = tray_pictures(0, false).sizes;
  options.tooltip = std::string(kProductName);
  options.menu = {open, quit};
  if (app.has_settings_page())
    options.menu.push_back(MenuItem{
        std::string(kSettingsId), menu_label(app, "settings", translated(kSettingsDefault)), true});
  // Leaves the left click to on_tray_event, which uses it to toggle the window.
  options.menu_on_left_click = false;
  options.on_menu_item = [](App& a, const std::string& id) { on_tray_menu_item(a, id); };
  options.on_event = [](App& a, const TrayEvent& e) { on_tray_event(a, e); };
  auto tray = app.create_tray(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  tray_slot(app).value.set(*tray);  // not stored when the slot is poisoned
  return ok();
}

// "open" asks for show_only, so choosing it while a window is on screen does not close that
// window. An id that matches none of the three is ignored.
void on_tray_menu_item(App& app, const std::string& item_id) {
  if (item_id == kOpenId) {
    tray_activate(app, /*show_only=*/true);
  } else if (item_id == kQuitId) {
    app.exit(0);
  } else if (item_id == kSettingsId) {
    if (auto r = app.show_settings(); !r)
      log_warn(kTrayLogTarget, "no settings page: {}", r.error_text());
  }
}

void on_tray_event(App& app, const TrayEvent& event) {
  // Acting on the release alone makes one click one toggle; reacting to the press as well would
  // close the window and bring it back.
  if (event.kind == TrayEvent::Kind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    tray_activate(app, /*show_only=*/false);
  }
}

// Three outcomes: with no window a new one is created, with a window on screen that one is closed
// (or left alone for show_only), and otherwise the first window is brought back.
void tray_activate(App& app, bool show_only) {
  auto windows = app.windows();
  if (windows.empty()) {
    // Starts at the last client URL if there is one, otherwise at the configured base URL.
    std::string url =
        last_client_url(app).value.get().value_or(app.config().client_base_url.href());
    if (auto w = create_client_window(app, url); !w)
      log_error(kTrayLogTarget, "Failed to open window from tray: {}", w.error_text());
    return;
  }

  std::shared_ptr<Window> found;
  for (auto& w : windows) {
    auto visible = w->is_visible();
    // A failed query counts as not visible here, but as not minimised below, so a visible window
    // whose minimised state is unknown is still taken as on screen.
    if (!visible || !*visible) continue;
    auto minimized = w->is_minimized();
    if (!minimized || !*minimized) {
      found = w;
      break;
    }
  }

  if (found) {
    if (show_only) return;
    // Done before close(), while the window can still be found by its label.
    remember_window_url(app, found->label());
    if (auto r = found->close(); !r)
      log_error(kTrayLogTarget, "Failed to close visible window: {}", r.error_text());
    return;
  }

  auto& first = windows.front();
  // A failure in one of these three steps is logged and the next is still tried, since a window
  // that could not be unminimised may still be shown.
  if (auto r = first->unminimize(); !r)
    log_warn(kTrayLogTarget, "Failed to unminimize window: {}", r.error_text());
  if (auto r = first->show(); !r)
    log_error(kTrayLogTarget, "Failed to show window: {}", r.error_text());
  if (auto r = first->set_focus(); !r)
    log_error(kTrayLogTarget, "Failed to focus window: {}", r.error_text());
  // The window is looked up again by label after the steps above. If it is still there and the
  // unread count is above zero, its badge is applied again.
  if (auto again = app.window(first->label())) {
    auto unread = app.state<UnreadState>();
    if (!unread) return;
    auto counts = unread->value.get();
    if (counts && counts->count > 0) apply_badge(*again, counts->count, counts->muted);
  }
}

void relabel_tray_menu(App& app) {
  // nullptr stands both for a slot that gives no value and for a missing tray; either way there is
  // nothing to relabel.
  auto tray = tray_slot(app).value.get().value_or(nullptr);
  if (!tray) return;
  // Labels are looked up first, with no lock held while the menu is touched.
  std::string open = menu_label(app, "open", kOpenDefault);
  std::string quit = menu_label(app, "quit", kQuitDefault);
  std::string settings = menu_label(app, "settings", translated(kSettingsDefault));
  (void)tray->set_menu_item_label(std::string(kOpenId), open);
  (void)tray->set_menu_item_label(std::string(kQuitId), quit);
  // The same condition as in create_tray, because without a settings page the menu has no such
  // item.
  if (app.has_settings_page()) (void)tray->set_menu_item_label(std::string(kSettingsId), settings);
}

}  // namespace palomire
