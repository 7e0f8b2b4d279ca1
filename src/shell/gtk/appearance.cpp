// The desktop's light or dark preference.
#include "shell/gtk/appearance.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/session_bus.hpp"

namespace palomire {

namespace {

// Works out whether the desktop wants dark colours and tells listeners when the answer flips. The
// constructor reads the toolkit's settings at once; if there is a bus, it also subscribes to the
// portal's changes and asks for the current value, which arrives later. Setting changes and portal
// answers both end in update(), which combines the last portal value in m_portal with the current
// settings through prefers_dark(). Listeners run only when the result differs from m_dark.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The portal wraps its value in one or two variants, by version; a few levels at most.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  // Takes a reference of its own, so the loop can release v at each level while the caller's
  // reference stays untouched.
  GVariant* v = g_variant_ref(value);
  // A uint32 1 inside two variants takes two rounds to reach. Whatever is left that is not a
  // uint32 gives no value, the same as no answer from the portal.
  for (int depth = 0; depth < 4 && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT); ++depth) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

}  // namespace

bool prefers_dark(std::optional<std::uint32_t> portal_scheme, bool gtk_prefers_dark,
                  std::string_view gtk_theme_name) {
  // An explicit portal answer decides alone: 2 with the theme "Adwaita-dark" is still light. 0,
  // any other number or no answer falls through to the toolkit, so 0 with "Arc-Dark" is dark.
  if (portal_scheme == 1u) return true;
  if (portal_scheme == 2u) return false;
  if (gtk_prefers_dark) return true;
  // "Adwaita-dark", "Yaru-dark", "Arc-Dark", GTK_THEME=Adwaita:dark.
  std::string name(gtk_theme_name);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("dark") != std::string::npos;
}

Appearance::Appearance(SessionBus* bus) : m_settings(gtk_settings_get_default()) {
  if (m_settings) {
    g_signal_connect(m_settings, "notify::gtk-application-prefer-dark-theme",
                     G_CALLBACK(&on_setting), this);
    g_signal_connect(m_settings, "notify::gtk-theme-name", G_CALLBACK(&on_setting), this);
  }
  // Gives m_dark a value from the settings before any portal answer can arrive.
  update();
  if (!bus) return;
  bus->with_bus([this, life = m_life.weak()](GDBusConnection* connection) {
    // The life token is tested before any member is touched, in case the connection comes after
    // this object is gone.
    if (life.expired() || !connection) return;
    m_bus = connection;
    // Subscribed before the Read call below, so a change made between the two is not lost. The
    // namespace is matched as the signal's first argument, which leaves only the key to check in
    // the handler.
    m_subscription = g_dbus_connection_signal_subscribe(
        connection, kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*,
           GVariant* parameters, gpointer self) {
          const char* ns = nullptr;
          const char* key = nullptr;
          GVariant* value = nullptr;
          // g_variant_get needs the exact type. The two strings are borrowed from parameters, but
          // value is a new reference, released below.
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
          g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
          if (std::string_view(key) == kKey) static_cast<Appearance*>(self)->portal_answered(value);
          g_variant_unref(value);
        },
        this, nullptr);
    // No portal (or none with this setting): the call fails and the toolkit's settings stay.
    struct Call {
      // The Read call has no cancellable, so its answer can come after the destructor has run; the
      // weak token tells whether self may still be used.
      Appearance* self;
      LifeToken::Weak life;
    };
    g_dbus_connection_call(
        connection, kPortal, kPortalPath, kSettings, "Read",
        g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Call> call(static_cast<Call*>(data));
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (!reply) return;
          if (!call->life.expired()) {
            GVariant* value = g_variant_get_child_value(reply, 0);
            call->self->portal_answered(value);
            g_variant_unref(value);
          }
          g_variant_unref(reply);
        },
        new Call{this, m_life.weak()});
  });
}

Appearance::~Appearance() {
  if (m_settings) g_signal_handlers_disconnect_by_data(m_settings, this);
  if (m_bus && m_subscription) g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
}

int Appearance::add_listener(std::function<void()> fn) {
  m_listeners.emplace(++m_next_id, std::move(fn));
  return m_next_id;
}

void Appearance::remove_listener(int id) { m_listeners.erase(id); }

void Appearance::portal_answered(GVariant* value) {
  // Replaces the earlier answer even when the new one holds no uint32; the toolkit's settings then
  // decide again.
  m_portal = scheme_of(value);
  update();
}

void Appearance::on_setting(GObject*, GParamSpec*, gpointer self) {
  static_cast<Appearance*>(self)->update();
}

void Appearance::update() {
  gboolean prefer_dark = FALSE;
  char* setting = nullptr;
  if (m_settings)
    g_object_get(m_settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &setting, nullptr);
  const GText theme(setting);
  // GTK_THEME=Name:variant wins over the settings inside GTK; it names the variant here too.
  const char* forced = g_getenv("GTK_THEME");
  // An empty GTK_THEME counts as unset, and a missing theme name becomes an empty string.
  const std::string name = forced && *forced ? forced : (theme.get() ? theme.get() : "");
  const bool dark = prefers_dark(m_portal, prefer_dark != FALSE, name);
  if (dark == m_dark) return;
  // Stored before the listeners run, so that dark() already gives them the new value.
  m_dark = dark;
  // A copy: a listener may remove itself.
  std::vector<std::function<void()>> listeners;
  listeners.reserve(m_listeners.size());
  // Since the round runs on the copy, a listener removed by an earlier one in the same round is
  // still called once.
  for (auto& [id, fn] : m_listeners) listeners.push_back(fn);
  for (auto& fn : listeners) fn();
}

}  // namespace palomire
