// LauncherEntry "Update" signals and the Query method for docks that start after us.
#include "shell/gtk/launcher_entry.hpp"

namespace palomire {
namespace {

// Publishes an unread count and an urgency flag on the session bus, where docks look them up by
// the application URI. create builds the URI and object path, exports the object and sends a first
// signal; set_count and set_urgent then change the stored state and broadcast it. Both the Update
// signal and the reply to Query take their values from properties(), so a dock that asks late gets
// the same state as one that listened from the start.
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kXml =
    "<node><interface name='com.canonical.Unity.LauncherEntry'>"
    "<method name='Query'><arg type='s' direction='out'/><arg type='a{sv}' direction='out'/>"
    "</method>"
    "<signal name='Update'><arg type='s'/><arg type='a{sv}'/></signal>"
    "</interface></node>";

}  // namespace

Result<std::unique_ptr<LauncherEntry>> LauncherEntry::create(GDBusConnection* bus,
                                                             const std::string& desktop_id) {
  if (!bus) return fail("no session bus");
  const std::string uri = "application://" + desktop_id + ".desktop";
  // Docks match the entry by its URI; the path only has to be ours and stable.
  GText hash(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1));
  // The hex digest holds only characters an object path allows, unlike the URI with its colon,
  // slashes and dots. If a later step fails, the entry is destroyed with m_object_id still 0 and
  // unregisters nothing.
  std::unique_ptr<LauncherEntry> entry(
      new LauncherEntry(bus, uri, std::string("/com/canonical/unity/launcherentry/") + hash.get()));

  GErrorPtr error;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kXml, error.out()));
  if (!node) return fail(std::string("launcher entry interface: ") + error_message(error));
  // Query is the only method in kXml, so the handler answers without looking at the method name.
  static const GDBusInterfaceVTable kVtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
         GDBusMethodInvocation* invocation, gpointer self) {
        auto* e = static_cast<LauncherEntry*>(self);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(s@a{sv})", e->m_app_uri.c_str(), e->properties()));
      },
      nullptr,
      nullptr,
      {}};
  // GDBus keeps the raw entry pointer. It stays valid when the unique_ptr is returned, because the
  // object itself does not move, and the destructor ends the registration.
  entry->m_object_id =
      g_dbus_connection_register_object(bus, entry->m_path.c_str(), node.get()->interfaces[0],
                                        &kVtable, entry.get(), nullptr, error.out());
  if (!entry->m_object_id)
    return fail(std::string("cannot export the launcher entry: ") + error_message(error));
  entry->emit_update();
  return entry;
}

LauncherEntry::LauncherEntry(GDBusConnection* bus, std::string app_uri, std::string path)
    : m_bus(GObjectPtr<GDBusConnection>::retain(bus)),
      m_app_uri(std::move(app_uri)),
      m_path(std::move(path)) {}

LauncherEntry::~LauncherEntry() {
  if (m_object_id) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
}

// The result is a floating reference; both callers pack it with "@a{sv}", which takes it over, so
// it needs no unref.
GVariant* LauncherEntry::properties() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  // libunity's encoding: the count is an int64, and its visibility goes separately.
  g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(m_count > 0 ? m_count : 0));
  // A count of 5 is sent as 5 and visible; 0 and -1 are both sent as 0 and hidden.
  g_variant_builder_add(&builder, "{sv}", "count-visible", g_variant_new_boolean(m_count > 0));
  g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(m_urgent));
  return g_variant_builder_end(&builder);
}

void LauncherEntry::emit_update() {
  g_dbus_connection_emit_signal(m_bus.get(), nullptr, m_path.c_str(), kInterface, "Update",
                                g_variant_new("(s@a{sv})", m_app_uri.c_str(), properties()),
                                nullptr);
}

void LauncherEntry::set_count(std::int64_t count) {
  m_count = count;
  emit_update();
}

void LauncherEntry::set_urgent(bool urgent) {
  if (m_urgent == urgent) return;
  m_urgent = urgent;
  emit_update();
}

}  // namespace palomire
