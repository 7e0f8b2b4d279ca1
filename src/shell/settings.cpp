// The settings model and its file.
#include "shell/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/known_folders.hpp"
#include "base/log.hpp"
#include "base/translation.hpp"
#include "shell/zoom_steps.hpp"

namespace palomire {

namespace {

// Holds the user's preferences as one JSON object, read from the file on first use and written
// back whole by each setter that changes it. Getters check type and range on every read, because
// the file may hold anything, and fall back to a default or to no answer. Access to the object is
// serialised by m_mutex, which the public methods take before they call values(), save() or
// read_proxy(). The proxy also has a process-wide copy under a lock of its own, published at
// construction and by set_proxy().
constexpr const char* kZoomKey = "zoom";
constexpr const char* kMediaKey = "media";
constexpr const char* kStartHiddenKey = "start_hidden";
constexpr const char* kSpellingKey = "spelling_languages";
constexpr const char* kProxyKey = "proxy";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLanguageLength = 32;

// Guards g_proxy, which is copied in and out whole, so a reader never sees the host of one setting
// with the port of another.
std::mutex g_proxy_mutex;
ProxySettings g_proxy;

// ':' and the brackets let IPv6 addresses through. '/', '@' and white space are not accepted, so a
// host cannot add a path or a user part to the address that manual_proxy_url() builds.
bool host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
}

// "de_DE", "en", "pt_BR": letters, digits, '_' and '-' only.
bool plain_language(std::string_view language) {
  if (language.empty() || language.size() > kMaxLanguageLength) return false;
  return std::ranges::all_of(language, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// A missing key and a value of another type both give an empty text, so callers need no check of
// their own before get(), which throws on a wrong type.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view proxy_scheme_name(ProxyScheme scheme) {
  switch (scheme) {
    case ProxyScheme::Http:
      return "http";
    case ProxyScheme::Https:
      return "https";
    case ProxyScheme::Socks5:
      return "socks5";
  }
  return "http";
}

std::optional<ProxyScheme> proxy_scheme_from(std::string_view name) {
  for (ProxyScheme scheme : {ProxyScheme::Http, ProxyScheme::Https, ProxyScheme::Socks5})
    if (proxy_scheme_name(scheme) == name) return scheme;
  return std::nullopt;
}

std::string manual_proxy_url(const ProxySettings& proxy) {
  if (proxy.mode != ProxyMode::Manual || proxy.host.empty() || proxy.port == 0) return {};
  if (!check_proxy_host(proxy.host)) return {};
  return fmt::format("{}://{}:{}", proxy_scheme_name(proxy.scheme), proxy.host, proxy.port);
}

Result<void> check_proxy_host(std::string_view host) {
  if (host.empty()) return fail(translated("The proxy needs a host name or address."));
  if (host.size() > kMaxHostLength || !std::ranges::all_of(host, host_character))
    return fail(translated("The proxy's host is not a host name or address."));
  return ok();
}

std::vector<std::string> parse_no_proxy_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < kMaxNoProxyEntries) {
    const std::size_t end = text.find_first_of(", \t\r\n;", at);
    const std::string_view entry =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!entry.empty() && entry.size() <= kMaxHostLength &&
        std::ranges::all_of(entry,
                            [](char c) { return host_character(c) || c == '*' || c == '/'; }) &&
        std::ranges::find(out, entry) == out.end())
      out.emplace_back(entry);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

void publish_proxy_settings(const ProxySettings& proxy) {
  std::lock_guard lock(g_proxy_mutex);
  g_proxy = proxy;
}

ProxySettings current_proxy_settings() {
  std::lock_guard lock(g_proxy_mutex);
  return g_proxy;
}

// proxy() reads the file, so the first load happens here. No password comes from it: read_proxy()
// has none to give, and the published copy lacks it until set_proxy() is called.
Settings::Settings(std::filesystem::path file) : m_file(std::move(file)) {
  // The process's proxy is the user's from the start.
  publish_proxy_settings(proxy());
}

// Call with m_mutex held: it fills m_values without locking. The empty object is set before the
// file is tried, so after any failure the defaults apply and the file is not read again in this
// run. Keys that this code does not know stay in the object and survive the next save().
Json& Settings::values() {
  if (m_values) return *m_values;
  m_values = Json::object();
  if (m_file.empty()) return *m_values;
  std::error_code ec;
  if (!std::filesystem::exists(m_file, ec)) return *m_values;  // none yet
  auto text = read_file_at_most(m_file, kMaxFileSize);
  if (!text) {
    log_warn(kSettingsLog, "{}; using the defaults", text.error_text());
    return *m_values;
  }
  auto parsed = parse_json(*text);
  // Valid JSON is not enough: the setters index by key, which throws on an array or a number.
  if (parsed && parsed->is_object()) {
    m_values = std::move(*parsed);
  } else {
    log_warn(kSettingsLog, "{} is not a preferences file; using the defaults", m_file.string());
  }
  return *m_values;
}

// Call with m_mutex held. Failures are only logged; the changed value still counts for the rest of
// the run. An empty path keeps the settings in memory alone.
void Settings::save() {
  if (m_file.empty()) return;
  if (auto made = create_private_folder(m_file.parent_path()); !made) {
    log_warn(kSettingsLog, "cannot make {}: {}", m_file.parent_path().string(), made.error_text());
    return;
  }
  if (auto written = write_file_atomically(m_file, values().dump()); !written)
    log_warn(kSettingsLog, "cannot write {}: {}", m_file.string(), written.error_text());
}

double Settings::zoom() {
  std::lock_guard lock(m_mutex);
  const Json& v = values();
  auto it = v.find(kZoomKey);
  if (it == v.end() || !it->is_number()) return kDefaultZoom;
  // Clamped on reading as well as in set_zoom(), since the file can be edited by hand.
  return clamp_zoom(it->get<double>());
}

void Settings::set_zoom(double level) {
  std::lock_guard lock(m_mutex);
  values()[kZoomKey] = clamp_zoom(level);
  save();
}

std::optional<bool> Settings::media_answer(std::string_view kind) {
  std::lock_guard lock(m_mutex);
  const Json& v = values();
  auto media = v.find(kMediaKey);
  if (media == v.end() || !media->is_object()) return std::nullopt;
  auto it = media->find(std::string(kind));
  if (it == media->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void Settings::set_media_answer(std::string_view kind, bool allowed) {
  std::lock_guard lock(m_mutex);
  Json& v = values();
  // A "media" value of another type is replaced, because indexing it by key would throw.
  if (!v.contains(kMediaKey) || !v[kMediaKey].is_object()) v[kMediaKey] = Json::object();
  v[kMediaKey][std::string(kind)] = allowed;
  save();
}

// Afterwards media_answer() gives nullopt, which decide_media() treats as a kind still to be
// asked. With no answer kept, the file is not written.
void Settings::forget_media_answer(std::string_view kind) {
  std::lock_guard lock(m_mutex);
  Json& v = values();
  auto media = v.find(kMediaKey);
  if (media == v.end() || !media->is_object() || !media->contains(std::string(kind))) return;
  media->erase(std::string(kind));
  save();
}

bool Settings::start_hidden() {
  std::lock_guard lock(m_mutex);
  const Json& v = values();
  auto it = v.find(kStartHiddenKey);
  return it != v.end() && it->is_boolean() && it->get<bool>();
}

void Settings::set_start_hidden(bool hidden) {
  std::lock_guard lock(m_mutex);
  values()[kStartHiddenKey] = hidden;
  save();
}

std::vector<std::string> Settings::spelling_languages() {
  std::lock_guard lock(m_mutex);
  const Json& v = values();
  std::vector<std::string> out;
  auto it = v.find(kSpellingKey);
  if (it == v.end() || !it->is_array()) return out;
  for (const Json& entry : *it) {
    if (out.size() == kMaxLanguages) break;
    if (!entry.is_string()) continue;
    const auto& language = entry.get_ref<const std::string&>();
    if (plain_language(language) && std::ranges::find(out, language) == out.end())
      out.push_back(language);
  }
  return out;
}

void Settings::set_spelling_languages(const std::vector<std::string>& languages) {
  std::lock_guard lock(m_mutex);
  Json list = Json::array();
  for (const std::string& language : languages)
    if (plain_language(language) && list.size() < kMaxLanguages) list.push_back(language);
  // An empty choice is stored as no key at all; spelling_languages() returns an empty list for
  // both.
  if (list.empty()) {
    values().erase(kSpellingKey);
  } else {
    values()[kSpellingKey] = std::move(list);
  }
  save();
}

ProxySettings Settings::read_proxy() {
  ProxySettings out;
  const Json& v = values();
  auto it = v.find(kProxyKey);
  if (it == v.end() || !it->is_object()) return out;
  const std::string mode = text_of(*it, "mode");
  // Any other text, "system" included, leaves the mode that ProxySettings starts with.
  if (mode == "none") out.mode = ProxyMode::None;
  if (mode == "manual") out.mode = ProxyMode::Manual;
  out.scheme = proxy_scheme_from(text_of(*it, "scheme")).value_or(ProxyScheme::Http);
  out.host = text_of(*it, "host");
  if (!check_proxy_host(out.host)) out.host.clear();
  // The range is checked on the JSON number, before the cast to 16 bits: 65537 would otherwise
  // become port 1.
  if (auto port = it->find("port");
      port != it->end() && port->is_number_integer() && *port > 0 && *port <= 65535)
    out.port = static_cast<std::uint16_t>(port->get<int>());
  out.user = text_of(*it, "user").substr(0, kMaxHostLength);
  if (auto list = it->find("no_proxy"); list != it->end() && list->is_array()) {
    std::string joined;
    for (const Json& entry : *list)
      if (entry.is_string()) joined += entry.get<std::string>() + ",";
    // Joined and parsed again so that entries from the file pass the same checks as typed ones.
    // The cut bounds the work: each entry takes at most 253 characters and a comma.
    out.no_proxy = parse_no_proxy_list(joined.substr(0, kMaxNoProxyEntries * (kMaxHostLength + 1)));
  }
  return out;
}

ProxySettings Settings::proxy() {
  std::lock_guard lock(m_mutex);
  return read_proxy();
}

void Settings::set_proxy(const ProxySettings& proxy) {
  {
    // The inner block ends this lock before publish_proxy_settings() takes the other one, so the
    // two are never held together.
    std::lock_guard lock(m_mutex);
    // The keys must match those that read_proxy() looks up.
    Json entry = Json::object();
    entry["mode"] = proxy.mode == ProxyMode::System ? "system"
                    : proxy.mode == ProxyMode::None ? "none"
                                                    : "manual";
    entry["scheme"] = std::string(proxy_scheme_name(proxy.scheme));
    entry["host"] = proxy.host;
    entry["port"] = proxy.port;
    entry["user"] = proxy.user;
    entry["no_proxy"] = proxy.no_proxy;
    values()[kProxyKey] = std::move(entry);
    save();
  }
  // The process's proxy keeps the password (in memory only).
  publish_proxy_settings(proxy);
}

}  // namespace palomire
