// Prints {"key": …, "scripts": […], "client_origin": …, "web_message_scripts": […]}: the invoke key
// and the scripts of the first client window, in order, as the program gives them to the web view;
// and the same scripts as the Windows back-end gives them to its engine (the bridge over web
// messages, each kept to the client's top frame). Used by the page-script tests.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "../support/files.hpp"
#include "app/run.hpp"
#include "base/url.hpp"
#include "config/config.hpp"
#include "shell/bridge.hpp"
#include "shell/headless/headless_testing.hpp"
#include "shell/win32/web_message_transport.hpp"

int main() {
  using namespace palomire;
  const palomire::testing::TempFolder folder;
  const std::filesystem::path& home = folder.path();
  for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                          "XDG_RUNTIME_DIR"}) {
    auto dir = home / var;
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    setenv(var, dir.c_str(), 1);
  }
  int status = 0;
  {
    auto app = start_program({"palomire"});
    if (!app) {
      std::fprintf(stderr, "start-up failed: %s\n", app.error_text().c_str());
      status = 1;
    } else {
      auto& headless = static_cast<HeadlessApp&>(**app);
      auto* window = headless.headless_window((*app)->windows().at(0)->label());
      Json out = Json::object();
      out["key"] = (*app)->invoke_key();
      out["scripts"] = window->options.init_scripts;
      const std::string origin = (*app)->config().client_base_url.origin().serialize();
      out["client_origin"] = origin;
      std::vector<std::string> windows_scripts = window->options.init_scripts;
      windows_scripts.front() = Bridge::of(**app).page_script(kWebMessageTransport);
      for (auto& script : windows_scripts) script = client_top_frame_only(script, origin);
      out["web_message_scripts"] = windows_scripts;
      std::cout << out.dump() << std::endl;
    }
  }
  return status;
}
