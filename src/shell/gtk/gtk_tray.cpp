// The tray icon over the StatusNotifierItem protocol, with the legacy X11 tray as fallback.
#include "shell/gtk/gtk_tray.hpp"

#include "base/log.hpp"
#include "config/config.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_compat.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/pixels.hpp"

namespace palomire {

// Only stores the options; no icon or menu exists until start() is called.
GtkTray::GtkTray(GtkApp& app, TrayOptions options)
    : TrayIcon(app), m_gtk(app), m_options(std::move(options)) {}

// The status icon's handlers hold a bare pointer to this tray, so they go first, in case someone
// else still has a reference to the icon. Destroying the menu also destroys its items, whose
// handlers hold the same pointer.
GtkTray::~GtkTray() {
  if (m_status_icon) g_signal_handlers_disconnect_by_data(m_status_icon.get(), this);
  if (m_popup) gtk_widget_destroy(m_popup.get());
}

// The menu is built first because both kinds of icon may pop it up. The bus may answer after the
// tray has been destroyed, so the callback checks the life token before it touches any member.
void GtkTray::start() {
  build_popup_menu();
  m_gtk.bus().with_bus([this, life = m_life.weak()](GDBusConnection* bus) {
    if (life.expired()) return;
    if (bus) {
      start_item(bus);
    } else {
      // No session bus means no StatusNotifierItem, which leaves the legacy tray.
      use_status_icon(true);
    }
  });
}

// Copies the options into the item's look and routes its events to the same click, popup_menu and
// menu_item that the status icon uses. Each handler checks the life token first, since it holds a
// bare `this`.
void GtkTray::start_item(GDBusConnection* bus) {
  StatusNotifierItem::Look look;
  look.id = kDesktopId;
  look.title = m_gtk.config().product_name;
  look.tooltip = m_options.tooltip;
  look.image = m_options.image;
  look.sizes = m_options.sizes;
  look.item_is_menu = m_options.menu_on_left_click;
  look.menu = m_options.menu;
  StatusNotifierItem::Handlers handlers;
  auto life = m_life.weak();
  handlers.activate = [this, life] {
    if (!life.expired()) click(MouseButton::Left);
  };
  handlers.secondary_activate = [this, life] {
    if (!life.expired()) click(MouseButton::Middle);
  };
  // The coordinates sent are ignored: the menu opens at the pointer. The request comes without a
  // GDK event, so the right button and GDK_CURRENT_TIME stand in for its button and time.
  handlers.context_menu = [this, life](int, int) {
    if (!life.expired()) popup_menu(3, GDK_CURRENT_TIME);
  };
  handlers.menu_item = [this, life](const std::string& id) {
    if (!life.expired()) menu_item(id);
  };
  handlers.activation_token = [this, life](const std::string& token) {
    if (!life.expired()) m_gtk.set_activation_token(token);
  };
  handlers.watcher_changed = [this, life](bool present) {
    // The legacy tray only while no watcher exists; the item registers itself when one comes.
    if (!life.expired()) use_status_icon(!present);
  };
  auto item = StatusNotifierItem::create(bus, std::move(look), std::move(handlers));
  // On failure m_item stays empty, and the methods that update the item skip it.
  if (!item) {
    log_error(kGtkLog, "the tray icon cannot be exported: {}", item.error_text());
    use_status_icon(true);
    return;
  }
  m_item = std::move(*item);
}

// Turns the legacy icon on or off as a watcher goes or comes. It is created at the first need and
// afterwards merely hidden, so its handlers are connected once however often the watcher changes.
void GtkTray::use_status_icon(bool use) {
  if (!use) {
    if (m_status_icon) compat::status_icon_set_visible(m_status_icon.get(), false);
    return;
  }
  if (!compat::display_is_x11()) return;
  if (m_status_icon) {
    compat::status_icon_set_visible(m_status_icon.get(), true);
    return;
  }
  // The icon embeds itself once an XEmbed tray manager owns the tray selection, also one that
  // starts later; until then it is not shown (shown() stays false).
  auto pixbuf = to_pixbuf(picture_for(0));
  m_status_icon = GObjectPtr<GObject>::adopt(compat::status_icon_new(pixbuf.get()));
  // The tray tells the side it gives the icon: the picture drawn nearest to it, not a scaled one.
  g_signal_connect(m_status_icon.get(), "size-changed",
                   G_CALLBACK(+[](GObject* icon, gint size, gpointer self) -> gboolean {
                     auto sized = to_pixbuf(static_cast<GtkTray*>(self)->picture_for(size));
                     compat::status_icon_set_pixbuf(icon, sized.get());
                     // TRUE says the picture has been fitted to the new size; otherwise GTK would
                     // scale the icon itself.
                     return TRUE;
                   }),
                   this);
  compat::status_icon_set_tooltip(m_status_icon.get(), m_options.tooltip.c_str());
  compat::status_icon_set_title(m_status_icon.get(), m_gtk.config().product_name.c_str());
  compat::status_icon_set_name(m_status_icon.get(), kDesktopId);
  // The primary click opens the menu or is passed on as a left click, depending on the options;
  // the secondary one arrives as "popup-menu" below.
  g_signal_connect(m_status_icon.get(), "activate", G_CALLBACK(+[](GObject*, gpointer self) {
                     auto* tray = static_cast<GtkTray*>(self);
                     if (tray->m_options.menu_on_left_click) {
                       tray->popup_menu(1, gtk_get_current_event_time());
                     } else {
                       tray->click(MouseButton::Left);
                     }
                   }),
                   this);
  g_signal_connect(m_status_icon.get(), "popup-menu",
                   G_CALLBACK(+[](GObject*, guint button, guint time, gpointer self) {
                     static_cast<GtkTray*>(self)->popup_menu(button, time);
                   }),
                   this);
}

void GtkTray::build_popup_menu() {
  GtkWidget* menu = gtk_menu_new();
  // A new menu has a floating reference; sinking it makes m_popup the owner.
  m_popup = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(menu)));
  for (const MenuItem& entry : m_options.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    // The item owns its copy of the id and frees it with g_free. set_menu_item_label_impl finds
    // items by this id too, so the key must stay the same in all three places.
    g_object_set_data_full(G_OBJECT(item), "palomire-id", g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                       const auto* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(chosen), "palomire-id"));
                       static_cast<GtkTray*>(self)->menu_item(id ? id : "");
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // Makes the items visible; the menu itself appears when popup_menu is called.
  gtk_widget_show_all(menu);
}

void GtkTray::popup_menu(guint button, guint32 time) {
  if (m_popup) compat::menu_popup_at_pointer(GTK_MENU(m_popup.get()), button, time);
}

void GtkTray::click(MouseButton button) {
  if (!m_options.on_event) return;
  // The tray protocols report the click once, as the button going up.
  TrayEvent event;
  event.kind = TrayEvent::Kind::Click;
  event.button = button;
  event.state = ButtonState::Up;
  m_options.on_event(m_gtk, event);
}

void GtkTray::menu_item(const std::string& id) {
  if (m_options.on_menu_item) m_options.on_menu_item(m_gtk, id);
}

// Reaches the StatusNotifierItem alone; the legacy icon does not change.
void GtkTray::set_needs_attention(bool needs_attention) {
  if (m_item) m_item->set_needs_attention(needs_attention);
}

Result<void> GtkTray::set_image_impl(const Image& image) {
  // Checked before anything is stored, so a bad picture leaves the previous one in place.
  if (!image_is_valid(image)) return fail("the tray picture is not a valid RGBA image");
  m_options.image = image;
  if (m_item) m_item->set_image(image, m_options.sizes);
  if (m_status_icon) {
    // The stored image must already be replaced here, because picture_for chooses from m_options.
    auto pixbuf = to_pixbuf(picture_for(compat::status_icon_size(m_status_icon.get())));
    compat::status_icon_set_pixbuf(m_status_icon.get(), pixbuf.get());
  }
  return ok();
}

// The result refers into m_options, so it must not be kept across a change of the image or the
// sizes.
const Image& GtkTray::picture_for(int side) const {
  // The smallest picture at least `side` wide, else the largest; the main picture while the side
  // is not known.
  const Image* best = &m_options.image;
  if (side <= 0) return *best;
  const auto fits = [side](const Image& image) { return static_cast<int>(image.width) >= side; };
  for (const Image& other : m_options.sizes) {
    if (!image_is_valid(other)) continue;
    // With a main picture 32 wide, others of 16, 24 and 48, and side 22, the 32 already fits, 16
    // is passed over, 24 replaces 32 and 48 is wider, so 24 is drawn. For side 64 none fits and
    // the widest, 48, wins. Equal widths keep the earlier picture.
    const bool better = fits(other) ? (!fits(*best) || other.width < best->width)
                                    : (!fits(*best) && other.width > best->width);
    if (better) best = &other;
  }
  return *best;
}

// Nothing is redrawn here: the item receives the sizes with the next set_image_impl, and the
// status icon uses them when picture_for is next called.
void GtkTray::set_image_sizes_impl(const std::vector<Image>& sizes) { m_options.sizes = sizes; }

Result<void> GtkTray::set_tooltip_impl(const std::string& tooltip) {
  m_options.tooltip = tooltip;
  if (m_item) m_item->set_tooltip(tooltip);
  if (m_status_icon) compat::status_icon_set_tooltip(m_status_icon.get(), tooltip.c_str());
  return ok();
}

// The label is changed in the options, in the exported item and in the GTK menu, which must agree.
// An unknown id fails before the latter two are touched; entries sharing an id are all renamed in
// the options and the GTK menu.
Result<void> GtkTray::set_menu_item_label_impl(const std::string& item_id,
                                               const std::string& label) {
  bool found = false;
  for (auto& entry : m_options.menu) {
    if (entry.id == item_id) {
      entry.label = label;
      found = true;
    }
  }
  if (!found) return fail("no menu item " + item_id);
  if (m_item) m_item->set_menu_item_label(item_id, label);
  if (m_popup) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_popup.get()));
    for (GList* it = children; it; it = it->next) {
      const auto* id =
          static_cast<const char*>(g_object_get_data(G_OBJECT(it->data), "palomire-id"));
      if (id && item_id == id) gtk_menu_item_set_label(GTK_MENU_ITEM(it->data), label.c_str());
    }
    // The list is the caller's to free, but the widgets in it still belong to the menu.
    g_list_free(children);
  }
  return ok();
}

// Either icon is enough. A status icon that exists but is hidden or not embedded in a tray does
// not count.
bool GtkTray::shown_impl() const {
  if (m_item && m_item->shown()) return true;
  return m_status_icon && compat::status_icon_embedded(m_status_icon.get());
}

}  // namespace palomire
