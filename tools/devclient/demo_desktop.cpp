// The demo tour's desktop: the e2e tests' fake desktop (tray host, notification server, dock) on
// the session bus, answering one request per line on standard input with one line of JSON, so
// that tools/devclient/tour.py can see the tray picture as a desktop host sees it.
//
//   item                 {"item": bus name or null, "newIcon": NewIcon signals so far}
//   pixmap SCALE PATH    writes IconPixmap as PNG, each pixel as a SCALE × SCALE square (1: as
//                        read): {"width":, "height":} of the picture read, or {"error":}
//   tooltip              {"title": ...}
//   menu                 {"menu": [{"id":, "label":, "enabled":}]}
//   click ID             menu item clicked: {"ok": bool}
//   activate             left click on the tray icon: {"ok": bool}
//   notifications        {"notifications": [{"id":, "app":, "summary":, "body":, "desktopEntry":}]}
//   action ID NAME       the user clicks a notification (NAME "default"): {"ok": true}
//   launcher             {"launcher": [{"count":, "countVisible":, "urgent":}]}
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json.hpp"
#include "base/png.hpp"
#include "fake_desktop.hpp"

namespace {

using palomire::Json;
using palomire::testing::FakeDesktop;

// Nearest-neighbour enlargement, so that a 32-pixel picture can be looked at pixel by pixel.
palomire::Image enlarged(const palomire::Image& image, std::uint32_t scale) {
  palomire::Image out{image.width * scale, image.height * scale, {}};
  out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 4; ++c)
        out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] =
            image.rgba[(static_cast<std::size_t>(y / scale) * image.width + x / scale) * 4 + c];
  return out;
}

Json answer(FakeDesktop& desktop, const std::string& line) {
  std::istringstream in(line);
  std::string request;
  in >> request;
  Json out = Json::object();
  if (request == "item") {
    auto item = desktop.item();
    out["item"] = item ? Json(*item) : Json(nullptr);
    out["newIcon"] = desktop.item_signals("NewIcon");
  } else if (request == "pixmap") {
    std::uint32_t scale = 1;
    std::string path;
    in >> scale;
    std::getline(in >> std::ws, path);
    auto pixmap = desktop.item_pixmap();
    if (!pixmap) return Json{{"error", "no tray item or no IconPixmap"}};
    if (scale < 1 || scale > 64) return Json{{"error", "scale must be 1 to 64"}};
    auto png = palomire::encode_png(enlarged(*pixmap, scale));
    if (!png) return Json{{"error", png.error_text()}};
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    if (!file) return Json{{"error", "cannot write " + path}};
    out["width"] = pixmap->width;
    out["height"] = pixmap->height;
  } else if (request == "tooltip") {
    auto title = desktop.item_tooltip_title();
    out["title"] = title ? Json(*title) : Json(nullptr);
  } else if (request == "menu") {
    Json entries = Json::array();
    for (const auto& entry : desktop.menu())
      entries.push_back({{"id", entry.id}, {"label", entry.label}, {"enabled", entry.enabled}});
    out["menu"] = entries;
  } else if (request == "click") {
    std::int32_t id = 0;
    in >> id;
    out["ok"] = desktop.menu_click(id);
  } else if (request == "activate") {
    out["ok"] = desktop.item_call("Activate", 0, 0);
  } else if (request == "notifications") {
    Json seen = Json::array();
    for (const auto& n : desktop.notifications())
      seen.push_back({{"id", n.id},
                      {"app", n.app_name},
                      {"summary", n.summary},
                      {"body", n.body},
                      {"desktopEntry", n.desktop_entry},
                      {"hasImage", n.image.has_value()}});
    out["notifications"] = seen;
  } else if (request == "action") {
    std::uint32_t id = 0;
    std::string action;
    in >> id >> action;
    desktop.invoke_action(id, action);
    out["ok"] = true;
  } else if (request == "launcher") {
    Json updates = Json::array();
    for (const auto& u : desktop.launcher_updates())
      updates.push_back({{"count", u.count},
                         {"countVisible", u.count_visible},
                         {"urgent", u.urgent},
                         {"uri", u.app_uri}});
    out["launcher"] = updates;
  } else {
    out["error"] = "unknown request: " + request;
  }
  return out;
}

}  // namespace

int main() {
  FakeDesktop desktop(FakeDesktop::Options{});
  std::cout << Json{{"ready", true}}.dump() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.empty()) continue;
    std::cout << answer(desktop, line).dump(-1, ' ', false, Json::error_handler_t::replace)
              << std::endl;
  }
  return 0;
}
