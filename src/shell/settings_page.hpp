// The settings page, one of the program's own pages: its texts (one table), its HTML, and the
// reading of what it sends back. The page has no bridge: its form navigates to
// kSettingsActionUri with the fields as the query, which the back-end's own-page view refuses
// as a navigation and hands here instead. Back-end neutral.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/settings.hpp"

namespace palomire {

inline constexpr std::string_view kSettingsActionUri = "palomire-own-page:settings";

// Every text a person sees on the settings page, in one table (settings_text gives each).
enum class SettingsText {
  Title,
  CallsHeading,
  Camera,
  Microphone,
  Screen,
  AnswerAsk,
  AnswerAllow,
  AnswerDeny,
  CallsNote,
  ViewHeading,
  Zoom,
  StartHeading,
  StartAtLogin,
  StartHidden,
  StartHiddenNoTray,
  SpellingHeading,
  SpellingLocale,
  SpellingNone,
  ProxyHeading,
  ProxySystem,
  ProxyNone,
  ProxyManual,
  ProxyKind,
  ProxyHost,
  ProxyPort,
  ProxyUser,
  ProxyPassword,
  ProxyPasswordKept,
  ProxyPasswordSession,
  NoProxy,
  NoProxyNote,
  Save,
  Test,
  Close,
  Saved,
  TestWorked,
  TestFailed,
  BadPort,
};

std::string_view settings_text(SettingsText text);

// What the page shows.
struct SettingsPageState {
  std::string product_name;
  std::optional<bool> camera, microphone, screen;  // kept answers; none: ask
  double zoom = 1.0;
  std::optional<bool> start_at_login;  // none: not offered here
  bool tray_available = false;         // start hidden is offered only then
  bool start_hidden = false;
  std::vector<std::string> installed_languages;  // the dictionaries there are
  std::vector<std::string> chosen_languages;     // empty: the locale's
  std::vector<std::string> locale_languages;     // what the locale gives
  ProxySettings proxy;
  bool password_set = false;  // a password is kept (not shown)
  bool secret_store = false;  // it is kept in the desktop's secret store
  std::string status;         // what the last action did (may be empty)
  bool status_is_error = false;
  // Where the user was on the page before it was shown again: the focused control's id (only
  // letters, digits, '_' and '-') and how far it was scrolled.
  std::string focus;
  int scroll = 0;
  // The look of the back-end's own pages: their style sheet (colours as the variables --page,
  // --card, --text, --muted, --accent, --on-accent, --field, --border) and the class of <html>
  // that picks light or dark ("" lets the engine choose).
  std::string stylesheet;
  std::string scheme;
};

std::string settings_page_html(const SettingsPageState& state);

// The page's fields as sent (name -> values in order). Bounded: at most kMaxFormBytes of query
// and kMaxFormFields fields; a longer or malformed query fails.
struct SettingsForm {
  std::string action;  // "save", "test" or "close" (from the button; "save" without one)
  std::map<std::string, std::vector<std::string>> fields;
  std::optional<std::string> value(const std::string& name) const;
};
inline constexpr std::size_t kMaxFormBytes = 16UL * 1024;
inline constexpr std::size_t kMaxFormFields = 256;
// `uri` is the whole action URI (kSettingsActionUri, '?', query); anything else fails.
Result<SettingsForm> parse_settings_form(std::string_view uri);

// The page's "at" field ("<focused id> <scroll>"), read into `state`.
void read_page_position(const SettingsForm& form, SettingsPageState& state);

// What a "save" or "test" asks for, read against the settings as they are. Fields the page did
// not send keep their value. `error` names the first field that could not be taken (then
// nothing of the proxy changes).
struct SettingsUpdate {
  std::map<std::string, std::optional<bool>> media;  // kind -> answer (none: forget)
  std::optional<double> zoom;
  std::optional<bool> start_at_login;
  std::optional<bool> start_hidden;
  std::optional<std::vector<std::string>> languages;
  std::optional<ProxySettings> proxy;   // password empty: keep the kept one
  std::optional<std::string> password;  // a new password typed in
  std::string error;
};
SettingsUpdate read_settings_form(const SettingsForm& form, const SettingsPageState& now);

// Writes what the update holds into the settings model (media answers, zoom, start hidden,
// languages, proxy without its password). The back-end applies the engine's and the desktop's
// side (zoom of the open pages, spelling, proxy, the autostart entry).
void store_settings_update(Settings& settings, const SettingsUpdate& update);

}  // namespace palomire
