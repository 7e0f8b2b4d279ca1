// The one place that uses toolkit calls GTK 3 marks deprecated: GtkStatusIcon (the legacy X11
// tray, still the only way onto an XEmbed tray) and the menu popup without a trigger event.
#pragma once

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace palomire::compat {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

inline GObject* status_icon_new(GdkPixbuf* pixbuf) {
  return G_OBJECT(gtk_status_icon_new_from_pixbuf(pixbuf));
}
inline void status_icon_set_pixbuf(GObject* icon, GdkPixbuf* pixbuf) {
  gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon), pixbuf);
}
inline void status_icon_set_tooltip(GObject* icon, const char* text) {
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon), text);
}
inline void status_icon_set_title(GObject* icon, const char* text) {
  gtk_status_icon_set_title(GTK_STATUS_ICON(icon), text);
}
inline void status_icon_set_name(GObject* icon, const char* name) {
  gtk_status_icon_set_name(GTK_STATUS_ICON(icon), name);
}
inline void status_icon_set_visible(GObject* icon, bool visible) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon), visible);
}
// The side the tray gives the icon, in pixels (0 while it is not embedded).
inline int status_icon_size(GObject* icon) {
  return gtk_status_icon_get_size(GTK_STATUS_ICON(icon));
}
inline bool status_icon_embedded(GObject* icon) {
  return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon)) &&
         gtk_status_icon_get_visible(GTK_STATUS_ICON(icon));
}
// Pops the menu up at the pointer for a click that came with no GDK event (D-Bus, XEmbed).
inline void menu_popup_at_pointer(GtkMenu* menu, guint button, guint32 time) {
  gtk_menu_popup(menu, nullptr, nullptr, nullptr, nullptr, button, time);
}

G_GNUC_END_IGNORE_DEPRECATIONS

// Whether the display is an X11 one (the legacy tray exists only there).
inline bool display_is_x11() {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

}  // namespace palomire::compat
