// What the user chose and the program keeps from run to run beside the window state (whose file
// keeps its own format): the page zoom, the answers to camera, microphone and screen-share
// requests, starting hidden in the tray, the spell checker's languages and the proxy. One small
// JSON file, "preferences.json" in the program's roaming folder, read on first use (at most
// kMaxFileSize bytes) and written whole (atomically, 0600) at every change. Back-end neutral;
// any thread (one lock, held only while a value is copied in or out).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace palomire {

// The log target of the settings' records, in every back-end.
inline constexpr std::string_view kSettingsLog = "shell::settings";

enum class ProxyMode { System, None, Manual };
enum class ProxyScheme { Http, Https, Socks5 };

// The proxy for the web engine and the updater. The password is never written to the file (the
// back-end keeps it in the desktop's keyring): `password` is filled in by who has it.
struct ProxySettings {
  ProxyMode mode = ProxyMode::System;
  ProxyScheme scheme = ProxyScheme::Http;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  // Hosts (or ".domain" suffixes, or addresses) reached without the proxy.
  std::vector<std::string> no_proxy;
  bool operator==(const ProxySettings&) const = default;
};

// "http", "https", "socks5" (and back; unknown text: nothing).
std::string_view proxy_scheme_name(ProxyScheme scheme);
std::optional<ProxyScheme> proxy_scheme_from(std::string_view name);
// The manual proxy as a URL without credentials ("socks5://127.0.0.1:1080"); empty when the
// settings name no manual proxy or it lacks a host or a port.
std::string manual_proxy_url(const ProxySettings& proxy);
// A no-proxy list as the user types it (commas, spaces or lines between entries): bounded to
// kMaxNoProxyEntries entries of host characters, '*' and '/' (address ranges); others are dropped.
std::vector<std::string> parse_no_proxy_list(std::string_view text);
inline constexpr std::size_t kMaxNoProxyEntries = 64;
// A host name or address as the proxy settings take it (letters, digits, '.', '-', ':', '[' ,
// ']', '_'), at most 253 characters; fails with a text the settings page shows.
Result<void> check_proxy_host(std::string_view host);

// The proxy that every part of the process uses now (the engine reads it when it applies the
// settings, the updater per transfer): the settings publish it whenever they change.
void publish_proxy_settings(const ProxySettings& proxy);
ProxySettings current_proxy_settings();

class Settings {
 public:
  // `file` empty: kept for this run only.
  explicit Settings(std::filesystem::path file);

  double zoom();
  void set_zoom(double level);

  // The answer kept for a kind of capture ("camera", "microphone", "screen"), if any.
  std::optional<bool> media_answer(std::string_view kind);
  void set_media_answer(std::string_view kind, bool allowed);
  // The next request of this kind asks again.
  void forget_media_answer(std::string_view kind);

  bool start_hidden();
  void set_start_hidden(bool hidden);

  // The spell checker's languages ("de_DE"); empty: the locale's.
  std::vector<std::string> spelling_languages();
  void set_spelling_languages(const std::vector<std::string>& languages);

  ProxySettings proxy();  // without the password
  void set_proxy(const ProxySettings& proxy);

  const std::filesystem::path& file() const { return m_file; }

  // Larger files are not ours (or not any more): they are treated as absent.
  static constexpr std::size_t kMaxFileSize = 64UL * 1024;
  static constexpr std::size_t kMaxLanguages = 16;

 private:
  // With the lock held.
  Json& values();
  void save();
  ProxySettings read_proxy();

  std::mutex m_mutex;
  std::filesystem::path m_file;
  std::optional<Json> m_values;
};

}  // namespace palomire
