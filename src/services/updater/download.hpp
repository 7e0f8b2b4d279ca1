// Downloading the package of an update record with progress events, and its verification
// against the configured minisign key; only verified bytes come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/minisign.hpp"
#include "base/result.hpp"
#include "services/updater/check.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/settings.hpp"

namespace palomire::updater {

// Receives the download events in order (started, progress per chunk, finished).
using DownloadEventSink = std::function<void(const Json& event)>;

struct DownloadRequest {
  HttpHeaders headers;
  std::optional<std::chrono::milliseconds> timeout;
};

// The `headers` and `timeout` arguments of "download" and "download_and_install".
Result<DownloadRequest> read_download_request(const Json& args, std::string_view command);

Json started_event(std::optional<std::uint64_t> content_length);
Json progress_event(std::uint64_t chunk_length);
Json finished_event();

// A package as it arrived, not yet verified.
struct ReceivedPackage {
  std::vector<std::uint8_t> bytes;
  std::optional<Blake2b512Digest> digest;  // of an "ED" signature's package, taken on the way
};
using DownloadCompletion = std::function<void(Result<ReceivedPackage>)>;

// Starts the download and returns at once. The events and then `done` run on the HTTP client's
// thread (or, when the request could not start, on this one); the finished event is sent before
// `done` gets the bytes. Verification is left to verify_download, which is slow for a large
// package and belongs on another thread. `settings` and `record` are copied from as needed.
void start_update_download(const UpdaterSettings& settings, const UpdateRecord& record,
                           const DownloadRequest& request, DownloadEventSink events,
                           const DownloadCompletion& done);
// The signature checks of a received package; the verified bytes.
Result<std::vector<std::uint8_t>> verify_download(const UpdaterSettings& settings,
                                                  const UpdateRecord& record,
                                                  ReceivedPackage package);

// Fetches, reports and verifies, waiting for the end. Fails with "`Download request failed with
// status: 404 Not Found`" (no event sent) for a non-2xx status, with the HTTP client's text for a
// network failure, with a size-limit text, or with the verification texts.
Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings,
                                                  const UpdateRecord& record,
                                                  const DownloadRequest& request,
                                                  const DownloadEventSink& events);

// The signature checks: the minisign signature (kept digest or whole bytes) with the configured
// key, then the version in the trusted comment against the announced one.
Result<void> verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                           std::span<const std::uint8_t> package,
                           std::string_view announced_version);

// The signed-version check alone: the first tab-separated field of the trusted comment that
// begins with "version:" must name the announced version; no such field passes.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version);

}  // namespace palomire::updater
