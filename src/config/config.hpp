// The built-in configuration record: fixed at build time, read-only while the program runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/image.hpp"
#include "base/result.hpp"
#include "base/url.hpp"

namespace palomire {

struct AccessTable;  // config/access_table.hpp

struct PackageInfo {
  std::string name;
  std::string version;  // "2.13.1", checked to parse as a semantic version
  std::string description;
  std::string short_name;
  std::string authors;
};

// The record's page-security options. All off, and the back-ends build their web views exactly so;
// kept because the record must state them.
struct PageSecurity {
  std::optional<std::string> content_security_policy;  // none
  bool freeze_prototype = false;
  bool isolation_frame = false;
  bool inject_global_api = false;
};

// The deep-link service's settings: the URL schemes whose links a launch may carry, in the lower
// case the URL parser gives them.
struct DeepLinkConfig {
  std::vector<std::string> schemes;
};

// How the Windows installer of an update runs.
enum class InstallMode { Passive, Quiet, BasicUi };

// The update service's settings; the service checks them when it starts.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // manifest URL templates, tried in order
  std::string pubkey;                  // Base64 of a minisign public-key file
  InstallMode windows_install_mode = InstallMode::Passive;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Parsed once, when the record is built; every layer reads it here. Until then about:blank,
  // whose opaque origin is no page's.
  Url client_base_url = *Url::parse("about:blank");
  PackageInfo package;
  PageSecurity page_security;
  // The only two services that take settings from the record.
  DeepLinkConfig deep_link;
  UpdaterConfig updater;
  std::vector<std::string> icon_files;  // the packaging record's icons; the record must list them
  std::optional<Image> default_window_icon;
  // Set when the default icon could not be loaded; logged once the logger runs.
  std::optional<std::string> default_icon_warning;
  std::shared_ptr<const AccessTable> access_table;
  std::string test_ca_path;  // test builds only
};

// Builds the record from the build settings; an error stops start-up.
Result<std::shared_ptr<const AppConfig>> build_app_config();

}  // namespace palomire
