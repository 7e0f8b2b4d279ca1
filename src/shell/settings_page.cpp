// The settings page's texts, HTML and form.
#include "shell/settings_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/html_text.hpp"
#include "base/translation.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

namespace {

// The table of the page's texts, in the order of SettingsText, in English (the catalogues
// translate them).
constexpr std::array kTexts = {
    std::pair{SettingsText::Title, translatable("Settings")},
    std::pair{SettingsText::CallsHeading, translatable("Calls")},
    std::pair{SettingsText::Camera, translatable("Camera")},
    std::pair{SettingsText::Microphone, translatable("Microphone")},
    std::pair{SettingsText::Screen, translatable("Screen sharing")},
    std::pair{SettingsText::AnswerAsk, translatable("Ask me")},
    std::pair{SettingsText::AnswerAllow, translatable("Allowed")},
    std::pair{SettingsText::AnswerDeny, translatable("Denied")},
    std::pair{SettingsText::CallsNote,
              translatable("\u201cAsk me\u201d forgets the answer: the next call asks again.")},
    std::pair{SettingsText::ViewHeading, translatable("View")},
    std::pair{SettingsText::Zoom, translatable("Zoom")},
    std::pair{SettingsText::StartHeading, translatable("Start")},
    std::pair{SettingsText::StartAtLogin, translatable("Start when I log in")},
    std::pair{SettingsText::StartHidden, translatable("Start hidden in the tray")},
    std::pair{SettingsText::StartHiddenNoTray,
              translatable("Starting hidden needs a tray, and this desktop shows none.")},
    std::pair{SettingsText::SpellingHeading, translatable("Spell checking")},
    std::pair{SettingsText::SpellingLocale, translatable("As the desktop's language")},
    std::pair{SettingsText::SpellingNone, translatable("No dictionaries are installed.")},
    std::pair{SettingsText::ProxyHeading, translatable("Proxy")},
    std::pair{SettingsText::ProxySystem, translatable("The desktop's proxy settings")},
    std::pair{SettingsText::ProxyNone, translatable("No proxy")},
    std::pair{SettingsText::ProxyManual, translatable("This proxy:")},
    std::pair{SettingsText::ProxyKind, translatable("Kind")},
    std::pair{SettingsText::ProxyHost, translatable("Host")},
    std::pair{SettingsText::ProxyPort, translatable("Port")},
    std::pair{SettingsText::ProxyUser, translatable("User name")},
    std::pair{SettingsText::ProxyPassword, translatable("Password")},
    std::pair{SettingsText::ProxyPasswordKept,
              translatable("A password is kept in the desktop's keyring; leave empty to keep it.")},
    std::pair{SettingsText::ProxyPasswordSession,
              translatable("This desktop has no keyring: the password is kept until the "
                           "program ends, never on disk.")},
    std::pair{SettingsText::NoProxy, translatable("No proxy for")},
    std::pair{SettingsText::NoProxyNote,
              translatable("Host names or addresses, separated by commas.")},
    std::pair{SettingsText::Save, translatable("Save")},
    std::pair{SettingsText::Test, translatable("Test")},
    std::pair{SettingsText::Close, translatable("Close")},
    std::pair{SettingsText::Saved, translatable("Saved.")},
    std::pair{SettingsText::TestWorked, translatable("The client's address loaded: {}")},
    std::pair{SettingsText::TestFailed, translatable("The client's address did not load: {}")},
    std::pair{SettingsText::BadPort, translatable("The proxy's port is a number from 1 to 65535.")},
};

// Runs while compiling, through the assertion below. settings_text uses the enumerator's number as
// the index into kTexts, so two swapped entries would compile but show each other's text; here
// entry i must carry the enumerator whose value is i.
constexpr bool in_order() {
  for (std::size_t i = 0; i < kTexts.size(); ++i)
    if (static_cast<std::size_t>(kTexts[i].first) != i) return false;
  return true;
}
static_assert(in_order(), "the texts are listed in the order of SettingsText");
// The order check only sees entries that exist, so a table cut short at its end would pass it.
// Tying the size to BadPort closes that gap: BadPort has to stay the last enumerator, and a text
// put after it means changing this line too.
static_assert(kTexts.size() == static_cast<std::size_t>(SettingsText::BadPort) + 1);

// The page's texts go through here on their way into the HTML, so a translation that holds '<' or
// '&' shows as text. The result is escaped already and must not be escaped again.
std::string t(SettingsText text) { return html_escaped(settings_text(text)); }

// Builds one labelled select with three states from an optional: no value selects "ask", true
// "allow", false "deny". The option values are the words answer_of reads back. The name also
// serves as the element's id, so the page can return the focus to it after a change has submitted
// the form.
std::string answer_select(const char* name, SettingsText label, std::optional<bool> answer) {
  // Comparing the optional itself with true or false is what keeps the three apart: an empty
  // optional equals neither, so exactly one option is marked as selected.
  const auto option = [&](const char* value, SettingsText text, bool selected) {
    return fmt::format(R"(<option value="{}"{}>{}</option>)", value, selected ? " selected" : "",
                       t(text));
  };
  return fmt::format(
      R"(<label class="row"><span>{0}</span><select name="{1}" id="{1}" onchange="this.form.requestSubmit();">{2}{3}{4}</select></label>)",
      t(label), name, option("ask", SettingsText::AnswerAsk, !answer),
      option("allow", SettingsText::AnswerAllow, answer == true),
      option("deny", SettingsText::AnswerDeny, answer == false));
}

// Rounds, because a plain cast would cut off binary fractions: 1.15 * 100 comes out just below 115
// and would be shown as 114.
int percent_of(double zoom) { return static_cast<int>(std::lround(zoom * 100)); }

// The value of one hexadecimal digit in either case, or -1 for any other character; form_decoded
// relies on the negative result to refuse a malformed escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the encoding a browser gives form fields: '+' is a space and %XX one byte. "a%2Cb+c"
// becomes "a,b c", since 2 * 16 + 12 is 44, the comma. It must run on a name or value already
// split off; decoding the whole query first would turn an encoded '&' or '=' into a separator.
Result<std::string> form_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text before they are read. In "%41" the escape starts at 0
      // and 0 + 2 is still below the size 3; "%4" fails here.
      if (i + 2 >= text.size()) return fail("a cut escape");
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high < 0 || low < 0) return fail("a malformed escape");
      out += static_cast<char>(high * 16 + low);
      // Steps over the two digits; the loop's own increment steps over the '%'.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// "ask" and any unknown word give no value, which store_settings_update takes as "forget the kept
// answer". Only the exact words "allow" and "deny" leave an answer behind.
std::optional<bool> answer_of(const std::string& value) {
  if (value == "allow") return true;
  if (value == "deny") return false;
  return std::nullopt;
}

}  // namespace

// The direct index works because the assertions above hold the table to the enumeration's order
// and size. A value outside the enumeration gives an empty text instead of a read past the table.
std::string_view settings_text(SettingsText text) {
  const auto index = static_cast<std::size_t>(text);
  return index < kTexts.size() ? std::string_view(translated(kTexts[index].second))
                               : std::string_view();
}

// For fields that carry one value: when a name was sent several times, the last one counts. A
// field sent empty comes back as an empty string, not as nothing, so callers can tell a cleared
// input from one that was not sent. Repeated fields such as "lang" are read from `fields`
// directly.
std::optional<std::string> SettingsForm::value(const std::string& name) const {
  auto it = fields.find(name);
  if (it == fields.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// Splits the address the page's GET form leads to into decoded fields, keeping every value of a
// repeated name in the order sent. One malformed field fails the whole form, so no half-read form
// reaches read_settings_form. For "?zoom=150&do=test" the action is "test" and `fields` holds only
// "zoom".
Result<SettingsForm> parse_settings_form(std::string_view uri) {
  if (!uri.starts_with(kSettingsActionUri)) return fail("not the settings page's action");
  std::string_view query = uri.substr(kSettingsActionUri.size());
  // After the prefix there may be nothing or a query. Without this check a longer address that
  // merely begins with the same characters would pass as the page's action.
  if (!query.empty() && query.front() != '?') return fail("not the settings page's action");
  if (!query.empty()) query.remove_prefix(1);
  // Measured on the encoded text, before anything is decoded or stored.
  if (query.size() > kMaxFormBytes) return fail("the settings page sent too much");
  SettingsForm form;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < query.size()) {
    // The last pair has no '&' after it: find then gives npos, and the minimum turns that into the
    // end of the query. `at` moves one past the end, which stops the loop.
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    at = end + 1;
    // Empty pairs, as in "a=1&&b=2", are skipped before the count and do not use up the field
    // limit.
    if (pair.empty()) continue;
    if (++count > kMaxFormFields) return fail("the settings page sent too many fields");
    const std::size_t equals = pair.find('=');
    // Without an '=' the substr runs to the end, so the whole pair is the name and the value is
    // empty. Only the first '=' separates; later ones belong to the value.
    auto name = form_decoded(pair.substr(0, equals));
    auto value = form_decoded(equals == std::string_view::npos ? std::string_view()
                                                               : pair.substr(equals + 1));
    if (!name || !value) return fail("the settings page sent a malformed field");
    // The button's name is kept out of `fields`, so it cannot be taken for a setting.
    if (*name == "do") {
      form.action = *value;
    } else {
      form.fields[*name].push_back(std::move(*value));
    }
  }
  // A control that submits the form by itself, through requestSubmit() without a button, sends no
  // "do". Such a change counts as a save.
  if (form.action.empty()) form.action = "save";
  return form;
}

// Reads back the "at" field that the page's onsubmit handler fills with the focused element's id,
// a space and the scroll position: "zoom 240" gives focus "zoom" and scroll 240. The two halves
// are checked separately, and a half that fails its check leaves the state's earlier value in
// place.
void read_page_position(const SettingsForm& form, SettingsPageState& state) {
  const std::string at = form.value("at").value_or("");
  const std::size_t space = at.find(' ');
  // Without a space `space` is npos and the minimum still limits the id to 64 characters.
  std::string id = at.substr(0, std::min(space, std::size_t{64}));
  // settings_page_html writes the focus into a quoted string of its script without escaping, so a
  // quote or backslash must not get through here. Widening this set means escaping there. An empty
  // id passes, and the page then falls back to the "camera" select.
  if (std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
      }))
    state.focus = id;
  if (space != std::string::npos) {
    int scroll = 0;
    const std::string number = at.substr(space + 1);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), scroll);
    // The number must fill the rest of the field and lie from 0 to 99999; "240px" stops before the
    // end and is ignored.
    if (error == std::errc() && end == number.data() + number.size() && scroll >= 0 &&
        scroll < 100000)
      state.scroll = scroll;
  }
}

// Turns the form's text into typed changes without storing anything. A field that was not sent
// leaves its part of the update unset, and store_settings_update then leaves that setting alone.
// `now` says what the page could offer (tray, login start, dictionaries) and supplies the proxy
// values the form does not replace.
SettingsUpdate read_settings_form(const SettingsForm& form, const SettingsPageState& now) {
  SettingsUpdate update;
  for (const char* kind : {"camera", "microphone", "screen"})
    if (auto value = form.value(kind)) update.media[kind] = answer_of(*value);
  // The page sends whole percents: "150" becomes 1.5 and then passes through clamp_zoom. Text that
  // is not entirely a number leaves the zoom unset.
  if (auto value = form.value("zoom")) {
    int percent = 0;
    const auto [end, error] =
        std::from_chars(value->data(), value->data() + value->size(), percent);
    if (error == std::errc() && end == value->data() + value->size())
      update.zoom = clamp_zoom(percent / 100.0);
  }
  // Check boxes send nothing when off: the page marks each group it showed.
  if (form.value("start_sent")) {
    // This asks whether the optional holds a value, not whether starting at login is on. When it
    // is empty the page shows no such box, so a missing field must not be read as "off". The same
    // goes for the tray on the next line.
    if (now.start_at_login) update.start_at_login = form.value("start_at_login").has_value();
    if (now.tray_available) update.start_hidden = form.value("start_hidden").has_value();
  }
  // With the marker present, no "lang" field at all means that every box is cleared, and the
  // update carries an empty list, which stands for the locale's languages. Without the marker the
  // kept list is not touched.
  if (form.value("lang_sent")) {
    std::vector<std::string> chosen;
    // Goes through all values, since the check boxes share one name. Names that are not installed
    // and repeats are dropped: "de_DE", "de_DE" and an unknown "xx" leave just "de_DE", provided
    // it is installed.
    if (auto it = form.fields.find("lang"); it != form.fields.end())
      for (const std::string& language : it->second)
        if (std::ranges::find(now.installed_languages, language) != now.installed_languages.end() &&
            std::ranges::find(chosen, language) == chosen.end())
          chosen.push_back(language);
    update.languages = std::move(chosen);
  }
  if (auto mode = form.value("proxy_mode")) {
    // Starts from the present proxy so that fields the form lacks keep their values. The password
    // is cleared from the copy and travels separately in update.password, because ProxySettings
    // goes on to the settings while the password is kept elsewhere.
    ProxySettings proxy = now.proxy;
    proxy.password.clear();
    // Any word other than "none" and "manual" falls back to the desktop's settings.
    proxy.mode = *mode == "none"     ? ProxyMode::None
                 : *mode == "manual" ? ProxyMode::Manual
                                     : ProxyMode::System;
    if (auto scheme = form.value("proxy_scheme"))
      proxy.scheme = proxy_scheme_from(*scheme).value_or(proxy.scheme);
    if (auto host = form.value("proxy_host")) proxy.host = *host;
    if (auto user = form.value("proxy_user")) proxy.user = user->substr(0, 253);
    if (auto list = form.value("no_proxy")) proxy.no_proxy = parse_no_proxy_list(*list);
    if (auto port = form.value("proxy_port")) {
      unsigned number = 0;
      const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
      // Checked before the parse error, since from_chars reports an empty text as invalid. An
      // empty port means "not set" and is kept as 0; a typed "0", "80a" or "70000" is an error
      // instead. A minus sign fails as well, because the number is unsigned.
      if (port->empty()) {
        proxy.port = 0;
      } else if (error != std::errc() || end != port->data() + port->size() || number == 0 ||
                 number > 65535) {
        update.error = std::string(settings_text(SettingsText::BadPort));
      } else {
        proxy.port = static_cast<std::uint16_t>(number);
      }
    }
    // The host matters only when this proxy is to be used, so the other modes accept an empty one.
    // An error about the port is already set by now and is not replaced by one about the host.
    if (proxy.mode == ProxyMode::Manual && update.error.empty()) {
      if (auto host = check_proxy_host(proxy.host); !host) update.error = host.error_text();
    }
    // The proxy changes as a whole or not at all: after an error none of its fields reach the
    // update, while zoom, answers, start and languages read above stay in it.
    if (update.error.empty()) update.proxy = std::move(proxy);
    // The page always shows the password field empty, so an empty value means "unchanged" and
    // update.password stays unset.
    if (auto password = form.value("proxy_password"); password && !password->empty())
      update.password = password->substr(0, 1024);
  }
  return update;
}

// Applies the parts of the update that Settings keeps and skips those that are unset. The start at
// login, the password and the error text are not handled here; they stay in the update for the
// caller.
void store_settings_update(Settings& settings, const SettingsUpdate& update) {
  for (const auto& [kind, answer] : update.media) {
    if (answer) {
      // A change to any control submits the whole form, so answers that did not change arrive here
      // too. The comparison avoids writing the file again for them.
      if (settings.media_answer(kind) != answer) settings.set_media_answer(kind, *answer);
    } else {
      settings.forget_media_answer(kind);
    }
  }
  if (update.zoom) settings.set_zoom(*update.zoom);
  if (update.start_hidden) settings.set_start_hidden(*update.start_hidden);
  if (update.languages) settings.set_spelling_languages(*update.languages);
  if (update.proxy) settings.set_proxy(*update.proxy);
}

// Builds the page in two steps: first the parts that depend on the state (options, check boxes,
// notes, status), then the template that takes them in. Field names and option values here are the
// ones read_settings_form looks up, so both must change together. What the state leaves out, such
// as the tray's check box, read_settings_form ignores as well.
std::string settings_page_html(const SettingsPageState& state) {
  std::string zoom_options;
  // Steps and present zoom are compared as whole percents, because two doubles that show the same
  // percentage need not be equal.
  for (double step : kZoomSteps)
    zoom_options += fmt::format(R"(<option value="{0}"{1}>{0} %</option>)", percent_of(step),
                                percent_of(step) == percent_of(state.zoom) ? " selected" : "");

  // An empty start_at_login leaves its box out entirely; a value decides whether the box is
  // ticked.
  std::string start;
  if (state.start_at_login)
    start += fmt::format(
        R"(<label class="check"><input type="checkbox" name="start_at_login" id="start_at_login"{} onchange="this.form.requestSubmit();"> {}</label>)",
        *state.start_at_login ? " checked" : "", t(SettingsText::StartAtLogin));
  if (state.tray_available) {
    start += fmt::format(
        R"(<label class="check"><input type="checkbox" name="start_hidden" id="start_hidden"{} onchange="this.form.requestSubmit();"> {}</label>)",
        state.start_hidden ? " checked" : "", t(SettingsText::StartHidden));
  } else {
    start += fmt::format(R"(<p class="note">{}</p>)", t(SettingsText::StartHiddenNoTray));
  }

  std::string languages;
  if (state.installed_languages.empty()) {
    languages = fmt::format(R"(<p class="note">{}</p>)", t(SettingsText::SpellingNone));
  } else {
    // Joins the locale's languages as "de_DE, en_US" for the note. Each name is escaped here, so
    // the joined text goes into the markup as it is.
    std::string locale;
    for (const std::string& language : state.locale_languages)
      locale += (locale.empty() ? "" : ", ") + html_escaped(language);
    languages = fmt::format(R"(<p class="note">{}{}</p>)", t(SettingsText::SpellingLocale),
                            locale.empty() ? "" : ": " + locale);
    // All boxes share the name "lang" and differ by value, which makes the browser send one field
    // per ticked box. The id, such as "lang-de_DE", keeps to the characters read_page_position
    // accepts, so the focus can return to the box.
    for (const std::string& language : state.installed_languages) {
      const bool on =
          std::ranges::find(state.chosen_languages, language) != state.chosen_languages.end();
      languages += fmt::format(
          R"(<label class="check"><input type="checkbox" name="lang" id="lang-{0}" value="{0}"{1} onchange="this.form.requestSubmit();"> {0}</label>)",
          html_escaped(language), on ? " checked" : "");
    }
  }

  const ProxySettings& proxy = state.proxy;
  // The values "system", "none" and "manual" are what read_settings_form compares with. The last
  // argument is raw attribute text placed before the closing '>', hence its leading space.
  const auto mode_radio = [&](const char* value, ProxyMode mode, SettingsText text) {
    return fmt::format(
        R"(<label class="check"><input type="radio" name="proxy_mode" id="proxy_{0}" value="{0}"{1}{3}> {2}</label>)",
        value, proxy.mode == mode ? " checked" : "", t(text),
        // The desktop's and none apply at once; a proxy of one's own once it is filled in.
        mode == ProxyMode::Manual ? R"( accesskey="m")"
        : mode == ProxyMode::None ? R"( accesskey="n" onchange="this.form.requestSubmit();")"
                                  : R"( accesskey="d" onchange="this.form.requestSubmit();")");
  };
  std::string schemes;
  // The value is the name that proxy_scheme_from turns back into the scheme; only the label is for
  // reading.
  for (ProxyScheme scheme : {ProxyScheme::Http, ProxyScheme::Https, ProxyScheme::Socks5})
    schemes += fmt::format(R"(<option value="{0}"{1}>{2}</option>)", proxy_scheme_name(scheme),
                           proxy.scheme == scheme ? " selected" : "",
                           scheme == ProxyScheme::Socks5  ? "SOCKS 5"
                           : scheme == ProxyScheme::Https ? "HTTPS"
                                                          : "HTTP");
  // Joined with commas, one of the separators parse_no_proxy_list takes, so the list survives
  // being shown and sent back. It is escaped once, where it enters the template.
  std::string no_proxy;
  for (const std::string& entry : proxy.no_proxy)
    no_proxy += (no_proxy.empty() ? "" : ", ") + entry;
  // With a keyring the note appears only when a password is set; without one it says that the
  // password lasts for this run, whether or not one is set.
  const std::string password_note =
      state.secret_store ? (state.password_set ? t(SettingsText::ProxyPasswordKept) : "")
                         : t(SettingsText::ProxyPasswordSession);

  std::string status;
  if (!state.status.empty())
    status =
        fmt::format(R"(<p id="status" class="{}" role="status">{}</p>)",
                    state.status_is_error ? "status error" : "status", html_escaped(state.status));

  // Literal braces of the CSS and script are doubled for fmt. Inserted values are not scanned
  // again, so the stylesheet keeps its single braces, and it goes in unescaped. The controls use
  // requestSubmit() and not submit(), because only the former runs onsubmit, which fills "at" for
  // read_page_position. Escape opens the action with "do=close" alone, so parse_settings_form
  // yields that action and no fields.
  return fmt::format(
      R"(<!doctype html>
<html class="{scheme}"><head><meta charset="utf-8"><title>{title}</title>
<style>{stylesheet}
  html, body {{ height: auto; }}
  body {{ display: block; }}
  main {{ max-width: 38em; margin: 1.5em auto; padding: 1.4em 2em; }}
  h2 {{ font-size: 16px; margin: 1.2em 0 .4em; border-top: 1px solid var(--border, #dde2ea);
        padding-top: .8em; }}
  .row {{ display: flex; justify-content: space-between; align-items: center; margin: .3em 0; }}
  .check {{ display: block; margin: .25em 0; }}
  .note {{ font-size: 13px; color: var(--muted, #5b6478); margin: .3em 0; }}
  .grid {{ display: grid; grid-template-columns: 8em 1fr; gap: .35em .8em; align-items: center;
          margin: .4em 0 .4em 1.6em; }}
  .status {{ padding: .5em .8em; border-radius: 6px; border-left: 4px solid #2e9e53; }}
  .status.error {{ border-left-color: #d0473e; }}
  .buttons {{ margin-top: 1.2em; display: flex; gap: .6em; }}
  button.plain {{ background: transparent; color: var(--text, #1d2433);
                 border: 1px solid var(--border, #c9d0dc); }}
</style></head>
<body><main>
<div class="product">{product}</div>
<h1>{title}</h1>
<form id="settings" method="get" action="{action}" onsubmit="this.elements.at.value = (document.activeElement ? document.activeElement.id : '') + ' ' + Math.round(window.scrollY);">
<input type="hidden" name="at" value="">
<h2>{calls}</h2>
{camera}
{microphone}
{screen}
<p class="note">{calls_note}</p>
<h2>{view}</h2>
<label class="row"><span>{zoom}</span><select name="zoom" id="zoom" onchange="this.form.requestSubmit();">{zoom_options}</select></label>
<h2>{start_heading}</h2>
<input type="hidden" name="start_sent" value="1">
{start}
<h2>{spelling}</h2>
<input type="hidden" name="lang_sent" value="1">
{languages}
<h2>{proxy_heading}</h2>
{mode_system}
{mode_none}
{mode_manual}
<div class="grid">
<span>{kind}</span><select name="proxy_scheme" id="proxy_scheme">{schemes}</select>
<span>{host}</span><input type="text" name="proxy_host" id="proxy_host" value="{host_value}" maxlength="253">
<span>{port}</span><input type="text" name="proxy_port" id="proxy_port" value="{port_value}" maxlength="5" inputmode="numeric">
<span>{user}</span><input type="text" name="proxy_user" id="proxy_user" value="{user_value}" maxlength="253" autocomplete="off">
<span>{password}</span><input type="password" name="proxy_password" id="proxy_password" value="" maxlength="1024" autocomplete="off">
</div>
<p class="note">{password_note}</p>
<label class="row"><span>{no_proxy}</span><input type="text" name="no_proxy" id="no_proxy" value="{no_proxy_value}" maxlength="4096"></label>
<p class="note">{no_proxy_note}</p>
{status}
<div class="buttons">
<button type="submit" name="do" value="save" id="save" accesskey="s">{save}</button>
<button type="submit" name="do" value="test" id="test" class="plain" accesskey="t">{test}</button>
<button type="submit" name="do" value="close" id="close" class="plain" accesskey="c">{close}</button>
</div>
</form>
</main>
<script>
  // Where the user was before the page was shown again.
  const focus = document.getElementById('{focus}') || document.getElementById('camera');
  if (focus) focus.focus();
  window.scrollTo(0, {scroll});
  // Escape closes the page, as the Close button does.
  document.addEventListener('keydown', (e) => {{
    if (e.key === 'Escape') location.href = '{action}?do=close';
  }});
</script>
</body></html>
)",
      fmt::arg("scheme", html_escaped(state.scheme)), fmt::arg("stylesheet", state.stylesheet),
      fmt::arg("title", t(SettingsText::Title)),
      fmt::arg("product", html_escaped(state.product_name)), fmt::arg("status", status),
      fmt::arg("action", kSettingsActionUri), fmt::arg("calls", t(SettingsText::CallsHeading)),
      fmt::arg("camera", answer_select("camera", SettingsText::Camera, state.camera)),
      fmt::arg("microphone",
               answer_select("microphone", SettingsText::Microphone, state.microphone)),
      fmt::arg("screen", answer_select("screen", SettingsText::Screen, state.screen)),
      fmt::arg("calls_note", t(SettingsText::CallsNote)),
      fmt::arg("view", t(SettingsText::ViewHeading)), fmt::arg("zoom", t(SettingsText::Zoom)),
      fmt::arg("zoom_options", zoom_options),
      fmt::arg("start_heading", t(SettingsText::StartHeading)), fmt::arg("start", start),
      fmt::arg("spelling", t(SettingsText::SpellingHeading)), fmt::arg("languages", languages),
      fmt::arg("proxy_heading", t(SettingsText::ProxyHeading)),
      fmt::arg("mode_system", mode_radio("system", ProxyMode::System, SettingsText::ProxySystem)),
      fmt::arg("mode_none", mode_radio("none", ProxyMode::None, SettingsText::ProxyNone)),
      fmt::arg("mode_manual", mode_radio("manual", ProxyMode::Manual, SettingsText::ProxyManual)),
      fmt::arg("kind", t(SettingsText::ProxyKind)), fmt::arg("schemes", schemes),
      fmt::arg("host", t(SettingsText::ProxyHost)),
      fmt::arg("host_value", html_escaped(proxy.host)),
      fmt::arg("port", t(SettingsText::ProxyPort)),
      fmt::arg("port_value", proxy.port ? std::to_string(proxy.port) : std::string()),
      fmt::arg("user", t(SettingsText::ProxyUser)),
      fmt::arg("user_value", html_escaped(proxy.user)),
      fmt::arg("password", t(SettingsText::ProxyPassword)),
      fmt::arg("password_note", password_note), fmt::arg("no_proxy", t(SettingsText::NoProxy)),
      fmt::arg("no_proxy_value", html_escaped(no_proxy)),
      fmt::arg("no_proxy_note", t(SettingsText::NoProxyNote)),
      fmt::arg("save", t(SettingsText::Save)), fmt::arg("test", t(SettingsText::Test)),
      fmt::arg("close", t(SettingsText::Close)), fmt::arg("focus", state.focus),
      fmt::arg("scroll", state.scroll));
}

}  // namespace palomire
