// The program's own pages in a client window: the page shown instead of the client's when that
// cannot be loaded or its web process keeps ending, and the settings page in front of either.
// They live in a web view of its own, beside the client's, with no bridge, no page scripts and no
// message handler: nothing in it is of the client origin or can reach the program, except its
// buttons and the settings form, whose navigations the view refuses and hands to the program.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/gtk/appearance.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/main_context.hpp"

namespace palomire {

struct OwnPageContent {
  std::string heading;  // what happened, in a few words
  std::string message;  // what failed, in plain words
  std::string detail;   // the engine's own text, small (may be empty)
  std::string action;   // the button's label
  // When the program tries again by itself (counted down on the page); none: only the button.
  std::optional<std::chrono::seconds> next_try;
  std::string settings_action;  // a second button that opens the settings (empty: none)
};

// What the settings button of a page navigates to.
inline constexpr std::string_view kOpenSettingsUri = "palomire-own-page:open-settings";

enum class OwnPageScheme { Light, Dark };

// The page's HTML for `content` under the product name (every text escaped), in light or dark
// colours.
std::string own_page_html(std::string_view product_name, const OwnPageContent& content,
                          OwnPageScheme scheme = OwnPageScheme::Light);

// The style sheet of every page of the program's own: light colours, dark ones under
// <html class="dark">, and the engine's preferred scheme where <html> has neither class.
std::string_view own_page_stylesheet();

class OwnPage {
 public:
  // Main thread. Takes `client_view` into a stack that widget() returns for the window; the own
  // view is made the first time a page is shown, in `context`.
  OwnPage(GtkWidget* client_view, WebKitWebContext* context,
          WebKitHardwareAccelerationPolicy acceleration, std::string product_name,
          std::function<void()> on_action, Appearance* appearance = nullptr,
          std::function<void(const std::string& uri)> on_settings = {});
  ~OwnPage();
  OwnPage(const OwnPage&) = delete;
  OwnPage& operator=(const OwnPage&) = delete;

  GtkWidget* widget() const { return m_stack.get(); }
  // The own page in front, with this content (it replaces what was shown).
  void show(const OwnPageContent& content);
  // The client's view in front again.
  void hide();
  bool shown() const { return m_shown; }
  // The settings page (its whole HTML) in front of everything; again to show it changed.
  void show_settings(const std::string& html);
  // Back to the page that was in front before.
  void close_settings();
  bool settings_shown() const { return !m_settings_html.empty(); }
  // The own page's view, once made (tests read it).
  WebKitWebView* view() const { return m_view.get(); }

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static gboolean on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void ensure_view();
  void load_front();

  GObjectPtr<GtkWidget> m_stack;
  GtkWidget* m_client_view;
  GObjectPtr<WebKitWebView> m_view;
  WebKitWebContext* m_context;
  WebKitHardwareAccelerationPolicy m_acceleration;
  std::string m_product_name;
  std::function<void()> m_on_action;
  std::function<void(const std::string&)> m_on_settings;
  std::string m_settings_html;      // the settings page, while it is open
  bool m_loading_settings = false;  // the view's current load is the settings page
  Appearance* m_appearance;         // the desktop's light or dark (may be null: light)
  int m_appearance_listener = 0;
  std::optional<OwnPageContent> m_content;  // what is shown, for a change of colours
  std::string m_html;                       // what is shown, to show it again if its process ends
  bool m_shown = false;
  LifeToken m_life;
};

}  // namespace palomire
