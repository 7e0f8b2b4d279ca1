// The program's own page and the stack that holds it in front of the client's view.
#include "shell/gtk/own_page.hpp"

#include <fmt/format.h>

#include <string_view>

#include "base/html_text.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/translation.hpp"
#include "shell/gtk/gtk_log.hpp"
#include "shell/gtk/main_context.hpp"
#include "shell/settings.hpp"
#include "shell/settings_page.hpp"

namespace palomire {

namespace {

// The button navigates here; the own view's policy turns that into the action and goes nowhere.
constexpr const char* kActionUri = "palomire-own-page:action";
constexpr const char* kOwnBaseUri = "about:blank";
constexpr const char* kClientChild = "client";
constexpr const char* kOwnChild = "own";

// A text as a script's string literal (also safe inside the page's script element).
std::string script_text(std::string_view text) {
  std::string literal = Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
  for (std::size_t at = 0; (at = literal.find("</", at)) != std::string::npos; at += 3)
    literal.replace(at, 2, "<\\/");
  return literal;
}

}  // namespace

std::string own_page_html(std::string_view product_name, const OwnPageContent& content,
                          OwnPageScheme scheme) {
  std::string countdown;
  if (content.next_try) {
    // The page counts down by itself; the program reloads it with each new schedule. The text
    // around the number is the translation's, split at its placeholder.
    constexpr const char* kNextTry = translatable("Next try in {} s");
    std::string_view next_try = translated(kNextTry);
    if (next_try.find("{}") == std::string_view::npos) next_try = kNextTry;
    const auto at = next_try.find("{}");
    const std::string before(next_try.substr(0, at));
    const std::string after(next_try.substr(at + 2));
    countdown = fmt::format(
        R"(<p id="next">{1}{0}{2}</p>
<script>
  let left = {0};
  const next = document.getElementById('next');
  const timer = setInterval(() => {{
    left -= 1;
    next.textContent = left > 0 ? {3} + left + {4} : {5};
    if (left <= 0) clearInterval(timer);
  }}, 1000);
</script>)",
        content.next_try->count(), html_escaped(before), html_escaped(after), script_text(before),
        script_text(after), script_text(translated("Trying again…")));
  }
  return fmt::format(
      R"(<!doctype html>
<html class="{7}"><head><meta charset="utf-8"><title>{0}</title>
<style>{8}</style></head>
<body><main>
<div class="product">{0}</div>
<h1>{1}</h1>
<p>{2}</p>
{3}
{4}
<p><button id="action" autofocus onclick="location.href = '{5}'">{6}</button>{9}</p>
</main></body></html>
)",
      html_escaped(product_name), html_escaped(content.heading), html_escaped(content.message),
      content.detail.empty() ? std::string()
                             : "<p class=\"detail\">" + html_escaped(content.detail) + "</p>",
      countdown, kActionUri, html_escaped(content.action),
      scheme == OwnPageScheme::Dark ? "dark" : "light", own_page_stylesheet(),
      content.settings_action.empty()
          ? std::string()
          : fmt::format(R"( <button id="settings" onclick="location.href = '{}'">{}</button>)",
                        kOpenSettingsUri, html_escaped(content.settings_action)));
}

std::string_view own_page_stylesheet() {
  // Colours as variables: light by default, dark with the "dark" class on <html>, and dark by the
  // engine's own preference where the page names neither.
  return R"(
  :root { --page: #eef1f6; --card: #ffffff; --text: #1d2433; --muted: #5b6478; --detail: #6b7385;
          --accent: #2a6fd6; --on-accent: #ffffff; --focus: #9cc0f5; --shadow: rgba(20, 30, 60, .12);
          --field: #ffffff; --border: #c9d0dc; color-scheme: light; }
  :root.dark { --page: #15181f; --card: #232833; --text: #e6e9ef; --muted: #a4adbf;
               --detail: #8f98aa; --accent: #3b82f6; --on-accent: #ffffff; --focus: #1e4fa8;
               --shadow: rgba(0, 0, 0, .45); --field: #1b1f28; --border: #3a4150;
               color-scheme: dark; }
  @media (prefers-color-scheme: dark) {
    :root:not(.light):not(.dark) { --page: #15181f; --card: #232833; --text: #e6e9ef;
      --muted: #a4adbf; --detail: #8f98aa; --accent: #3b82f6; --focus: #1e4fa8;
      --shadow: rgba(0, 0, 0, .45); --field: #1b1f28; --border: #3a4150; color-scheme: dark; }
  }
  html, body { height: 100%; margin: 0; }
  body { font: 15px/1.45 system-ui, sans-serif; background: var(--page); color: var(--text);
         display: flex; align-items: center; justify-content: center; }
  main { max-width: 30em; padding: 2em 2.4em; background: var(--card); border-radius: 10px;
         box-shadow: 0 2px 12px var(--shadow); }
  .product { font-size: 13px; letter-spacing: .08em; text-transform: uppercase;
             color: var(--muted); }
  h1 { font-size: 22px; margin: .3em 0 .6em; }
  .detail { font-size: 12px; color: var(--detail); word-break: break-word; }
  button { font: inherit; padding: .5em 1.4em; border: 0; border-radius: 6px;
           background: var(--accent); color: var(--on-accent); cursor: pointer; }
  button:focus { outline: 3px solid var(--focus); }
  input, select { font: inherit; background: var(--field); color: var(--text);
                  border: 1px solid var(--border); border-radius: 5px; padding: .3em .5em; }
)";
}

OwnPage::OwnPage(GtkWidget* client_view, WebKitWebContext* context,
                 WebKitHardwareAccelerationPolicy acceleration, std::string product_name,
                 std::function<void()> on_action, Appearance* appearance,
                 std::function<void(const std::string& uri)> on_settings)
    : m_stack(GObjectPtr<GtkWidget>::retain(gtk_stack_new())),
      m_client_view(client_view),
      m_context(context),
      m_acceleration(acceleration),
      m_product_name(std::move(product_name)),
      m_on_action(std::move(on_action)),
      m_on_settings(std::move(on_settings)),
      m_appearance(appearance) {
  // Shown again in the new colours when the desktop switches between light and dark.
  if (m_appearance)
    m_appearance_listener = m_appearance->add_listener([this] {
      if (m_shown && m_content) show(*m_content);
      // The program makes the settings page again, in the new colours.
      if (settings_shown() && m_on_settings) m_on_settings(std::string(kOpenSettingsUri));
    });
  // A stack shows only children that are visible themselves.
  gtk_widget_show(client_view);
  gtk_stack_add_named(GTK_STACK(m_stack.get()), client_view, kClientChild);
  gtk_widget_show(m_stack.get());
}

OwnPage::~OwnPage() {
  if (m_appearance) m_appearance->remove_listener(m_appearance_listener);
  if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void OwnPage::ensure_view() {
  if (!m_view) {
    // A view of its own: a fresh content manager (no scripts, no handler) and plain settings.
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", m_acceleration, "enable-developer-extras", FALSE, nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                              "settings", settings, nullptr));
    g_object_unref(settings);
    m_view = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_process_ended), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(&on_context_menu), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), this);
    gtk_widget_show(view);
    gtk_stack_add_named(GTK_STACK(m_stack.get()), view, kOwnChild);
  }
}

// The settings page while it is open, else the page shown instead of the client's, else the
// client's view.
void OwnPage::load_front() {
  if (!settings_shown() && !m_shown) {
    gtk_stack_set_visible_child_name(GTK_STACK(m_stack.get()), kClientChild);
    gtk_widget_grab_focus(m_client_view);
    // The own view's process is not needed until the next time.
    if (m_view) webkit_web_view_load_html(m_view.get(), "", kOwnBaseUri);
    return;
  }
  ensure_view();
  m_loading_settings = settings_shown();
  const std::string& html = m_loading_settings ? m_settings_html : m_html;
  webkit_web_view_load_html(m_view.get(), html.c_str(), kOwnBaseUri);
  gtk_stack_set_visible_child_name(GTK_STACK(m_stack.get()), kOwnChild);
  gtk_widget_grab_focus(GTK_WIDGET(m_view.get()));
}

void OwnPage::show(const OwnPageContent& content) {
  m_content = content;
  // What the user sees, in the language shown (the log's own lines stay English).
  log_debug(kGtkLog, "own page shown: {}", content.heading);
  const bool dark = m_appearance && m_appearance->dark();
  m_html =
      own_page_html(m_product_name, content, dark ? OwnPageScheme::Dark : OwnPageScheme::Light);
  m_shown = true;
  // Behind the settings page while that is open.
  if (!settings_shown()) load_front();
}

void OwnPage::hide() {
  if (!m_shown) return;
  m_shown = false;
  if (!settings_shown()) load_front();
}

void OwnPage::show_settings(const std::string& html) {
  m_settings_html = html.empty() ? std::string(" ") : html;
  load_front();
}

void OwnPage::close_settings() {
  if (!settings_shown()) return;
  m_settings_html.clear();
  load_front();
}

gboolean OwnPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
  auto* page = static_cast<OwnPage*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const char* uri = webkit_uri_request_get_uri(
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
  const std::string_view target = uri ? uri : "";
  // Only the page itself loads here: no link, script or window of it goes anywhere.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && target == kOwnBaseUri) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if ((target == kOpenSettingsUri || target.starts_with(kSettingsActionUri)) &&
      page->m_on_settings) {
    // Outside the engine's signal too: the program shows this view's page again.
    run_later([page, alive = page->m_life.weak(), uri = std::string(target)] {
      if (!alive.expired()) page->m_on_settings(uri);
    });
    return TRUE;
  }
  if (target == kActionUri && page->m_on_action) {
    // Not from inside the engine's signal: the action may load pages or replace this one.
    run_later([page, alive = page->m_life.weak()] {
      if (!alive.expired() && page->m_shown) page->m_on_action();
    });
  }
  return TRUE;
}

gboolean OwnPage::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer self) {
  auto* page = static_cast<OwnPage*>(self);
  if (page->settings_shown()) {
    webkit_web_view_load_html(view, page->m_settings_html.c_str(), kOwnBaseUri);
  } else if (page->m_shown) {
    webkit_web_view_load_html(view, page->m_html.c_str(), kOwnBaseUri);
  }
  return TRUE;
}

// Every showing of the settings page, its first and each one after a change, says when it has
// loaded and its script has put the focus where the user was: from then on keys reach it.
void OwnPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* page = static_cast<OwnPage*>(self);
  if (event == WEBKIT_LOAD_FINISHED && page->m_loading_settings && page->settings_shown())
    log_info(kSettingsLog, "the settings page is ready");
}

gboolean OwnPage::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
  return TRUE;  // nothing to offer (Reload or Back would act on the own page)
}

}  // namespace palomire
