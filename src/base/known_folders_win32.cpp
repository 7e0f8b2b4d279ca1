// Per-user folders on Windows: the shell's known folders for roaming and local application data.
// Links with shell32 and ole32; the folder GUIDs are defined here (initguid.h), so no uuid library
// is needed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h
#include <initguid.h>
// after initguid.h, so that the folder GUIDs are defined in this file
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "base/known_folders.hpp"

namespace palomire {
namespace {

namespace fs = std::filesystem;

Result<fs::path> known_folder(const KNOWNFOLDERID& id, const char* what) {
  PWSTR raw = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    // The out pointer must be freed whatever the result.
    ::CoTaskMemFree(raw);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return fail(std::string("could not resolve the ") + what + " folder (HRESULT " + code + ")");
  }
  fs::path path(raw);  // wide: keeps user names outside the ANSI code page intact
  ::CoTaskMemFree(raw);
  return path;
}

Result<fs::path> app_folder(const KNOWNFOLDERID& id, const char* what,
                            std::string_view identifier) {
  auto base = known_folder(id, what);
  if (!base) return base;
  // The identifier is plain ASCII, so the narrow conversion is exact.
  return *base / std::string(identifier);
}

}  // namespace

Result<fs::path> roaming_app_folder(std::string_view identifier) {
  return app_folder(FOLDERID_RoamingAppData, "roaming application-data", identifier);
}

Result<fs::path> local_app_folder(std::string_view identifier) {
  return app_folder(FOLDERID_LocalAppData, "local application-data", identifier);
}

// The web-view runtime keeps its caches inside its data folder.
Result<fs::path> cache_app_folder(std::string_view identifier) {
  return local_app_folder(identifier);
}

Result<fs::path> log_folder(std::string_view identifier) {
  auto folder = local_app_folder(identifier);
  if (!folder) return folder;
  return *folder / "logs";
}

Result<fs::path> downloads_folder() { return known_folder(FOLDERID_Downloads, "Downloads"); }

Result<void> create_private_folder(const fs::path& folder) {
  // The folders below the user's profile inherit its access list, which admits the user alone.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return ok();
}

void make_private_below(const fs::path&, std::size_t) {}

}  // namespace palomire
