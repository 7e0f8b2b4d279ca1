// The tray icon: our StatusNotifierItem where a watcher (a panel's tray) exists; otherwise, on
// X11 with a legacy tray manager, a GtkStatusIcon; otherwise none, and shown() says so.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/gtk/status_notifier_item.hpp"
#include "shell/shell.hpp"

namespace palomire {

class GtkApp;

class GtkTray final : public TrayIcon {
 public:
  GtkTray(GtkApp& app, TrayOptions options);
  ~GtkTray() override;
  // Starts the item once the session bus is there (main thread; does not wait).
  void start();
  void set_needs_attention(bool needs_attention);

 private:
  Result<void> set_image_impl(const Image& image) override;
  void set_image_sizes_impl(const std::vector<Image>& sizes) override;
  // The picture to draw where the tray gives the icon `side` pixels (0: not known).
  const Image& picture_for(int side) const;
  Result<void> set_tooltip_impl(const std::string& tooltip) override;
  Result<void> set_menu_item_label_impl(const std::string& item_id,
                                        const std::string& label) override;
  bool shown_impl() const override;

  void start_item(GDBusConnection* bus);
  void use_status_icon(bool use);
  void build_popup_menu();
  void popup_menu(guint button, guint32 time);
  void click(MouseButton button);
  void menu_item(const std::string& id);

  GtkApp& m_gtk;
  TrayOptions m_options;
  std::unique_ptr<StatusNotifierItem> m_item;
  GObjectPtr<GObject> m_status_icon;  // a GtkStatusIcon (deprecated type, see gtk_compat.hpp)
  GObjectPtr<GtkWidget> m_popup;      // our own menu, for the status icon and ContextMenu
  LifeToken m_life;
};

}  // namespace palomire
