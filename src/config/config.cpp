// Builds the configuration record from the build settings.
#include "config/config.hpp"

#include <fmt/format.h>

#include "base/semver.hpp"
#include "base/url.hpp"
#include "config/access_table.hpp"
#include "config/build_settings.hpp"
#include "config/default_window_icon.hpp"
#include "config/product.hpp"

namespace palomire {

namespace {

// This build's client origin followed by /palomire/web/: the one parse of the client base URL.
const Result<Url>& parsed_client_base_url() {
  // Parsed on the first call and kept, a failure included, so client_base_url and build_app_config
  // work from the same outcome.
  static const Result<Url> kUrl =
      Url::parse(std::string(build_settings().client_origin) + "/palomire/web/");
  return kUrl;
}

}  // namespace

const std::string& client_base_url() {
  static const std::string kText =
      parsed_client_base_url() ? parsed_client_base_url()->href() : std::string();
  return kText;
}

// Fills a mutable record and gives it out as const only at the end. An early return drops the
// partly filled record, so the caller gets either a complete one or an error text.
Result<std::shared_ptr<const AppConfig>> build_app_config() {
  auto config = std::make_shared<AppConfig>();
  const BuildSettings& settings = build_settings();

  config->product_name = std::string(kProductName);
  config->version = std::string(settings.version);
  config->identifier = std::string(kIdentifier);

  const auto& base = parsed_client_base_url();
  if (!base) return fail(fmt::format("invalid client base URL: {}", base.error_text()));
  config->client_base_url = *base;

  config->icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico"};
  config->page_security = PageSecurity{};

  config->deep_link.schemes = {"palomire"};
  config->updater.endpoints.assign(settings.update_endpoints.begin(),
                                   settings.update_endpoints.end());
  config->updater.pubkey = std::string(settings.update_pubkey);
  config->updater.windows_install_mode = InstallMode::Passive;

  // Unlike a bad URL or version, an icon failure does not end the build: default_window_icon stays
  // empty and the reason is kept as text.
  auto icon = load_default_window_icon();
  if (icon) {
    config->default_window_icon = std::move(*icon);
  } else {
    config->default_icon_warning =
        fmt::format("failed to load the default window icon from the application icon resource: {}",
                    icon.error_text());
  }

  // The parse is only a check: its result is dropped and the version stays text. It precedes the
  // PackageInfo, which therefore never receives a version that failed to parse.
  if (auto version = parse_semver(config->version); !version)
    return fail(fmt::format("invalid package version: {}", version.error_text()));
  config->package =
      PackageInfo{config->product_name, config->version, "Velmora", "velmora", "Iva Lumrok"};
  // The table is a function-local static, so the deleter does nothing; the default one would call
  // delete on an object that never came from new.
  config->access_table =
      std::shared_ptr<const AccessTable>(&built_in_access_table(), [](const AccessTable*) {});
  config->test_ca_path = std::string(settings.test_ca_path);
  return std::shared_ptr<const AppConfig>(std::move(config));
}

}  // namespace palomire
