// The update check, endpoint by endpoint, with the log lines that support staff read.
#include "services/updater/check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <future>
#include <memory>

#include "base/log.hpp"
#include "services/updater/manifest.hpp"
#include "services/updater/platform.hpp"
#include "services/updater/url_text.hpp"
#include "shell/command_args.hpp"

namespace palomire::updater {
namespace {

// The search resumes after the inserted text, so a value that contains its own placeholder cannot
// loop forever. `from` must not be empty, since an empty text is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Collects the body of one endpoint's answer, up to the manifest size limit.
class ManifestReceiver : public HttpReceiver {
 public:
  // The limit is inclusive: a body of exactly `limit` bytes is accepted.
  explicit ManifestReceiver(std::uint64_t limit) : m_limit(limit) {}

  Result<BodyFlow> on_head(const HttpResponseHead& head) override {
    // Set before any return, because check_for_update uses it to tell an endpoint that never
    // answered from one whose answer failed.
    m_head_seen = true;
    m_status = head.status;
    // Only a 2xx answer other than 204 has a body worth reading. The status is kept, and
    // check_for_update judges it after the transfer.
    if (head.status == 204 || head.status < 200 || head.status > 299) return BodyFlow::Stop;
    // Refuses an announced oversize body before any of it arrives; on_chunk covers answers that
    // announce no length or a wrong one.
    if (head.content_length && *head.content_length > m_limit) return too_large();
    return BodyFlow::Continue;
  }
  Result<void> on_chunk(std::span<const std::uint8_t> chunk) override {
    // Tested before the append, so the body never grows past the limit: with a limit of 100 and 90
    // bytes held, a chunk of 11 is refused and 90 stay.
    if (m_body.size() + chunk.size() > m_limit) return too_large();
    m_body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return ok();
  }

  bool head_seen() const { return m_head_seen; }
  long status() const { return m_status; }
  const std::string& body() const { return m_body; }

 private:
  std::unexpected<Error> too_large() const {
    return fail(
        fmt::format("error decoding response body: the response is larger than {} bytes", m_limit));
  }
  std::uint64_t m_limit;
  bool m_head_seen = false;
  long m_status = 0;
  std::string m_body;
};

Result<Json> parse_body(const std::string& body) {
  auto json = read_json(body);
  if (!json) return fail(fmt::format("error decoding response body: {}", json.error_text()));
  return json;
}

// The package for this platform.
Result<PackageRef> choose_package(const UpdateManifest& manifest, const UpdaterSettings& settings,
                                  const CheckRequest& request) {
  if (!manifest.platforms) return *manifest.package;
  const auto& platforms = *manifest.platforms;
  if (request.target) {
    auto it = platforms.find(*request.target);
    if (it == platforms.end())
      return fail(fmt::format("the platform `{}` was not found in the response `platforms` object",
                              *request.target));
    return it->second;
  }
  std::vector<std::string> keys;
  if (settings.bundle_type != kBundleUnknown)
    keys.push_back(fmt::format("{}-{}-{}", settings.target, settings.arch, settings.bundle_type));
  keys.push_back(fmt::format("{}-{}", settings.target, settings.arch));
  for (const auto& key : keys) {
    log_debug(kLogTarget, "Searching for updater target '{}' in release data", key);
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  std::vector<std::string> quoted;
  quoted.reserve(keys.size());
  for (const auto& key : keys) quoted.push_back(fmt::format("\"{}\"", key));
  return fail(fmt::format(
      "None of the fallback platforms `[{}]` were found in the response `platforms` object",
      fmt::join(quoted, ", ")));
}

}  // namespace

Result<HttpHeaders> read_header_pairs(const Json& args, std::string_view command) {
  HttpHeaders headers;
  auto it = args.find("headers");
  if (it == args.end() || it->is_null()) return headers;
  // Shared by the failures of shape below, so that each gives the same text, naming the command
  // that was called.
  const auto shape_error = [&] {
    return fail(CommandArgs(command, args)
                    .invalid("headers", "expected an array of [name, value] string pairs"));
  };
  if (!it->is_array()) return shape_error();
  for (const Json& pair : *it) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return shape_error();
    const std::string& name = pair[0].get_ref<const std::string&>();
    const std::string& value = pair[1].get_ref<const std::string&>();
    // Checked while reading, so one bad header fails the call before any request is made. Accepted
    // pairs keep their order, and repeated names are kept.
    if (auto valid = validate_header(name, value); !valid) return std::unexpected(valid.error());
    headers.push_back({name, value});
  }
  return headers;
}

Result<std::optional<std::chrono::milliseconds>> read_timeout(const Json& args,
                                                              std::string_view command) {
  auto it = args.find("timeout");
  if (it == args.end() || it->is_null()) return std::optional<std::chrono::milliseconds>();
  // Integers only; the largest a signed 64-bit count of milliseconds holds.
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
    return fail(CommandArgs(command, args)
                    .invalid("timeout", "expected a non-negative integer of milliseconds"));
  // A JSON integer may be stored as signed or unsigned, so each form is read with its own type.
  // Fractional numbers such as 5.0 were refused above.
  const std::uint64_t ms = it->is_number_unsigned()
                               ? it->get<std::uint64_t>()
                               : static_cast<std::uint64_t>(it->get<std::int64_t>());
  // Without the cap, a value such as 2^64 - 1 would turn into -1 in the signed cast. It becomes
  // 2^62 instead, which is still positive.
  const auto capped = std::min<std::uint64_t>(ms, std::uint64_t{1} << 62);
  return std::optional(std::chrono::milliseconds(static_cast<std::int64_t>(capped)));
}

Result<CheckRequest> read_check_request(const Json& args) {
  CheckRequest request;
  const CommandArgs decoder("check", args);
  if (auto object = decoder.object(); !object) return std::unexpected(object.error());
  auto headers = read_header_pairs(args, "check");
  if (!headers) return std::unexpected(headers.error());
  request.headers = std::move(*headers);
  auto timeout = read_timeout(args, "check");
  if (!timeout) return std::unexpected(timeout.error());
  request.timeout = *timeout;
  if (auto it = args.find("proxy"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return fail(decoder.invalid("proxy", "expected a string"));
    auto proxy = parse_url_text(it->get_ref<const std::string&>());
    if (!proxy) return std::unexpected(proxy.error());
    request.proxy = proxy->href;
  }
  if (auto it = args.find("target"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return fail(decoder.invalid("target", "expected a string"));
    request.target = it->get<std::string>();
  }
  return request;
}

std::string fill_endpoint_template(std::string url, const UpdaterSettings& settings,
                                   std::string_view target) {
  // The percent-encoded forms are needed because a template that has been through a URL parser has
  // its braces escaped. Each replacement runs over the result of the ones before it, so the order
  // matters if a value itself holds a placeholder. With linux, x86_64 and 1.2.0,
  // "/{{target}}/{{arch}}/{{current_version}}" becomes "/linux/x86_64/1.2.0".
  const std::pair<std::string_view, std::string_view> replacements[] = {
      {"%7B%7Bcurrent_version%7D%7D", settings.current_version_text},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", settings.arch},
      {"%7B%7Bbundle_type%7D%7D", settings.bundle_type},
      {"{{current_version}}", settings.current_version_text},
      {"{{target}}", target},
      {"{{arch}}", settings.arch},
      {"{{bundle_type}}", settings.bundle_type},
  };
  for (auto [from, to] : replacements) replace_all(url, from, to);
  return url;
}

namespace {

// One check, endpoint after endpoint, each asked from the completion of the one before: no thread
// waits while an endpoint answers.
class CheckRun : public std::enable_shared_from_this<CheckRun> {
 public:
  CheckRun(const UpdaterSettings& settings, CheckRequest request, CheckCompletion done)
      : m_settings(settings), m_request(std::move(request)), m_done(std::move(done)) {
    m_headers = m_request.headers;
    if (!has_header(m_headers, "accept")) m_headers.push_back({"Accept", "application/json"});
    m_target = m_request.target.value_or(m_settings.target);
  }

  // Asks the next endpoint, or ends the check when none is left.
  void next() {
    for (;;) {
      if (m_index >= m_settings.config.endpoints.size()) return finish_without_manifest();
      const std::string& endpoint = m_settings.config.endpoints[m_index++];
      auto url = parse_url_text(fill_endpoint_template(endpoint, m_settings, m_target));
      if (!url) return m_done(std::unexpected(url.error()));
      log_debug(kLogTarget, "checking for updates {}", url->href);
      if (m_request.proxy) log_debug(kLogTarget, "using proxy {}", *m_request.proxy);

      HttpRequest http = base_request(m_settings, url->href);
      http.headers = m_headers;
      http.timeout = m_request.timeout.value_or(m_settings.limits.check_time);
      http.proxy = m_request.proxy;
      http.schemes = AllowedSchemes::HttpsOnly;
      auto receiver = std::make_shared<ManifestReceiver>(m_settings.max_manifest_bytes);
      auto started =
          http_start(std::move(http), receiver,
                     [self = shared_from_this(), receiver](const Result<HttpResponseHead>& r) {
                       self->answered(r, *receiver);
                     });
      if (started) return;
      // Refused before it began (too many transfers open): as an endpoint that cannot be reached.
      unreachable(started.error());
    }
  }

 private:
  void unreachable(const Error& error) {
    log_error(kLogTarget, "failed to check for updates: {}", error.text);
    m_last_error = error;
  }

  void answered(const Result<HttpResponseHead>& response, const ManifestReceiver& receiver) {
    if (!response) {
      // Before an answer came, the endpoint is only unreachable; a body that breaks off after the
      // answer cannot be read, which ends the check.
      if (receiver.head_seen()) return m_done(std::unexpected(response.error()));
      unreachable(response.error());
      return next();
    }
    if (receiver.status() == 204) {
      log_debug(kLogTarget, "update endpoint returned 204 No Content");
      return m_done(std::optional<UpdateRecord>());
    }
    if (receiver.status() < 200 || receiver.status() > 299) {
      log_error(kLogTarget, "update endpoint did not respond with a successful status code");
      return next();
    }
    auto json = parse_body(receiver.body());
    if (!json) return m_done(std::unexpected(json.error()));
    log_debug(kLogTarget, "update response: {}", JsonText{*json});
    auto parsed = parse_manifest(*json);
    if (!parsed) {
      log_error(kLogTarget, "failed to deserialize update response: {}", parsed.error_text());
      m_last_error = parsed.error();
      return next();
    }
    log_debug(kLogTarget, "parsed release response {}", JsonText{*json});
    m_done(decide(std::move(*json), *parsed));
  }

  void finish_without_manifest() {
    if (m_last_error) return m_done(std::unexpected(*m_last_error));
    m_done(fail(std::string(kNoValidRelease)));
  }

  Result<std::optional<UpdateRecord>> decide(Json raw, const UpdateManifest& manifest) {
    // Only a newer version is offered; downgrades are not allowed.
    if (!(manifest.version > m_settings.current_version)) return std::optional<UpdateRecord>();

    auto package = choose_package(manifest, m_settings, m_request);
    if (!package) return std::unexpected(package.error());

    UpdateRecord record;
    record.version = manifest.version_text;
    record.current_version = m_settings.current_version_text;
    if (manifest.pub_date) record.date = manifest.pub_date->to_string();
    record.body = manifest.notes;
    record.raw_json = std::move(raw);
    record.download_url = package->url;
    record.signature = package->signature;
    record.target = m_target;
    record.headers = m_request.headers;
    record.timeout = m_request.timeout;
    record.proxy = m_request.proxy;
    return std::optional(std::move(record));
  }

  const UpdaterSettings& m_settings;
  CheckRequest m_request;
  CheckCompletion m_done;
  HttpHeaders m_headers;
  std::string m_target;
  std::size_t m_index = 0;
  std::optional<Error> m_last_error;
};

}  // namespace

void start_update_check(const UpdaterSettings& settings, CheckRequest request,
                        CheckCompletion done) {
  std::make_shared<CheckRun>(settings, std::move(request), std::move(done))->next();
}

Result<std::optional<UpdateRecord>> check_for_update(const UpdaterSettings& settings,
                                                     const CheckRequest& request) {
  std::promise<Result<std::optional<UpdateRecord>>> answer;
  auto future = answer.get_future();
  start_update_check(settings, request, [&answer](Result<std::optional<UpdateRecord>> r) {
    answer.set_value(std::move(r));
  });
  return future.get();
}

// Absent date and notes are sent as null, so the page finds the same keys every time. `rid` is the
// caller's handle for the record and is passed through unchanged.
Json check_result_json(const UpdateRecord& record, std::uint32_t rid) {
  Json result = Json::object();
  result["rid"] = rid;
  result["currentVersion"] = record.current_version;
  result["version"] = record.version;
  result["date"] = record.date ? Json(*record.date) : Json(nullptr);
  result["body"] = record.body ? Json(*record.body) : Json(nullptr);
  result["rawJson"] = record.raw_json;
  return result;
}

}  // namespace palomire::updater
