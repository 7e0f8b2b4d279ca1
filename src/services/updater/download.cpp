// The package download: streamed into memory within the size limit, reported chunk by chunk,
// verified before anything else may see it.
#include "services/updater/download.hpp"

#include <fmt/format.h>

#include <future>
#include <list>
#include <memory>

#include "base/log.hpp"
#include "base/minisign.hpp"
#include "base/semver.hpp"
#include "services/updater/url_text.hpp"
#include "shell/command_args.hpp"

namespace palomire::updater {
namespace {

// Returns the bare error so that it converts to the result types of both on_head and on_chunk.
std::unexpected<Error> too_large(std::uint64_t limit) {
  return fail(fmt::format("the update package is larger than the limit of {} bytes", limit));
}

class PackageReceiver : public HttpReceiver {
 public:
  PackageReceiver(std::uint64_t limit, DownloadEventSink events, bool prehash)
      : m_limit(limit), m_events(std::move(events)) {
    if (prehash) m_hasher.emplace();
  }

  Result<BodyFlow> on_head(const HttpResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      std::string status = std::to_string(head.status);
      if (auto reason = http_reason_phrase(head.status); !reason.empty())
        status += fmt::format(" {}", reason);
      // A refused status or length fails before the Started event, so the page sees no start for a
      // download that never began.
      return fail(fmt::format("`Download request failed with status: {}`", status));
    }
    if (head.content_length) {
      // Must come before the reserve, or a false announced length could ask for far more memory
      // than the limit allows.
      if (*head.content_length > m_limit) return too_large(m_limit);
      // Known length: one allocation of the final size.
      m_bytes.reserve(static_cast<std::size_t>(*head.content_length));
      m_reserved = true;
    }
    m_events(started_event(head.content_length));
    return BodyFlow::Continue;
  }

  Result<void> on_chunk(std::span<const std::uint8_t> chunk) override {
    m_total += chunk.size();
    // Counts what really arrives, since the announced length may be absent or too low. The chunk
    // that crosses the limit is neither hashed nor stored.
    if (m_total > m_limit) return too_large(m_limit);
    if (m_hasher) m_hasher->update(chunk);
    if (m_reserved && m_bytes.size() + chunk.size() <= m_bytes.capacity()) {
      m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.end());
    } else {
      // Unknown length: blocks now, one copy at the end, so the peak stays at twice the size.
      if (m_blocks.empty() || m_blocks.back().size() + chunk.size() > kBlockSize) {
        // A block holds 4 MiB (4u << 20 = 4194304 bytes). With 3 MiB in the last block, a chunk of
        // 2 MiB starts a new one. A chunk larger than a block gets one of its own size, so filling
        // a block never reallocates it.
        m_blocks.emplace_back();
        m_blocks.back().reserve(std::max(kBlockSize, chunk.size()));
      }
      m_blocks.back().insert(m_blocks.back().end(), chunk.begin(), chunk.end());
    }
    m_events(progress_event(chunk.size()));
    return ok();
  }

  std::vector<std::uint8_t> take_bytes() {
    if (!m_blocks.empty()) {
      std::vector<std::uint8_t> all;
      all.reserve(static_cast<std::size_t>(m_total));
      all.insert(all.end(), m_bytes.begin(), m_bytes.end());
      m_bytes = {};
      for (auto& block : m_blocks) {
        all.insert(all.end(), block.begin(), block.end());
        block = {};
      }
      m_blocks.clear();
      return all;
    }
    return std::move(m_bytes);
  }
  void finished() { m_events(finished_event()); }
  std::optional<Blake2b512Digest> digest() {
    if (!m_hasher) return std::nullopt;
    return m_hasher->finish();
  }

 private:
  static constexpr std::size_t kBlockSize = 4u << 20;
  std::uint64_t m_limit;
  DownloadEventSink m_events;
  std::optional<Blake2b512> m_hasher;
  std::vector<std::uint8_t> m_bytes;
  bool m_reserved = false;
  std::list<std::vector<std::uint8_t>> m_blocks;
  std::uint64_t m_total = 0;
};

// The verification shared by the whole-buffer and the kept-digest forms: the key, the signature,
// the bytes or their digest, then the signed version.
Result<void> verify_with(std::string_view pubkey_base64, std::string_view signature_base64,
                         std::span<const std::uint8_t> package,
                         const std::optional<Blake2b512Digest>& digest,
                         std::string_view announced_version) {
  auto key = decode_minisign_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_minisign_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  // The kept digest serves only prehashed signatures, which sign the hash. The other kind signs
  // the bytes themselves, so the whole package is needed then, and also when no digest was kept.
  auto verified = digest && signature->algorithm == MinisignAlgorithm::PrehashedEd
                      ? verify_minisign_prehashed(*key, *signature, *digest)
                      : verify_minisign(*key, *signature, package);
  if (!verified) return verified;
  // The comment is read only after verification succeeded, so text from a signature that failed
  // never decides anything.
  return check_signed_version(signature->trusted_comment, announced_version);
}

// A download that fails or is refused leaves one line with the reason: a refused package at ERROR
// (it may have been tampered with), any other failure at WARN.
std::unexpected<Error> download_failed(LogLevel level, const std::string& version, Error error) {
  log_formatted(level, kLogTarget, "the update package for version {} was {}: {}", version,
                level == LogLevel::Error ? "refused" : "not downloaded", error.text);
  return std::unexpected(std::move(error));
}

}  // namespace

Result<DownloadRequest> read_download_request(const Json& args, std::string_view command) {
  if (auto object = CommandArgs(command, args).object(); !object)
    return std::unexpected(object.error());
  DownloadRequest request;
  auto headers = read_header_pairs(args, command);
  if (!headers) return std::unexpected(headers.error());
  request.headers = std::move(*headers);
  auto timeout = read_timeout(args, command);
  if (!timeout) return std::unexpected(timeout.error());
  request.timeout = *timeout;
  return request;
}

// Gives {"event": "Started", "data": {"contentLength": 1048576}} for a package of 1 MiB, with null
// in place of the number when the length is unknown.
Json started_event(std::optional<std::uint64_t> content_length) {
  Json data = Json::object();
  data["contentLength"] = content_length ? Json(*content_length) : Json(nullptr);
  Json event = Json::object();
  event["event"] = "Started";
  event["data"] = std::move(data);
  return event;
}

// Carries the size of this chunk, not a running total; the page has to add them up.
Json progress_event(std::uint64_t chunk_length) {
  Json data = Json::object();
  data["chunkLength"] = chunk_length;
  Json event = Json::object();
  event["event"] = "Progress";
  event["data"] = std::move(data);
  return event;
}

Json finished_event() {
  Json event = Json::object();
  event["event"] = "Finished";
  return event;
}

// Goes through the tab-separated fields, and the first one that starts with "version:" decides. In
// "timestamp:1", a tab, "version:1.2.0", the first field ends at 11, the next starts at 12, and
// "1.2.0" is compared with the announced version.
Result<void> check_signed_version(std::string_view trusted_comment,
                                  std::string_view announced_version) {
  constexpr std::string_view kPrefix = "version:";
  std::size_t start = 0;
  while (start <= trusted_comment.size()) {
    std::size_t end = trusted_comment.find('\t', start);
    if (end == std::string_view::npos) end = trusted_comment.size();
    std::string_view field = trusted_comment.substr(start, end - start);
    if (field.starts_with(kPrefix)) {
      std::string_view signed_version = field.substr(kPrefix.size());
      auto a = parse_semver(signed_version);
      auto b = parse_semver(announced_version);
      // Compares as versions when both sides parse, and otherwise as exact text, so a version that
      // is not semver can still match itself.
      const bool same = a && b ? *a == *b : signed_version == announced_version;
      if (same) return ok();
      return fail(fmt::format(
          "The update was signed for version {} but the update endpoint announced version {}. "
          "The endpoint response may have been tampered with to force installing a different "
          "release.",
          signed_version, announced_version));
    }
    start = end + 1;
  }
  return ok();  // a signed version is not required
}

// For a caller that already holds the whole package: with no digest passed, the check works from
// the bytes given here.
Result<void> verify_update(std::string_view pubkey_base64, std::string_view signature_base64,
                           std::span<const std::uint8_t> package,
                           std::string_view announced_version) {
  return verify_with(pubkey_base64, signature_base64, package, std::nullopt, announced_version);
}

void start_update_download(const UpdaterSettings& settings, const UpdateRecord& record,
                           const DownloadRequest& request, DownloadEventSink events,
                           const DownloadCompletion& done) {
  // Plain http is allowed, with a warning.
  auto url = parse_url_text(record.download_url);
  if (!url) return done(download_failed(LogLevel::Warn, record.version, url.error()));
  if (url->scheme != "https")
    log_warn(kLogTarget, "the update download URL {} does not use the `https` protocol", url->href);

  HttpRequest http = base_request(settings, url->href);
  http.headers = record.headers;
  http.headers.insert(http.headers.end(), request.headers.begin(), request.headers.end());
  if (!has_header(http.headers, "accept"))
    http.headers.push_back({"Accept", "application/octet-stream"});
  http.timeout = request.timeout ? request.timeout : record.timeout;
  if (!http.timeout) http.timeout = settings.limits.download_time;
  http.proxy = record.proxy;
  http.schemes = AllowedSchemes::HttpAndHttps;

  // The digest of an "ED" signature is taken while the bytes arrive; a signature that does not
  // decode is reported after the download, where its checks belong.
  auto signature = decode_minisign_signature(record.signature);
  const bool prehash = signature && signature->algorithm == MinisignAlgorithm::PrehashedEd;

  // The request and the body, with the events.
  auto receiver =
      std::make_shared<PackageReceiver>(settings.max_download_bytes, std::move(events), prehash);
  auto started = http_start(
      std::move(http), receiver,
      [receiver, done, version = record.version](const Result<HttpResponseHead>& response) {
        if (!response) return done(download_failed(LogLevel::Warn, version, response.error()));
        receiver->finished();
        done(ReceivedPackage{receiver->take_bytes(), receiver->digest()});
      });
  if (!started) done(download_failed(LogLevel::Warn, record.version, started.error()));
}

Result<std::vector<std::uint8_t>> verify_download(const UpdaterSettings& settings,
                                                  const UpdateRecord& record,
                                                  ReceivedPackage package) {
  if (auto verified = verify_with(settings.config.pubkey, record.signature, package.bytes,
                                  package.digest, record.version);
      !verified)
    return download_failed(LogLevel::Error, record.version, verified.error());
  log_info(kLogTarget, "verified the update package for version {} ({} bytes)", record.version,
           package.bytes.size());
  return std::move(package.bytes);
}

Result<std::vector<std::uint8_t>> download_update(const UpdaterSettings& settings,
                                                  const UpdateRecord& record,
                                                  const DownloadRequest& request,
                                                  const DownloadEventSink& events) {
  std::promise<Result<ReceivedPackage>> answer;
  auto future = answer.get_future();
  start_update_download(settings, record, request, events,
                        [&answer](Result<ReceivedPackage> r) { answer.set_value(std::move(r)); });
  auto received = future.get();
  if (!received) return std::unexpected(received.error());
  return verify_download(settings, record, std::move(*received));
}

}  // namespace palomire::updater
