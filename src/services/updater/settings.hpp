// The update service's settings: the updater settings of the configuration record, the program's
// version and what this build is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/semver.hpp"
#include "config/config.hpp"
#include "services/updater/http_client.hpp"

namespace palomire::updater {

inline constexpr std::uint64_t kDefaultMaxDownloadBytes = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kMaxManifestBytes = 8u << 20;

// How long the update transfers may take. A page-given timeout replaces the whole-request bound
// of its call; the low-speed rule always applies.
struct TransferLimits {
  LowSpeedRule low_speed;
  std::chrono::milliseconds check_time = std::chrono::minutes(2);   // per endpoint
  std::chrono::milliseconds download_time = std::chrono::hours(1);  // at 1 GiB: ~300 KB/s
};

struct UpdaterSettings {
  UpdaterConfig config;                     // its endpoints all https
  std::vector<std::string> installer_args;  // extra installer parameters (none in this program)
  std::string current_version_text;
  SemVer current_version;
  std::string target;  // what "{{target}}" becomes unless a check names one
  std::string arch;
  std::string bundle_type;  // kBundleUnknown when the build carries no package kind
  std::string ca_file;      // test builds: the only trusted certificate authority
  std::string user_agent;   // names the update service and the program version
  std::uint64_t max_download_bytes = kDefaultMaxDownloadBytes;
  std::uint64_t max_manifest_bytes = kMaxManifestBytes;
  TransferLimits limits;
  // Set when the program ends (the service's exit): running transfers stop.
  const std::atomic<bool>* ending = nullptr;
};

// Adds the version and what this build is to the record's updater settings. Fails when an endpoint
// is not an https URL or when the version is not understood.
Result<UpdaterSettings> make_updater_settings(const UpdaterConfig& config, std::string_view version,
                                              std::string_view ca_file);

// The request to `url` that the check and the download both start from: the settings' user agent,
// trusted authority, low-speed rule and end flag; headers, timeout, proxy and schemes are theirs.
HttpRequest base_request(const UpdaterSettings& settings, std::string url);

}  // namespace palomire::updater
