// Translations through the C library's gettext.
#include <libintl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/translation.hpp"

namespace palomire {

namespace {

// Locates the catalogues from the running program's own path, binds the gettext domain to them
// once, and names that domain in each lookup, so no process-wide default domain is needed.
constexpr const char* kDomain = "palomire";

// The catalogues beside the program file: <build>/locale in a build folder, <prefix>/share/locale
// once installed (bin/palomire).
std::string catalogue_folder() {
  char path[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for the '\0' written below.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  path[length] = '\0';
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  for (const auto& candidate : {folder / "locale", folder.parent_path() / "share" / "locale"}) {
    // With the error code, a candidate that cannot be examined counts as absent instead of
    // throwing.
    if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
  }
  return {};
}

}  // namespace

void start_translations() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = catalogue_folder();
    if (!folder.empty()) bindtextdomain(kDomain, folder.c_str());
    // Makes gettext return UTF-8 whatever character set the locale uses.
    bind_textdomain_codeset(kDomain, "UTF-8");
  });
}

const char* translated(const char* text) { return dgettext(kDomain, text); }

const char* translated_plural(const char* one, const char* many, unsigned long count) {
  return dngettext(kDomain, one, many, count);
}

}  // namespace palomire
