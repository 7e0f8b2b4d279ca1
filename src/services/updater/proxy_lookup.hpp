// Which proxy an update transfer goes through when its request names none: the program's proxy
// settings (shell/settings.hpp) decide between none, the user's own proxy, and the desktop's
// (on Linux GLib's proxy resolver, which follows the desktop's settings and the environment).
// Any thread; looked up once per transfer, so a change in the settings applies to the next one.
#pragma once

#include <string>

namespace palomire::updater {

struct ProxyChoice {
  std::string url;  // empty: straight to the server (the environment's variables do not apply)
  std::string user;
  std::string password;
  std::string no_proxy;  // hosts reached without the proxy, comma-separated
};

ProxyChoice proxy_for(const std::string& url);

}  // namespace palomire::updater
