// libFuzzer target for the update service's readers of outside input: Base64, semantic versions,
// RFC 3339 stamps, minisign files, update manifests and archive entry names. Besides not
// crashing, each reader must keep its own promise: canonical Base64 and semver texts round-trip,
// and an accepted archive entry path lies below the extraction folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/minisign.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "services/updater/archive.hpp"
#include "services/updater/download.hpp"
#include "services/updater/manifest.hpp"

using namespace palomire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: {
      auto decoded = base64_decode(text);
      // The decoder accepts one text per byte string: the encoder's.
      if (decoded && base64_encode(*decoded) != text) std::abort();
      break;
    }
    case 1: {
      auto version = parse_semver(text);
      if (version && version->to_string() != text) std::abort();
      if (version && !(*version == *version)) std::abort();
      break;
    }
    case 2: {
      auto stamp = parse_rfc3339(text);
      if (stamp) {
        auto again = parse_rfc3339(stamp->to_string());
        if (!again || again->to_string() != stamp->to_string()) std::abort();
      }
      break;
    }
    case 3: {
      (void)decode_minisign_public_key(base64_encode(text));
      auto signature = decode_minisign_signature(base64_encode(text));
      if (signature) (void)updater::check_signed_version(signature->trusted_comment, "2.14.0");
      break;
    }
    case 4: {
      if (auto json = parse_json(text)) (void)updater::parse_manifest(*json);
      break;
    }
    case 5: {
      const std::filesystem::path dir = "/extract/here";
      auto path = updater::safe_entry_path(dir, text);
      if (path) {
        const auto rel = path->lexically_relative(dir);
        if (rel.empty() || *rel.begin() == ".." || path->is_relative()) std::abort();
      }
      break;
    }
    case 6: {
      (void)updater::check_signed_version(text, "2.14.0");
      break;
    }
  }
  return 0;
}
