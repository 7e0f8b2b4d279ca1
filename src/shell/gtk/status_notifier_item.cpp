// StatusNotifierItem over GDBus, menu over libdbusmenu-glib.
#include "shell/gtk/status_notifier_item.hpp"

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/log.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/gtk/pixels.hpp"

namespace palomire {
namespace {

// Publishes a tray icon and its menu on a D-Bus connection and tracks whether a panel shows it.
// Creation registers the object, builds the menu and then requests a bus name; once that name is
// held, a watch looks for the tray watcher, and its appearance leads to registration and then to a
// question about hosts. The replies, the watcher's signals and its disappearance meet in two
// flags, registered and host present, which together decide what is reported as shown. Setters
// change the stored look and emit a signal, after which hosts read the properties again. Callbacks
// carry a raw pointer to the item, so the destructor has to detach them.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// The hosts in use take the org.kde names (not org.freedesktop ones).
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// The element type is spelled out because an empty array has no child to take it from.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Packs one picture as width, height and pixel bytes. The result is a floating reference, which
// the builder in pixmaps_of takes over.
GVariant* pixmap_of(const Image& image) {
  // The variant borrows this buffer instead of copying it, so the vector lives on the heap and is
  // deleted by the callback when the variant's data is released. A local vector would leave the
  // variant pointing at freed memory.
  auto* bytes = new std::vector<std::uint8_t>(to_argb_network_order(image));
  GVariant* data = g_variant_new_from_data(
      G_VARIANT_TYPE("ay"), bytes->data(), bytes->size(), TRUE,
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
  return g_variant_new("(ii@ay)", static_cast<gint32>(image.width),
                       static_cast<gint32>(image.height), data);
}

// Every size the program drew, smallest first: hosts take the one nearest to what they draw
// (16 to 24 pixels on most panels, twice that on scaled screens) instead of scaling one.
GVariant* pixmaps_of(const Image& image, const std::vector<Image>& sizes) {
  // Holds pointers into the two arguments, so no pixels are copied for sorting. With a main image
  // 32 wide and sizes of 16, 32 and 48, the second 32 is skipped and the list 32, 16, 48 is sorted
  // to 16, 32, 48. Only the main image's width is compared: two entries of equal width within
  // `sizes` both stay, in their given order.
  std::vector<const Image*> all;
  if (image_is_valid(image)) all.push_back(&image);
  for (const Image& other : sizes)
    if (image_is_valid(other) && other.width != image.width) all.push_back(&other);
  std::stable_sort(all.begin(), all.end(),
                   [](const Image* a, const Image* b) { return a->width < b->width; });
  GVariantBuilder builder;
  // The full array type lets the builder end without entries, so an item with no valid image still
  // answers with an empty list.
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const Image* picture : all) g_variant_builder_add_value(&builder, pixmap_of(*picture));
  return g_variant_builder_end(&builder);
}

// Tells a call ended by the destructor from one that failed. Reply callbacks must ask this before
// they touch `self`, because after a cancellation the item may be gone.
bool cancelled(const GErrorPtr& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

// Success means that the object and menu are exported; the bus name and the watcher follow later
// from the main loop. If the export fails, the half-built item is destroyed here, which works
// because the destructor skips ids that are still 0.
Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus,
                                                                       Look look,
                                                                       Handlers handlers) {
  if (!bus) return fail("no session bus");
  std::unique_ptr<StatusNotifierItem> item(
      new StatusNotifierItem(bus, std::move(look), std::move(handlers)));
  if (auto r = item->export_objects(); !r) return std::unexpected(r.error());
  return item;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, Look look, Handlers handlers)
    : m_bus(GObjectPtr<GDBusConnection>::retain(bus)),
      m_look(std::move(look)),
      m_handlers(std::move(handlers)),
      m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  // Shared by all items of the process, so that each gets its own name: in process 4321 the first
  // is org.kde.StatusNotifierItem-4321-1 and the second ends in -2.
  static std::atomic<int> serial{0};
  m_bus_name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Pending calls still run their callbacks after this, with the cancelled error, and those return
  // without using the item.
  g_cancellable_cancel(m_cancellable.get());
  if (m_host_signal_id) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_host_signal_id);
  if (m_watch_id) g_bus_unwatch_name(m_watch_id);
  if (m_own_id) g_bus_unown_name(m_own_id);
  if (m_object_id) g_dbus_connection_unregister_object(m_bus.get(), m_object_id);
  // The menu items are still alive here, since m_menu_root is released only after this body.
  // Someone else may hold a reference to them for longer, so their handlers must not keep pointing
  // at this item.
  for (auto& [item, id] : m_menu_ids) g_signal_handlers_disconnect_by_data(item, this);
}

Result<void> StatusNotifierItem::export_objects() {
  GErrorPtr error;
  GOwned<GDBusNodeInfo, g_dbus_node_info_unref> node(
      g_dbus_node_info_new_for_xml(kItemXml, error.out()));
  if (!node) return fail(std::string("tray item interface: ") + error_message(error));
  // The setter slot is null because the interface declares its properties as read-only.
  static const GDBusInterfaceVTable kVtable = {&on_method_call, &on_get_property, nullptr, {}};
  // GDBus keeps its own reference to the interface description, so `node` may be freed when this
  // function returns.
  m_object_id = g_dbus_connection_register_object(m_bus.get(), kItemPath, node.get()->interfaces[0],
                                                  &kVtable, this, nullptr, error.out());
  if (!m_object_id)
    return fail(std::string("cannot export the tray item: ") + error_message(error));
  // The object and the menu come before the name is requested, so that whoever finds the name can
  // already read both.
  build_menu();
  // Watch for the watcher only once our name is ours, so that it can resolve the name we give.
  m_own_id = g_bus_own_name_on_connection(
      m_bus.get(), m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection* connection, const char*, gpointer self) {
        auto* item = static_cast<StatusNotifierItem*>(self);
        // The name can be acquired again after a loss. A second watch would overwrite the first
        // id, which the destructor could then no longer remove.
        if (item->m_watch_id) return;
        item->m_watch_id = g_bus_watch_name_on_connection(
            connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, &on_watcher_appeared,
            &on_watcher_vanished, item, nullptr);
      },
      [](GDBusConnection*, const char* name, gpointer) {
        // Also reached when the name could not be had at all, as the flags forbid queueing for it.
        // The exported object stays in place.
        log_warn(kGtkLog, "lost the tray item's bus name {}", name);
      },
      this, nullptr);
  // The null member matches every signal of the watcher's interface on that path;
  // on_watcher_signal picks by name. The subscription is independent of a particular watcher
  // process, so it outlasts a panel restart.
  m_host_signal_id = g_dbus_connection_signal_subscribe(
      m_bus.get(), nullptr, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &on_watcher_signal, this, nullptr);
  return ok();
}

// Makes a flat menu, with each entry directly under the root, and fills two maps: id to item for
// later label changes, item to id for activations.
void StatusNotifierItem::build_menu() {
  m_menu_server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  m_menu_root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  for (const MenuItem& entry : m_look.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                     G_CALLBACK(&on_menu_item_activated), this);
    dbusmenu_menuitem_child_append(m_menu_root.get(), item);
    g_object_unref(item);  // the root keeps it
    // With a repeated id this keeps the last item, so a label change reaches only that one, while
    // activating either reports the same id. The raw pointers hold as long as the root keeps its
    // children.
    m_menu_items[entry.id] = item;
    m_menu_ids[item] = entry.id;
  }
  // Set last, so that the server receives the menu with its entries already in place.
  dbusmenu_server_set_root(m_menu_server.get(), m_menu_root.get());
}

// Broadcasts to all listeners, as no destination is named. A floating `parameters` is consumed;
// null suits the signals without arguments.
void StatusNotifierItem::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(m_bus.get(), nullptr, kItemPath, kItemInterface, signal, parameters,
                                nullptr);
}

void StatusNotifierItem::set_image(Image image, std::vector<Image> sizes) {
  // The look is stored before the signal goes out: NewIcon carries no pixels, and hosts fetch them
  // through on_get_property.
  m_look.image = std::move(image);
  m_look.sizes = std::move(sizes);
  emit("NewIcon");
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  m_look.tooltip = std::move(tooltip);
  emit("NewToolTip");
}

// Returns false for an unknown id. The new label goes to the exported menu item only; m_look.menu,
// read once by build_menu, keeps the old text.
bool StatusNotifierItem::set_menu_item_label(const std::string& item_id, const std::string& label) {
  auto it = m_menu_items.find(item_id);
  if (it == m_menu_items.end()) return false;
  dbusmenu_menuitem_property_set(it->second, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
  return true;
}

void StatusNotifierItem::set_needs_attention(bool needs_attention) {
  if (m_needs_attention == needs_attention) return;
  m_needs_attention = needs_attention;
  // This signal carries its value, which has to agree with what on_get_property answers for
  // Status.
  emit("NewStatus", g_variant_new("(s)", needs_attention ? "NeedsAttention" : "Active"));
}

// Reports only a change of the combined state. Going from registered without a host to registered
// with one calls shown_changed(true); going from there to neither calls it with false; losing a
// registration that had no host calls nothing. Both flags are set before the handler runs, so it
// sees the new state in shown().
void StatusNotifierItem::set_shown_parts(bool registered, bool host_present) {
  const bool before = shown();
  m_registered = registered;
  m_host_present = host_present;
  if (before != shown() && m_handlers.shown_changed) m_handlers.shown_changed(shown());
}

// Runs for each watcher that appears, since a new one knows nothing of earlier registrations.
void StatusNotifierItem::register_with_watcher() {
  g_dbus_connection_call(
      m_bus.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", m_bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      m_cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (cancelled(error)) return;
        auto* item = static_cast<StatusNotifierItem*>(self);
        // A timeout after 5000 ms ends here too, not only a refusal by the watcher.
        if (!reply) {
          log_warn(kGtkLog, "the tray watcher refused the item: {}", error_message(error));
          item->set_shown_parts(false, item->m_host_present);
          return;
        }
        // Set directly instead of through set_shown_parts, so nothing is reported yet; that is
        // left to the reply read_host_registered waits for.
        item->m_registered = true;
        item->read_host_registered();
      },
      this);
}

void StatusNotifierItem::read_host_registered() {
  g_dbus_connection_call(
      m_bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, m_cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer self) {
        GErrorPtr error;
        GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
        if (cancelled(error)) return;
        auto* item = static_cast<StatusNotifierItem*>(self);
        // A watcher that cannot answer is taken to have a host: it is usually the panel itself.
        bool host = true;
        // Only a reply holding a boolean replaces the default: false hides the item, while an
        // error, a timeout or a value of another type leaves `host` true.
        if (reply) {
          GVariantPtr value(nullptr);
          g_variant_get(reply.get(), "(v)", value.out());
          if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
            host = g_variant_get_boolean(value.get());
        }
        // Passes the current flag, not a plain true: the watcher may have vanished while the call
        // was pending, and the item must then stay not shown.
        item->set_shown_parts(item->m_registered, host);
      },
      this);
}

// Also called for a watcher that was already running when the watch began.
void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const char*, const char*,
                                             gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  if (item->m_handlers.watcher_changed) item->m_handlers.watcher_changed(true);
  item->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const char*, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Comes first, so a handler hears that the item is no longer shown before it hears that the
  // watcher is gone.
  item->set_shown_parts(false, false);
  // Also called once at the start when there is no watcher at all.
  if (item->m_handlers.watcher_changed) item->m_handlers.watcher_changed(false);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const char* /*sender*/, const char*,
                                           const char*, const char* signal, GVariant*,
                                           gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Nothing is lost by ignoring earlier signals, because a successful registration asks for the
  // host's state itself.
  if (!item->m_registered) return;
  if (g_str_equal(signal, "StatusNotifierHostRegistered")) {
    item->set_shown_parts(true, true);
  } else if (g_str_equal(signal, "StatusNotifierHostUnregistered")) {
    // One host leaving does not mean that none is left, so the watcher is asked instead of
    // clearing the flag.
    item->read_host_registered();
  }
}

void StatusNotifierItem::on_menu_item_activated(DbusmenuMenuitem* menu_item, guint, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // The handler and the id found here are copied into the postponed task, which therefore does not
  // need the item to exist when it runs.
  auto it = item->m_menu_ids.find(menu_item);
  if (it == item->m_menu_ids.end() || !item->m_handlers.menu_item) return;
  // Later, so that the menu server answers the host's Event call before the handler runs (a
  // quit would otherwise leave the host waiting for the reply).
  run_later([handler = item->m_handlers.menu_item, id = it->second] { handler(id); });
}

// GDBus checks the arguments against the interface description before calling this, so the formats
// below match. Each path must answer the invocation exactly once, as returning a value also gives
// up the reference to it.
void StatusNotifierItem::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                        const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  gint32 x = 0;
  gint32 y = 0;
  if (g_str_equal(method, "ProvideXdgActivationToken")) {
    const char* token = nullptr;
    // The & borrows the string from `parameters`, so `token` must not be freed or kept.
    g_variant_get(parameters, "(&s)", &token);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A token of 4095 bytes is passed on and one of 4096 is dropped; the host gets the same empty
    // reply either way.
    if (item->m_handlers.activation_token && token && std::string_view(token).size() < 4096)
      item->m_handlers.activation_token(token);
    return;
  }
  // Scrolling is acknowledged and otherwise ignored. It has to leave before the coordinates are
  // read, as its arguments are a number and a string, not two numbers.
  if (g_str_equal(method, "Scroll")) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // The three methods left all take two integers, but only ContextMenu passes them on.
  g_variant_get(parameters, "(ii)", &x, &y);
  // Answer first: the handler may take a while (it can open a window).
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_str_equal(method, "Activate")) {
    if (item->m_handlers.activate) item->m_handlers.activate();
  } else if (g_str_equal(method, "SecondaryActivate")) {
    if (item->m_handlers.secondary_activate) item->m_handlers.secondary_activate();
  } else if (g_str_equal(method, "ContextMenu")) {
    if (item->m_handlers.context_menu) item->m_handlers.context_menu(x, y);
  }
}

// Answers from the current m_look and flags, so a setter needs no step beyond its signal. GDBus
// takes over the returned floating value.
GVariant* StatusNotifierItem::on_get_property(GDBusConnection*, const char*, const char*,
                                              const char*, const char* property, GError**,
                                              gpointer self) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("Communications");
  if (name == "Id") return g_variant_new_string(item->m_look.id.c_str());
  if (name == "Title") return g_variant_new_string(item->m_look.title.c_str());
  if (name == "Status")
    return g_variant_new_string(item->m_needs_attention ? "NeedsAttention" : "Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmaps_of(item->m_look.image, item->m_look.sizes);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ItemIsMenu") return g_variant_new_boolean(item->m_look.item_is_menu);
  // Must be the path the menu server was created with, or hosts would look for the menu in the
  // wrong place.
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  // The fields are icon name, icon pixels, title and description; the tooltip text goes in as the
  // title.
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item->m_look.tooltip.c_str(), "");
  // IconName and the other names stay empty: hosts prefer a themed name over our pixels.
  return g_variant_new_string("");
}

}  // namespace palomire
