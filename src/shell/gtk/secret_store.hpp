// The proxy's password in the desktop's secret store (libsecret, the Secret Service on the
// session bus), never in the preferences file. Both calls return at once and answer later on the
// main thread; where the desktop runs no secret store they answer "not available".
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace palomire {

struct SecretAnswer {
  bool store_available = false;
  std::optional<std::string> password;  // lookup: the kept one, if any
};

void lookup_proxy_password(const std::string& host, const std::string& user,
                           std::function<void(SecretAnswer)> done);
// An empty password removes the kept one.
void store_proxy_password(const std::string& host, const std::string& user,
                          const std::string& password, std::function<void(SecretAnswer)> done);

}  // namespace palomire
