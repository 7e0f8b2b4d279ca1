// The fake desktop: watcher, tray host, notification server and dock on the session bus.
#include "fake_desktop.hpp"

#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <utility>

namespace palomire::testing {

namespace {

// GDBus checks incoming calls against this description before a handler runs, so the handlers can
// unpack their arguments without checking types. A changed signature here needs the matching
// format string in on_watcher_call.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/>"
    "</method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/>"
    "</method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

// The eight inputs of Notify match, in order, the format string in on_notifications_call; the two
// have to change together.
constexpr const char* kNotificationsXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<property name='Inhibited' type='b' access='read'/>"
    "</interface></node>";

constexpr const char* kPortalSettingsXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// Takes the first interface of the document. It gets a reference of its own because dropping the
// node would free it; the caller releases that reference after registering.
GDBusInterfaceInfo* interface_of(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

// Flattens the menu tree depth first: an entry comes before its children, and entries of submenus
// land in the same list. A root with items A (child B) and C gives A, B, C.
void collect_menu(GVariant* node, std::vector<MenuEntry>& out, int depth) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // The root at depth 0 only holds the menu, so it isn't listed.
  if (depth > 0) {
    MenuEntry entry;
    entry.id = id;
    const char* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) entry.label = label;
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) entry.enabled = enabled;
    out.push_back(entry);
  }
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children arrive as an array of variants, so each one is unboxed first; both steps return a
    // reference that has to be released.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect_menu(child, out, depth + 1);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

}  // namespace

// Runs the desktop on a thread with its own main context, so it can answer while the test's thread
// is busy or blocked. The constructor returns once the bus objects exist and, if a watcher was
// asked for, its name is owned or the wait has timed out.
FakeDesktop::FakeDesktop(Options options, std::function<void()> idle)
    : m_options(options), m_idle(std::move(idle)) {
  m_context = g_main_context_new();
  m_loop = g_main_loop_new(m_context, FALSE);
  // Lives on this stack and is captured by reference, which holds because the constructor waits
  // for it below before going on.
  std::promise<void> ready;
  m_thread = std::thread([this, &ready] {
    // Must come before anything is registered: GDBus delivers calls, signals and name events to
    // the context that is the thread's default at registration.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    // A connection of its own, since the shared one from g_bus_get_sync would be the same object
    // the tested code uses in this process.
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    m_bus = address ? g_dbus_connection_new_for_address_sync(
                          address,
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, &error)
                    : nullptr;
    g_free(address);
    if (!m_bus) {
      g_printerr("fake desktop: no session bus: %s\n", error ? error->message : "?");
      std::abort();
    }
    static const GDBusInterfaceVTable watcher = {
        &on_watcher_call, &on_watcher_property, nullptr, {}};
    static const GDBusInterfaceVTable notifications = {
        &on_notifications_call,
        [](GDBusConnection*, const char*, const char*, const char*, const char* property,
           GError** out_error, gpointer self) -> GVariant* {
          if (g_str_equal(property, "Inhibited"))
            return g_variant_new_boolean(static_cast<FakeDesktop*>(self)->m_inhibited.load());
          g_set_error(out_error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", property);
          return nullptr;
        },
        nullptr,
        {}};
    GDBusInterfaceInfo* watcher_info = interface_of(kWatcherXml);
    // The object is exported before the name is requested, so a client that reacts to the name
    // finds it already there.
    m_watcher_object = g_dbus_connection_register_object(
        m_bus, "/StatusNotifierWatcher", watcher_info, &watcher, this, nullptr, nullptr);
    g_dbus_interface_info_unref(watcher_info);
    // The process id keeps the names of test processes on one bus apart. The name is taken even
    // when options.host is false; only IsStatusNotifierHostRegistered reflects that option.
    const std::string host = "org.kde.StatusNotifierHost-" + std::to_string(getpid());
    g_bus_own_name_on_connection(m_bus, host.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                 nullptr, nullptr);
    if (m_options.watcher) own_watcher();
    if (m_options.notifications) {
      GDBusInterfaceInfo* info = interface_of(kNotificationsXml);
      m_notifications_object = g_dbus_connection_register_object(
          m_bus, "/org/freedesktop/Notifications", info, &notifications, this, nullptr, nullptr);
      g_dbus_interface_info_unref(info);
      g_bus_own_name_on_connection(m_bus, "org.freedesktop.Notifications",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    }
    if (m_options.color_scheme) {
      m_color_scheme = *m_options.color_scheme;
      static const GDBusInterfaceVTable portal = {
          [](GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
            const char* ns = nullptr;
            const char* key = nullptr;
            g_variant_get(parameters, "(&s&s)", &ns, &key);
            if (!g_str_equal(method, "Read") || !g_str_equal(ns, "org.freedesktop.appearance") ||
                !g_str_equal(key, "color-scheme")) {
              g_dbus_method_invocation_return_dbus_error(
                  invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
              return;
            }
            // As older portals answer: the value wrapped in a second variant.
            auto* desktop = static_cast<FakeDesktop*>(self);
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(
                                                     desktop->m_color_scheme.load()))));
          },
          nullptr,
          nullptr,
          {}};
      GDBusInterfaceInfo* info = interface_of(kPortalSettingsXml);
      g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", info, &portal,
                                        this, nullptr, nullptr);
      g_dbus_interface_info_unref(info);
      g_bus_own_name_on_connection(m_bus, "org.freedesktop.portal.Desktop",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    }
    // No filter on sender, interface or path: broadcast signals of all programs on the bus arrive,
    // and on_signal picks out what it records.
    m_signals =
        g_dbus_connection_signal_subscribe(m_bus, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
    // The names above are asked for asynchronously: a round trip makes sure they are ours.
    GVariant* pong = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (pong) g_variant_unref(pong);
    ready.set_value();
    g_main_loop_run(m_loop);
    g_main_context_pop_thread_default(m_context);
  });
  ready.get_future().wait();
  // Let the name requests settle before a test starts the item.
  wait([this] {
    if (!m_options.watcher) return true;
    // A blocking call works here because GDBus reads replies on its own worker thread and needs no
    // main loop. If it fails, has stays false and the wait tries again.
    GVariant* r = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &has);
      g_variant_unref(r);
    }
    return bool(has);
  });
}

// Teardown order matters: stop the loop from inside its own thread, join, and only then close the
// connection, because the callbacks use this object until the thread has ended. Closing also gives
// up the names, so the next fake can take them.
FakeDesktop::~FakeDesktop() {
  run_in_thread([this] {
    if (m_signals) g_dbus_connection_signal_unsubscribe(m_bus, m_signals);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    // Runs inside the loop, so the quit can't come before the loop has started and be lost.
    g_main_loop_quit(m_loop);
  });
  m_thread.join();
  g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
  g_object_unref(m_bus);
  g_main_loop_unref(m_loop);
  g_main_context_unref(m_context);
}

// Polls done until it holds or the time is up, running the idle function in between so that code
// living on the caller's thread makes progress. done runs at least once, may be called many times
// and may itself call the item, which nests another wait.
bool FakeDesktop::wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    if (m_idle) {
      m_idle();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

// Queues fn for the desktop's thread and returns without waiting. Anything captured by reference
// must therefore outlive the run, which is why set_watcher() waits for a flag and the destructor
// joins the thread.
void FakeDesktop::run_in_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      m_context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Sends a method call from the desktop's thread while the caller stays in wait(). The tested item
// lives on the caller's thread and answers only when the idle function runs it, so a blocking call
// here would stall until it timed out. Returns a reply the caller must release, or null on an
// error or timeout.
GVariant* FakeDesktop::call(const std::string& destination, const std::string& path,
                            const char* interface, const char* method, GVariant* parameters,
                            const GVariantType* reply_type) {
  struct Pending {
    std::atomic<bool> done{false};
    GVariant* reply = nullptr;
  };
  // Shared by this function and the callback, so a reply that comes after wait() has given up
  // still has somewhere to go.
  auto pending = std::make_shared<Pending>();
  // Takes over the floating reference here; the lambda releases it once g_dbus_connection_call
  // holds its own.
  if (parameters) g_variant_ref_sink(parameters);
  // The strings are copied, but interface, method and reply_type are bare pointers that must stay
  // valid until the lambda has run.
  run_in_thread([this, pending, destination, path, interface, method, parameters, reply_type] {
    auto* keep = new std::shared_ptr<Pending>(pending);
    g_dbus_connection_call(
        m_bus, destination.c_str(), path.c_str(), interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Frees the heap copy of the shared pointer on the way out. reply is written before done
          // is set, so a reader that sees done also sees the reply.
          std::unique_ptr<std::shared_ptr<Pending>> p(static_cast<std::shared_ptr<Pending>*>(data));
          (*p)->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          (*p)->done = true;
        },
        keep);
    if (parameters) g_variant_unref(parameters);
  });
  wait([&] { return pending->done.load(); });
  return pending->done ? std::exchange(pending->reply, nullptr) : nullptr;
}

// ---- watcher ------------------------------------------------------------------------------------

void FakeDesktop::own_watcher() {
  m_watcher_name =
      g_bus_own_name_on_connection(m_bus, "org.kde.StatusNotifierWatcher",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
}

// Starts or stops the panel by taking or giving up the name, while the object stays exported.
// Asking for the state it's already in changes nothing.
void FakeDesktop::set_watcher(bool present) {
  std::atomic<bool> done{false};
  run_in_thread([this, present, &done] {
    if (present && !m_watcher_name) {
      own_watcher();
    } else if (!present && m_watcher_name) {
      g_bus_unown_name(m_watcher_name);
      m_watcher_name = 0;
      // The item is forgotten with the watcher, so it has to register again; m_registrations keeps
      // counting, which gives 2 after one restart.
      std::lock_guard lock(m_mutex);
      m_item_bus.reset();
    }
    done = true;
  });
  wait([&] { return done.load(); });
}

// Items may register with a bus name or with an object path. From sender :1.7, "/some/item" gives
// bus :1.7 and that path; "org.example.Item" gives that name and the default path
// /StatusNotifierItem.
void FakeDesktop::record_item_registration(const std::string& sender, const std::string& service) {
  std::lock_guard lock(m_mutex);
  if (!service.empty() && service[0] == '/') {
    m_item_bus = sender;
    m_item_path = service;
  } else {
    m_item_bus = service;
    m_item_path = "/StatusNotifierItem";
  }
  ++m_registrations;
}

void FakeDesktop::on_watcher_call(GDBusConnection* bus, const char* sender, const char*,
                                  const char*, const char* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation, gpointer self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    desktop->record_item_registration(sender, service);
    // Copied out under the lock so that the mutex isn't held during the GDBus calls that follow.
    std::string name;
    {
      std::lock_guard lock(desktop->m_mutex);
      name = *desktop->m_item_bus;
    }
    // One item is tracked at a time, so a new registration replaces the watch on the previous one.
    if (desktop->m_item_watch) g_bus_unwatch_name(desktop->m_item_watch);
    desktop->m_item_watch = g_bus_watch_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const char* gone, gpointer data) {
          auto* d = static_cast<FakeDesktop*>(data);
          std::lock_guard lock(d->m_mutex);
          // Clears the item only if it's still the one whose name vanished; a newer one may have
          // registered meanwhile.
          if (d->m_item_bus && *d->m_item_bus == gone) d->m_item_bus.reset();
        },
        desktop, nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", name.c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeDesktop::on_watcher_property(GDBusConnection*, const char*, const char*, const char*,
                                           const char* property, GError**, gpointer self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  if (g_str_equal(property, "IsStatusNotifierHostRegistered"))
    return g_variant_new_boolean(desktop->m_options.host);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  // What is left is the item list, with no entry or one. Bus name and path are joined, as in
  // :1.7/StatusNotifierItem.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  std::lock_guard lock(desktop->m_mutex);
  if (desktop->m_item_bus)
    g_variant_builder_add(&items, "s", (*desktop->m_item_bus + desktop->m_item_path).c_str());
  return g_variant_builder_end(&items);
}

// Returns a copy taken under the lock, because the desktop's thread can change it at any time.
std::optional<std::string> FakeDesktop::item() {
  std::lock_guard lock(m_mutex);
  return m_item_bus;
}

int FakeDesktop::registrations() {
  std::lock_guard lock(m_mutex);
  return m_registrations;
}

int FakeDesktop::item_signals(const std::string& name) {
  std::lock_guard lock(m_mutex);
  auto it = m_item_signals.find(name);
  return it == m_item_signals.end() ? 0 : it->second;
}

namespace {
// Consumes the reply and returns the value inside its variant with a reference for the caller.
// Null passes through, so call() can be wrapped directly.
GVariant* unbox_property(GVariant* reply) {
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}
}  // namespace

std::optional<std::string> FakeDesktop::item_string(const char* property) {
  auto bus = item();
  if (!bus) return std::nullopt;
  GVariant* value = unbox_property(
      call(*bus, m_item_path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)")));
  if (!value) return std::nullopt;
  std::optional<std::string> out;
  // Object paths are accepted too because Menu is one, and menu() reads it through here. Other
  // types give nullopt.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

std::optional<bool> FakeDesktop::item_bool(const char* property) {
  auto bus = item();
  if (!bus) return std::nullopt;
  GVariant* value = unbox_property(
      call(*bus, m_item_path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)")));
  if (!value) return std::nullopt;
  std::optional<bool> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value);
  g_variant_unref(value);
  return out;
}

std::optional<Image> FakeDesktop::item_pixmap(std::uint32_t width) {
  for (Image& image : item_pixmaps())
    if (image.width == width) return std::move(image);
  return std::nullopt;
}

std::vector<Image> FakeDesktop::item_pixmaps() {
  auto bus = item();
  if (!bus) return {};
  GVariant* value = unbox_property(call(
      *bus, m_item_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"), G_VARIANT_TYPE("(v)")));
  if (!value) return {};
  std::vector<Image> out;
  // A value of the wrong type counts as no pictures, because unpacking it with the format below
  // would be a type error.
  const gsize pictures =
      g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)")) ? g_variant_n_children(value) : 0;
  for (gsize child = 0; child < pictures; ++child) {
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(value, child, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    Image image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba.resize(size);
    // Turns ARGB bytes back into RGBA: 4, 1, 2, 3 becomes 1, 2, 3, 4. The i + 3 bound ignores an
    // incomplete pixel at the end instead of reading past the array.
    for (gsize i = 0; i + 3 < size; i += 4) {
      image.rgba[i + 0] = argb[i + 1];
      image.rgba[i + 1] = argb[i + 2];
      image.rgba[i + 2] = argb[i + 3];
      image.rgba[i + 3] = argb[i + 0];
    }
    g_variant_unref(bytes);
    out.push_back(std::move(image));
  }
  g_variant_unref(value);
  return out;
}

std::optional<std::string> FakeDesktop::item_tooltip_title() {
  auto bus = item();
  if (!bus) return std::nullopt;
  GVariant* value = unbox_property(
      call(*bus, m_item_path, "org.freedesktop.DBus.Properties", "Get",
           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"), G_VARIANT_TYPE("(v)")));
  if (!value) return std::nullopt;
  std::optional<std::string> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const char* title = nullptr;
    // The third member is the title; the null pointers skip the rest. The string belongs to value,
    // so it's copied before value is released.
    g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    out = title;
  }
  g_variant_unref(value);
  return out;
}

bool FakeDesktop::item_call(const char* method, std::int32_t x, std::int32_t y) {
  auto bus = item();
  if (!bus) return false;
  GVariant* reply = call(*bus, m_item_path, "org.kde.StatusNotifierItem", method,
                         g_variant_new("(ii)", x, y), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::vector<MenuEntry> FakeDesktop::menu() {
  std::vector<MenuEntry> out;
  auto bus = item();
  auto path = item_string("Menu");
  if (!bus || !path) return out;
  // Parent 0 is the root, depth -1 asks for the whole tree and the empty list for every property.
  GVariant* reply = call(*bus, *path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!reply) return out;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  collect_menu(root, out, 0);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// Sends the event a host sends when an entry with this id, taken from menu(), is clicked. True
// means the item replied, not that its handler did anything.
bool FakeDesktop::menu_click(std::int32_t id) {
  auto bus = item();
  auto path = item_string("Menu");
  if (!bus || !path) return false;
  GVariant* reply =
      call(*bus, *path, "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// ---- notifications ------------------------------------------------------------------------------

void FakeDesktop::on_notifications_call(GDBusConnection*, const char* sender, const char*,
                                        const char*, const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation, gpointer self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  if (g_str_equal(method, "Notify")) {
    const char* app = nullptr;
    guint32 replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // With & the strings point into parameters and need no release; with @ actions and hints come
    // with references that are released below.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &timeout);
    SeenNotification n;
    n.app_name = app;
    n.icon = icon;
    n.summary = summary;
    n.body = body;
    n.sender = sender;
    gsize count = 0;
    // Only the array is ours to free; its strings still belong to actions, so they are copied
    // first.
    const char** names = g_variant_get_strv(actions, &count);
    for (gsize i = 0; i < count; ++i) n.actions.emplace_back(names[i]);
    g_free(names);
    const char* entry = nullptr;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    gboolean quiet = FALSE;
    if (g_variant_lookup(hints, "suppress-sound", "b", &quiet)) n.suppress_sound = quiet;
    if (GVariant* data =
            g_variant_lookup_value(hints, "image-data", G_VARIANT_TYPE("(iiibiiay)"))) {
      gint32 w = 0, h = 0, stride = 0, bits = 0, channels = 0;
      gboolean alpha = FALSE;
      GVariant* pixels = nullptr;
      g_variant_get(data, "(iiibii@ay)", &w, &h, &stride, &alpha, &bits, &channels, &pixels);
      gsize size = 0;
      const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(pixels, &size, 1));
      // Keeps the picture only as 8-bit RGBA without row padding, for 16 by 16 a stride of 64 and
      // 1024 bytes. Anything else leaves n.image empty.
      if (alpha && bits == 8 && channels == 4 && stride == w * 4 &&
          size == gsize(w) * gsize(h) * 4) {
        Image image;
        image.width = static_cast<std::uint32_t>(w);
        image.height = static_cast<std::uint32_t>(h);
        image.rgba.assign(p, p + size);
        n.image = std::move(image);
      }
      g_variant_unref(pixels);
      g_variant_unref(data);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    {
      std::lock_guard lock(desktop->m_mutex);
      // A non-zero replaces keeps that id, otherwise the next number is used. The list gets a new
      // record either way, before the reply goes out, so a client that has its id can already be
      // found in notifications().
      n.id = replaces ? replaces : desktop->m_next_notification++;
      desktop->m_notifications.push_back(n);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  } else if (g_str_equal(method, "GetCapabilities")) {
    const char* caps[] = {"actions", "body", "icon-static", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_str_equal(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else {
    // CloseNotification is accepted without effect; tests send the closed signal themselves
    // through close_notification().
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

std::vector<SeenNotification> FakeDesktop::notifications() {
  std::lock_guard lock(m_mutex);
  return m_notifications;
}

// Sends the signal for any id and action, known or not, which lets a test play a click on another
// program's notification.
void FakeDesktop::invoke_action(std::uint32_t id, const std::string& action) {
  run_in_thread([this, id, action] {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, action.c_str()), nullptr);
  });
}

void FakeDesktop::set_color_scheme(std::uint32_t scheme) {
  // Set before the signal goes out, so a program that reads the setting again on hearing it gets
  // the new value.
  m_color_scheme = scheme;
  run_in_thread([this, scheme] {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                "color-scheme", g_variant_new_uint32(scheme)),
                                  nullptr);
  });
}

void FakeDesktop::set_inhibited(bool inhibited) {
  m_inhibited = inhibited;
  run_in_thread([this, inhibited] {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Inhibited", g_variant_new_boolean(inhibited));
    g_dbus_connection_emit_signal(
        m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(sa{sv}as)", "org.freedesktop.Notifications", &changed, nullptr), nullptr);
  });
}

// Only the signal is sent; the record in notifications() stays. reason is passed on as given.
void FakeDesktop::close_notification(std::uint32_t id, std::uint32_t reason) {
  run_in_thread([this, id, reason] {
    g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, reason), nullptr);
  });
}

// ---- signals from the program -------------------------------------------------------------------

void FakeDesktop::on_signal(GDBusConnection*, const char*, const char*, const char* interface,
                            const char* signal, GVariant* parameters, gpointer self) {
  auto* desktop = static_cast<FakeDesktop*>(self);
  // Any program on the bus can send signals, so the type is checked before the parameters are
  // unpacked.
  if (g_str_equal(interface, "com.canonical.Unity.LauncherEntry") &&
      g_str_equal(signal, "Update") &&
      g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) {
    SeenLauncherUpdate update;
    const char* uri = nullptr;
    GVariant* props = nullptr;
    g_variant_get(parameters, "(&s@a{sv})", &uri, &props);
    update.app_uri = uri;
    // Start values stand for keys that the update leaves out. The types are the exact ones
    // g_variant_lookup writes through its pointers, so bool or int wouldn't do.
    gint64 count = 0;
    gboolean visible = FALSE;
    gboolean urgent = FALSE;
    g_variant_lookup(props, "count", "x", &count);
    g_variant_lookup(props, "count-visible", "b", &visible);
    g_variant_lookup(props, "urgent", "b", &urgent);
    update.count = count;
    update.count_visible = visible;
    update.urgent = urgent;
    g_variant_unref(props);
    std::lock_guard lock(desktop->m_mutex);
    desktop->m_launcher_updates.push_back(update);
  } else if (g_str_equal(interface, "org.kde.StatusNotifierItem")) {
    std::lock_guard lock(desktop->m_mutex);
    // Starts at 0 for a new name. Counts go by signal name alone and add up over the life of the
    // desktop.
    ++desktop->m_item_signals[signal];
  }
}

std::vector<SeenLauncherUpdate> FakeDesktop::launcher_updates() {
  std::lock_guard lock(m_mutex);
  return m_launcher_updates;
}

}  // namespace palomire::testing
