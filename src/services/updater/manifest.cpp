// Reading update manifests, strictly: every field that is there must have its type.
#include "services/updater/manifest.hpp"

#include <fmt/format.h>

#include "services/updater/url_text.hpp"

namespace palomire::updater {
namespace {

// Converts a JSON manifest into an UpdateManifest, stopping at the first error. parse_manifest
// reads the version and the optional notes and date, then lets the presence of "platforms" decide
// the form: either the map of platform packages or the single top-level package is filled, not
// both. Lookups go through member, which makes a null value count as absent, so a null required
// field is reported as missing and not as a wrong type.
std::string type_name(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

std::unexpected<Error> invalid_type(std::string_view field, const Json& j,
                                    std::string_view expected) {
  return fail(fmt::format("invalid type for `{}`: {}, expected {}", field, type_name(j), expected));
}

// A present, non-null member; nullptr when absent or null.
const Json* member(const Json& object, std::string_view key) {
  // The returned pointer refers into the caller's object and is valid only as long as that object
  // lives unchanged.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> required_string(const Json& object, std::string_view key,
                                    std::string_view where) {
  const Json* value = member(object, key);
  // The suffix carries its own leading space, which gives texts such as: missing field `url` in
  // platform `abc`. For top-level fields it is empty.
  if (!value) return fail(fmt::format("missing field `{}`{}", key, where));
  if (!value->is_string()) return invalid_type(key, *value, "a string");
  return value->get<std::string>();
}

Result<PackageRef> read_package(const Json& object, std::string_view where) {
  auto url = required_string(object, "url", where);
  if (!url) return std::unexpected(url.error());
  auto parsed = parse_url_text(*url);
  if (!parsed) return fail(fmt::format("invalid value for `url`: {}", parsed.error_text()));
  auto signature = required_string(object, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  // The stored address is the parser's serialised form, not the text as received. The signature is
  // only known to be a string at this point; its content is not examined here.
  return PackageRef{parsed->href, std::move(*signature)};
}

}  // namespace

Result<UpdateManifest> parse_manifest(const Json& json) {
  if (!json.is_object())
    return fail(fmt::format("invalid type: {}, expected a manifest object", type_name(json)));
  UpdateManifest manifest;

  auto version = required_string(json, "version", "");
  if (!version) return std::unexpected(version.error());
  auto parsed_version = parse_semver(*version);
  if (!parsed_version)
    return fail(fmt::format("invalid value for `version`: {}", parsed_version.error_text()));
  manifest.version_text = std::move(*version);
  manifest.version = std::move(*parsed_version);

  if (const Json* notes = member(json, "notes")) {
    if (!notes->is_string()) return invalid_type("notes", *notes, "a string or null");
    manifest.notes = notes->get<std::string>();
  }

  if (const Json* date = member(json, "pub_date")) {
    if (!date->is_string()) return invalid_type("pub_date", *date, "a string or null");
    // get_ref reads the string without a copy but throws for any other type, so the type test
    // above must stay in front of it.
    auto stamp = parse_rfc3339(date->get_ref<const std::string&>());
    if (!stamp) return fail(fmt::format("invalid value for `pub_date`: {}", stamp.error_text()));
    manifest.pub_date = *stamp;
  }

  // A null "platforms" takes the else branch and needs a top-level url and signature. An empty
  // object stays in the static form and gives a map with no entries.
  if (const Json* platforms = member(json, "platforms")) {
    if (!platforms->is_object()) return invalid_type("platforms", *platforms, "an object");
    std::map<std::string, PackageRef> entries;
    for (const auto& [key, entry] : platforms->items()) {
      if (!entry.is_object())
        return invalid_type(fmt::format("platforms.{}", key), entry, "an object");
      auto package = read_package(entry, fmt::format(" in platform `{}`", key));
      // One bad entry rejects the whole manifest, even if it belongs to a platform other than the
      // running one.
      if (!package) return std::unexpected(package.error());
      entries.emplace(key, std::move(*package));
    }
    manifest.platforms = std::move(entries);
  } else {
    auto package = read_package(json, "");
    if (!package) return std::unexpected(package.error());
    manifest.package = std::move(*package);
  }
  return manifest;
}

}  // namespace palomire::updater
