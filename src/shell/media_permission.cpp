// Media capture decisions.
#include "shell/media_permission.hpp"

#include <fmt/format.h>

namespace palomire {

// Settles a capture request from the answers kept per kind, and words the question for what stays
// open. decide_media collects the unanswered kinds in to_ask, a list that media_question can turn
// into text. Neither function stores an answer.
std::string_view media_kind_key(MediaKind kind) {
  switch (kind) {
    case MediaKind::Camera:
      return "camera";
    case MediaKind::Microphone:
      return "microphone";
    case MediaKind::Screen:
      return "screen";
  }
  return "camera";
}

MediaDecision decide_media(const std::vector<MediaKind>& requested, bool from_client,
                           const std::function<std::optional<bool>(MediaKind)>& kept) {
  MediaDecision decision;
  // The default verdict is Deny, so this refuses without consulting kept.
  if (!from_client || requested.empty()) return decision;
  for (MediaKind kind : requested) {
    const std::optional<bool> answer = kept(kind);
    // True only for a kept refusal, since an empty optional does not equal false. The fresh
    // decision drops kinds already collected in to_ask.
    if (answer == false) return MediaDecision{};  // one refusal refuses the whole request
    if (!answer) decision.to_ask.push_back(kind);
  }
  decision.verdict =
      decision.to_ask.empty() ? MediaDecision::Verdict::Allow : MediaDecision::Verdict::Ask;
  return decision;
}

std::string media_question(std::string_view product_name, const std::vector<MediaKind>& kinds) {
  std::string camera_and_microphone;
  for (MediaKind kind : kinds) {
    // Screen sharing is asked on its own (the page asks for it on its own).
    if (kind == MediaKind::Screen)
      return fmt::format("Allow {} to share your screen?", product_name);
    // Camera then Microphone gives "your camera and your microphone", in the order of kinds.
    if (!camera_and_microphone.empty()) camera_and_microphone += " and ";
    camera_and_microphone += kind == MediaKind::Camera ? "your camera" : "your microphone";
  }
  return fmt::format("Allow {} to use {}?", product_name, camera_and_microphone);
}

}  // namespace palomire
