// The deep-link handler: log, pick the target window, emit `deeplink`, bring the window forward.
#include "app/deeplink/deeplink.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "app/client_window.hpp"
#include "base/guarded.hpp"
#include "base/log.hpp"
#include "services/deep_link/deep_link_service.hpp"

namespace palomire {
namespace {

// A text component as a JSON string: a control character or a quote inside a link cannot break
// the record's line or its reading.
std::string json_quoted(std::string_view text) { return dump_json(Json(std::string(text))); }

std::string quoted_or_none(std::optional<std::string_view> text) {
  return text ? json_quoted(*text) : std::string("none");
}

}  // namespace

// Our record form of a URL, one component after the other in this order, missing ones as none:
//   (scheme "palomire", can-be-base yes, username "", host "open", port none, path "/chat",
//    query "id=5", fragment none)
// on a single line. "can-be-base" is no for a URL with an opaque path ("palomire:open"), which
// cannot serve as the base of a relative reference. Texts are in their parsed (percent-encoded)
// form and JSON-quoted.
std::string describe_url(const Url& url) {
  std::string text = "(scheme " + json_quoted(url.scheme());
  text += url.has_opaque_path() ? ", can-be-base no" : ", can-be-base yes";
  text += ", username " + json_quoted(url.username());
  text += ", host " + (url.has_host() ? json_quoted(url.host()) : std::string("none"));
  text += ", port " + (url.port() ? std::to_string(*url.port()) : std::string("none"));
  text += ", path " + json_quoted(url.pathname());
  text += ", query " + quoted_or_none(url.query());
  text += ", fragment " + quoted_or_none(url.fragment());
  text += ")";
  return text;
}

// Decision on the target window: links go to the main window, the first client window that the
// setup step opened, for as long as it exists; once it has been destroyed, to the first window of
// the registry. Labels stay random, so the window cannot be found by a fixed label (looking for a
// window labelled "main" would find none, and every link would only be logged).
std::shared_ptr<Window> deep_link_target_window(App& app) {
  if (const std::string label = main_window_label(app); !label.empty()) {
    if (auto main_window = app.window(label)) return main_window;
  }
  auto windows = app.windows();
  return windows.empty() ? nullptr : windows.front();
}

void handle_deep_link(App& app, const Json& payload) {
  // An array of strings, each an absolute URL; anything else is dropped silently.
  if (!payload.is_array()) return;
  std::vector<Url> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = Url::parse(item.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }

  std::string listed;
  Json serialized = Json::array();
  for (const auto& url : urls) {
    if (!listed.empty()) listed += ", ";
    listed += describe_url(url);
    serialized.push_back(url.href());
  }
  log_info(kDeepLinkLogTarget, "Deep link received: [{}]", listed);

  auto target = deep_link_target_window(app);
  if (!target) return;

  // Each failure is logged and the next step still runs.
  if (auto r = app.emit(kDeepLinkEvent, serialized); !r) {
    log_info(kDeepLinkLogTarget, "Error emitting deeplink event: {}", r.error_text());
  }
  if (auto r = target->request_user_attention(AttentionKind::Informational); !r) {
    log_info(kDeepLinkLogTarget, "Error requesting user attention: {}", r.error_text());
  }
  if (auto r = target->show(); !r) {
    log_info(kDeepLinkLogTarget, "Error showing window: {}", r.error_text());
  }
  if (auto r = target->unminimize(); !r) {
    log_info(kDeepLinkLogTarget, "Error unminimizing window: {}", r.error_text());
  }
  if (auto r = target->set_focus(); !r) {
    log_info(kDeepLinkLogTarget, "Error setting focus: {}", r.error_text());
  }
}

void attach_deep_link_handler(App& app) {
  App* const program = &app;
  app.listen(std::string(kNewDeepLinkEvent),
             [program](const Json& payload) { handle_deep_link(*program, payload); });

  // A first launch through a link: the service took the link while the shell started, when no
  // handler and no page could hear it. Keep it for the first page that listens for `deeplink`
  // instead of losing it.
  auto* service = app.service<DeepLinkService>();
  if (service == nullptr) return;
  auto first_launch_link = service->current_link();
  if (first_launch_link.empty()) return;
  auto pending = std::make_shared<Guarded<std::optional<Json>>>(Json(first_launch_link));
  app.on_page_listen([program, pending](const std::string& event, const std::string& label) {
    if (event != kDeepLinkEvent || !program->window(label)) return;
    auto taken =
        pending->with([](std::optional<Json>& link) { return std::exchange(link, std::nullopt); });
    if (!taken || !*taken) return;
    // After the listen request has been answered, not inside it.
    program->post_to_main(
        [program, link = std::move(**taken)] { handle_deep_link(*program, link); });
  });
}

}  // namespace palomire
