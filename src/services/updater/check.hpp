// The update check: ask the endpoints in order for a manifest, decide whether it offers a newer
// version, and pick the package for this platform.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/settings.hpp"

namespace palomire::updater {

inline constexpr std::string_view kLogTarget = "palomire::updater";
inline constexpr std::string_view kNoValidRelease =
    "Could not fetch a valid release JSON from the remote";

// Request settings that a page call supplies.
struct CheckRequest {
  HttpHeaders headers;  // as given; the default Accept header is added per request
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;  // standard serialisation
  std::optional<std::string> target;
};

// What a check hands on to the download and the install (kept in the resource table).
struct UpdateRecord {
  std::string version;  // offered
  std::string current_version;
  std::optional<std::string> date;  // RFC 3339
  std::optional<std::string> body;  // notes
  Json raw_json;                    // the manifest as received
  std::string download_url;
  std::string signature;
  std::string target;
  HttpHeaders headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool relaunch = true;  // start the program again after the installer, unless told otherwise
};

// Reads `headers` (array of [name, value] pairs) of a command's arguments; absent or null gives
// none. Texts: kInvalidHeaderName, kInvalidHeaderValue, or a shape error naming the command.
Result<HttpHeaders> read_header_pairs(const Json& args, std::string_view command);
// Reads `timeout` (non-negative integer, milliseconds); absent or null gives nullopt.
Result<std::optional<std::chrono::milliseconds>> read_timeout(const Json& args,
                                                              std::string_view command);
// The arguments of the check command.
Result<CheckRequest> read_check_request(const Json& args);

// The endpoint template with its placeholders filled, in the fixed order.
std::string fill_endpoint_template(std::string url, const UpdaterSettings& settings,
                                   std::string_view target);

using CheckCompletion = std::function<void(Result<std::optional<UpdateRecord>>)>;
// Starts the whole check and returns at once; `done` gets its outcome (nullopt when no update is
// offered), on the HTTP client's thread or, when no request could start, on this one. `settings`
// must outlive the check.
void start_update_check(const UpdaterSettings& settings, CheckRequest request,
                        CheckCompletion done);
// The whole check, waiting for its end.
Result<std::optional<UpdateRecord>> check_for_update(const UpdaterSettings& settings,
                                                     const CheckRequest& request);

// The page's view of an offered update.
Json check_result_json(const UpdateRecord& record, std::uint32_t rid);

}  // namespace palomire::updater
