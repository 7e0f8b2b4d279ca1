// Camera, microphone and screen-share requests: which are granted, refused or asked, and the
// question put to the user. Back-end neutral.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomire {

enum class MediaKind { Camera, Microphone, Screen };

// The name an answer is kept under ("camera", "microphone", "screen").
std::string_view media_kind_key(MediaKind kind);

struct MediaDecision {
  enum class Verdict { Allow, Deny, Ask } verdict = Verdict::Deny;
  std::vector<MediaKind> to_ask;  // Ask: the kinds without a kept answer
};

// A request for `requested` from a page: refused unless it is the client's; granted when every
// kind was allowed before, refused when any was refused before, otherwise the kinds not yet
// answered are asked. `kept` gives the kept answer of a kind.
MediaDecision decide_media(const std::vector<MediaKind>& requested, bool from_client,
                           const std::function<std::optional<bool>(MediaKind)>& kept);

// "Allow Palomire to use your camera and microphone?"
std::string media_question(std::string_view product_name, const std::vector<MediaKind>& kinds);

}  // namespace palomire
