// A GTK3 top-level window holding one WebKitGTK web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/load_recovery.hpp"
#include "shell/gtk/own_page.hpp"
#include "shell/gtk/shortcuts.hpp"
#include "shell/shell.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

class GtkApp;

// Named so, not GtkWindow: that is GTK's own type, which the GTK macros name unqualified.
class GtkWebWindow final : public Window, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  // Builds the window and starts loading options.url (main thread).
  static Result<std::shared_ptr<GtkWebWindow>> create(GtkApp& app, const WindowOptions& options);
  ~GtkWebWindow() override;

  WebKitWebView* view() const { return m_view.get(); }
  ::GtkWindow* native() const { return GTK_WINDOW(m_window.get()); }
  void download_finished(const std::string& url, bool success);
  // Unminimises, shows and focuses.
  void bring_forward();
  // At the program's end (main thread): the native window and its web view go now, without
  // window events, so that the engine can close the page and end its processes.
  void release_native();
  // The page's zoom level (main thread).
  void set_zoom(double level);
  // The settings page in front of the window's pages (main thread); `html` empty closes it.
  void show_settings_page(const std::string& html);
  // Opens the settings page in this window (main thread).
  void open_settings_here();
  bool settings_page_shown() const { return m_own_page && m_own_page->settings_shown(); }
  // The own pages' view, once made (tests and screenshots).
  WebKitWebView* own_view() const { return m_own_page ? m_own_page->view() : nullptr; }

 private:
  GtkWebWindow(GtkApp& app, const WindowOptions& options);
  Result<void> build(const WindowOptions& options);
  void connect_signals();
  void disconnect_signals();
  void start_load(const std::string& url);
  bool allowed(const std::string& url) const;
  void apply_asked_geometry();
  int scale() const;
  bool on_wayland() const;
  void clear_attention();
  // The window icon (with the badge, if any) at its size and at the window's scale.
  void apply_window_icon();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                                 gpointer self);
  static gboolean on_tls_error(WebKitWebView*, const char* uri, GTlsCertificate*,
                               GTlsCertificateFlags, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self);
  // window_requests.cpp: shortcuts, zoom, capture permissions and requests for new windows.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                        gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
  // The engine's Learn and Ignore Spelling, which need a selection, replaced by the program's.
  void offer_own_spelling_items(WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit);
  // Whether the user started `action` (to `uri`): the engine's gesture flag, or the context
  // menu's item for the link the menu was opened on. Sets the activation it belongs to.
  bool user_activated(WebKitNavigationAction* action, const char* uri, std::uint64_t& activation);
  void connect_request_signals();
  // Whether the key was taken.
  bool run_shortcut(Shortcut shortcut);
  void step_zoom(ZoomDirection direction);
  // A page's request for a new window (window.open, a middle click on a link): the policy decides
  // what it opens, if anything; main thread.
  void request_new_window(WebKitNavigationAction* action);
  // Hands what the policy decided to the program, outside the engine's signal.
  void open_decided(const std::string& url, const NewWindowDecision& decision);
  // A middle click on a link: a request for a new window, as in a browser (then true).
  bool took_as_new_window(WebKitNavigationAction* action);
  // Notes a navigation the user started towards an address the rule refuses, so that its refusal
  // in the top frame hands the address to the browser.
  void note_user_navigation(WebKitNavigationAction* action);
  // The top frame's load of `url` was refused by the rule.
  void navigation_refused(const std::string& url);
  bool shows_client_page() const;

  Result<void> show_impl() override;
  Result<void> hide_impl() override;
  Result<void> minimize_impl() override;
  Result<void> unminimize_impl() override;
  Result<void> maximize_impl() override;
  Result<void> unmaximize_impl() override;
  Result<void> set_focus_impl() override;
  Result<void> request_user_attention_impl(AttentionKind kind) override;
  Result<void> set_title_impl(const std::string& title) override;
  Result<std::string> title_impl() override;
  Result<bool> is_visible_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_fullscreen_impl() override;
  Result<void> set_fullscreen_impl(bool fullscreen) override;
  Result<bool> is_decorated_impl() override;
  Result<void> set_decorations_impl(bool decorated) override;
  Result<PhysicalSize> inner_size_impl() override;
  Result<void> set_inner_size_impl(PhysicalSize size) override;
  Result<PhysicalPosition> outer_position_impl() override;
  Result<void> set_outer_position_impl(PhysicalPosition position) override;
  Result<double> scale_factor_impl() override;
  Result<void> destroy_impl() override;
  void set_overlay_icon_impl(const std::optional<Image>& image) override;
  void set_badge_count_impl(std::int64_t count) override;
  Result<void> start_dragging_impl() override;
  Result<std::string> url_impl() override;
  Result<void> navigate_impl(const std::string& url) override;
  Result<void> post_to_page_impl(const std::string& message_json) override;

  GtkApp& m_gtk;
  GObjectPtr<GtkWidget> m_window;
  GObjectPtr<WebKitWebView> m_view;
  GObjectPtr<WebKitUserContentManager> m_content;
  WebKitWebContext* m_context = nullptr;  // owned by the engine
  std::function<bool(const NavigationRequest&)> m_on_navigation;
  std::function<void(const std::string&, bool)> m_on_download_finished;
  std::function<void(const std::string&, NewWindowAction)> m_on_new_window;
  NewWindowPolicy m_new_windows;
  // Grows with each click, key and touch of the user in the view (the engine does not name the
  // activation a request belongs to: the latest one is taken).
  std::uint64_t m_activation = 0;
  // A navigation the user started to an address the rule refuses (with the activation it came
  // in), until the top frame starts its next load; then that load's, when it is this one.
  struct UserNavigation {
    std::string url;
    std::uint64_t activation = 0;
  };
  std::optional<UserNavigation> m_pending_user_navigation;
  std::optional<UserNavigation> m_user_navigation;
  std::optional<UserNavigation> m_menu_link;  // the link the context menu was last opened on
  // The program's own page in front of the view, and what brings the client's page back.
  std::unique_ptr<OwnPage> m_own_page;
  std::unique_ptr<LoadRecovery> m_recovery;
  std::unique_ptr<FindBar> m_find_bar;  // over the page
  double m_scroll_zoom = 0;             // smooth Ctrl+scroll deltas not yet turned into a zoom step
  std::optional<Image> m_icon;
  std::optional<Image> m_overlay;  // the badge drawn into the icon
  std::string m_requested_url;
  // The URL of the document the view shows: the engine's own URI already names a page that is
  // still loading, which has neither committed nor sent anything yet.
  std::string m_shown_url;
  bool m_native_gone = false;
  // Size and place the program asked for (logical pixels), kept until the window manager's frame
  // is known and they can be fitted to the work area with it.
  std::optional<std::pair<int, int>> m_asked_size;
  std::optional<std::pair<int, int>> m_asked_position;
  std::optional<std::pair<int, int>> m_frame_border;  // frame size less client size
  GdkWindowState m_state = GdkWindowState(0);
  PhysicalPosition m_last_position{INT32_MIN, INT32_MIN};
  PhysicalSize m_last_size;
  // The last button press in the view, for a window-manager move started by the page.
  struct Press {
    guint button = 0;
    gint root_x = 0;
    gint root_y = 0;
    guint32 time = 0;
  };
  std::optional<Press> m_last_press;
};

}  // namespace palomire
