// The update manifest that an endpoint returns, in its dynamic form (one package) and its static
// form (a package per platform key).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"

namespace palomire::updater {

struct PackageRef {
  std::string url;        // standard serialisation
  std::string signature;  // Base64 of a minisign signature file
};

struct UpdateManifest {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<Rfc3339Timestamp> pub_date;
  // Static form: `platforms` present. Dynamic form: `package` holds the top-level url/signature.
  std::optional<std::map<std::string, PackageRef>> platforms;
  std::optional<PackageRef> package;
};

// Reads a manifest. Texts: "missing field `version`", "invalid value for `pub_date`: {reason}",
// "invalid type: ..." and the like.
Result<UpdateManifest> parse_manifest(const Json& json);

}  // namespace palomire::updater
