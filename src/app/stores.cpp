// Lazily created stores, kept in the shell's state registry so each App has its own.
#include "app/stores.hpp"

#include "app/client_window.hpp"
#include "base/url.hpp"
#include "config/config.hpp"

namespace palomire {

namespace {
std::mutex g_create_mutex;

template <typename T, typename Init>
T& store(App& app, Init&& init) {
  std::lock_guard lock(g_create_mutex);
  if (auto existing = app.state<T>()) return *existing;
  auto created = std::make_shared<T>();
  init(*created);
  app.manage<T>(created);
  return *created;
}
}  // namespace

MenuTranslations& menu_translations(App& app) {
  return store<MenuTranslations>(app, [](MenuTranslations&) {});
}

LastClientUrl& last_client_url(App& app) {
  return store<LastClientUrl>(
      app, [&app](LastClientUrl& s) { s.value.set(app.config().client_base_url.href()); });
}

TraySlot& tray_slot(App& app) {
  return store<TraySlot>(app, [](TraySlot&) {});
}

MainWindowLabel& main_window_slot(App& app) {
  return store<MainWindowLabel>(app, [](MainWindowLabel&) {});
}

void remember_window_url(App& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return;
  auto text = window->url();
  if (!text) return;
  auto url = Url::parse(*text);
  if (!url) return;
  std::string serialized = url->serialize(/*exclude_fragment=*/true);
  last_client_url(app).value.set(std::move(serialized));
}

}  // namespace palomire
