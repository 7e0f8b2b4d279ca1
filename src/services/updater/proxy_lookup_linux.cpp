// The update transfers' proxy on Linux: the settings, else GLib's resolver per URL.
#include <gio/gio.h>

#include <string_view>

#include "services/updater/proxy_lookup.hpp"
#include "shell/settings.hpp"

namespace palomire::updater {

namespace {

// libcurl's names for what GLib's resolver and the settings call a proxy; SOCKS resolves names
// through the proxy, as the web engine does.
std::string curl_proxy_url(std::string_view url) {
  constexpr std::pair<std::string_view, std::string_view> kSchemes[] = {
      {"socks5://", "socks5h://"},  {"socks://", "socks5h://"}, {"socks4://", "socks4a://"},
      {"socks4a://", "socks4a://"}, {"http://", "http://"},     {"https://", "https://"}};
  for (const auto& [from, to] : kSchemes)
    if (url.starts_with(from)) return std::string(to) + std::string(url.substr(from.size()));
  return {};  // "direct://" and anything libcurl would not understand: no proxy
}

std::string desktop_proxy(const std::string& url) {
  GError* error = nullptr;
  gchar** proxies =
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  std::string out;
  // The resolver lists them in order of preference: the first one is taken.
  if (proxies && proxies[0]) out = curl_proxy_url(proxies[0]);
  g_strfreev(proxies);
  return out;
}

}  // namespace

ProxyChoice proxy_for(const std::string& url) {
  const ProxySettings settings = current_proxy_settings();
  ProxyChoice choice;
  switch (settings.mode) {
    case ProxyMode::None:
      return choice;
    case ProxyMode::System:
      choice.url = desktop_proxy(url);
      return choice;
    case ProxyMode::Manual:
      choice.url = curl_proxy_url(manual_proxy_url(settings));
      choice.user = settings.user;
      choice.password = settings.password;
      for (const std::string& host : settings.no_proxy)
        choice.no_proxy += (choice.no_proxy.empty() ? "" : ",") + host;
      return choice;
  }
  return choice;
}

}  // namespace palomire::updater
