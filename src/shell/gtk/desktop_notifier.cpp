// org.freedesktop.Notifications client.
#include "shell/gtk/desktop_notifier.hpp"

#include <memory>
#include <vector>

#include "base/log.hpp"
#include "base/translation.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/pixels.hpp"

namespace palomire {
namespace {

// Sends notifications to the desktop's server over the bus and reports clicks on them by tag.
// notify() first checks GNOME's banner setting, then asks the server whether it is inhibited, and
// send() makes the Notify call only if neither holds it back. The id in the reply is stored with
// the tag in m_tags, where on_signal() finds it on a click and erases it on closing. Both calls
// share m_cancellable: once the destructor cancels it, their callbacks return without touching the
// notifier or calling done.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The image-data hint: plain RGBA rows (not the ARGB order of tray pixmaps).
GVariant* image_data(const Image& image) {
  // A heap copy, because the variant may be needed after the caller's image is gone. The lambda
  // deletes the copy when the variant lets go of its data.
  auto* bytes = new std::vector<std::uint8_t>(image.rgba);
  GVariant* data = g_variant_new_from_data(
      G_VARIANT_TYPE("ay"), bytes->data(), bytes->size(), TRUE,
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  const auto width = static_cast<gint32>(image.width);
  // In order: width, height, bytes per row, has alpha, bits per sample, channels, pixels. A 16 by
  // 16 image has rows of 64 bytes and 1024 bytes of data.
  return g_variant_new("(iiibii@ay)", width, static_cast<gint32>(image.height), width * 4, TRUE, 8,
                       4, data);
}

}  // namespace

DesktopNotifier::DesktopNotifier(GDBusConnection* bus,
                                 std::function<void(const std::string&)> on_default_action)
    : m_bus(GObjectPtr<GDBusConnection>::retain(bus)),
      m_on_default_action(std::move(on_default_action)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  // Subscribed before the first Notify, so that no click can come before we listen.
  m_signal_id =
      g_dbus_connection_signal_subscribe(bus, kName, kInterface, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
}

DesktopNotifier::~DesktopNotifier() {
  // Calls still under way finish later with the cancelled error, and their callbacks test for it
  // before they use self.
  g_cancellable_cancel(m_cancellable.get());
  if (m_signal_id) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_signal_id);
}

bool DesktopNotifier::banners_off() {
  // GNOME keeps do-not-disturb in its settings (its server has no Inhibited property). Looked up
  // at the first notification: the settings back-end (a worker thread and the desktop's settings
  // database) is not needed before.
  if (!m_gnome_looked_up) {
    // Set before the lookup, so a desktop without the schema is not searched again at each
    // notification.
    m_gnome_looked_up = true;
    if (GSettingsSchemaSource* schemas = g_settings_schema_source_get_default()) {
      // The schema is looked up first because GSettings aborts the program when asked for one that
      // is not installed. The key is checked for the same reason.
      if (GSettingsSchema* schema =
              g_settings_schema_source_lookup(schemas, "org.gnome.desktop.notifications", TRUE)) {
        if (g_settings_schema_has_key(schema, "show-banners"))
          m_gnome = GObjectPtr<GSettings>::adopt(g_settings_new_full(schema, nullptr, nullptr));
        // The settings object holds its own reference to the schema, so the one from the lookup
        // can go.
        g_settings_schema_unref(schema);
      }
    }
  }
  // Without the schema or its key m_gnome stays null, and nothing is held back here.
  return m_gnome && !g_settings_get_boolean(m_gnome.get(), "show-banners");
}

void DesktopNotifier::notify(const DesktopNotification& n,
                             std::function<void(Result<std::uint32_t>)> done) {
  if (banners_off()) {
    log_info(kGtkLog, "notification held back: the desktop's banners are off (do not disturb)");
    // This done runs before notify() returns, while the other outcomes reach it from a later
    // callback. A caller must be ready for both.
    if (done) done(0u);
    return;
  }
  // Asked each time (notifications are few): the answer is then the server's state now. A server
  // without the property answers with an error, which means go ahead.
  struct Asking {
    // Holds copies of the notification and the callback, since the caller's reference may be gone
    // when the answer comes.
    DesktopNotifier* self;
    DesktopNotification notification;
    std::function<void(Result<std::uint32_t>)> done;
  };
  g_dbus_connection_call(
      m_bus.get(), kName, kPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kInterface, "Inhibited"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, m_cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Asking> a(static_cast<Asking*>(data));
        GErrorPtr error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        // Must stay ahead of each use of a->self, which may already be destroyed. The unique_ptr
        // still frees the request, but done is not called.
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        bool inhibited = false;
        // Any error other than cancellation leaves inhibited false, and so does a value that is
        // not a boolean.
        if (reply) {
          GVariant* value = nullptr;
          g_variant_get(reply.get(), "(v)", &value);
          inhibited =
              g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
        }
        if (inhibited) {
          log_info(kGtkLog, "notification held back: the notification server is in do not disturb");
          if (a->done) a->done(0u);
          return;
        }
        // The notification is only borrowed by send(), which puts what it needs into the message
        // and its own Pending before it returns.
        a->self->send(a->notification, std::move(a->done));
      },
      new Asking{this, n, std::move(done)});
}

void DesktopNotifier::send(const DesktopNotification& n,
                           std::function<void(Result<std::uint32_t>)> done) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!n.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(n.desktop_entry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("im.received"));
  // An image that fails the check is left out, and the notification goes without it.
  if (n.image && image_is_valid(*n.image))
    g_variant_builder_add(&hints, "{sv}", "image-data", image_data(*n.image));
  if (n.silent)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // The "default" action is a click on the bubble itself; its label is shown by servers that
  // list actions as buttons.
  const char* actions[] = {"default", translated("Open"), nullptr};

  struct Pending {
    DesktopNotifier* self;
    std::string tag;
    std::function<void(Result<std::uint32_t>)> done;
  };
  auto* pending = new Pending{this, n.tag, std::move(done)};
  // The 0 asks for a new bubble instead of replacing one, the desktop entry also serves as the
  // icon name, and -1 leaves the display time to the server. The reply type is checked by the
  // call, so a reply of another shape arrives as an error.
  g_dbus_connection_call(
      m_bus.get(), kName, kPath, kInterface, "Notify",
      g_variant_new("(susss^as@a{sv}i)", n.app_name.c_str(), 0u, n.desktop_entry.c_str(),
                    n.title.c_str(), n.body.c_str(), actions, g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, m_cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GErrorPtr error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (!reply) {
          if (p->done) p->done(fail(std::string("notification failed: ") + error_message(error)));
          return;
        }
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        // Stored before done runs. From here on a click on this bubble can be matched to its tag.
        p->self->m_tags[id] = p->tag;
        if (p->done) p->done(id);
      },
      pending);
}

void DesktopNotifier::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                const char* signal, GVariant* parameters, gpointer self) {
  auto* notifier = static_cast<DesktopNotifier*>(self);
  // The server's signals go to all its clients: only ids that it gave us count.
  if (g_str_equal(signal, "ActionInvoked") &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // A click does not erase the entry; that waits for NotificationClosed.
    auto it = notifier->m_tags.find(id);
    if (it != notifier->m_tags.end() && g_str_equal(action, "default") &&
        notifier->m_on_default_action)
      notifier->m_on_default_action(it->second);
  } else if (g_str_equal(signal, "NotificationClosed") &&
             g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    // The reason is read only because the format has to match the whole tuple.
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Erasing an id that is not in the map does nothing, so the closing of other programs'
    // notifications needs no check.
    notifier->m_tags.erase(id);
  }
}

}  // namespace palomire
