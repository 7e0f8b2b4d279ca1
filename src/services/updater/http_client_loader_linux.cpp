// http_start and extract_zip on Linux: the entry linked into the program, or the HTTP library,
// loaded at the first use from the folder of the module that holds this code (the desktop
// library).
#include <dlfcn.h>
#include <fmt/format.h>
#include <link.h>

#include <mutex>
#include <string>

#include "services/updater/http_client_library.hpp"

namespace palomire::updater {
namespace {

struct ClientSource {
  std::mutex mutex;
  const PalomireHttpClientEntry* entry = nullptr;  // linked in, or from the library once loaded
  std::string library;  // file name of the HTTP library; "" when none is to be loaded
};

ClientSource& source() {
  static auto* const kSource = new ClientSource();  // NOLINT(cppcoreguidelines-owning-memory)
  return *kSource;
}

// The folder of the module (executable or shared library) that holds this code, with its final
// slash.
Result<std::string> own_folder() {
  Dl_info info{};
  link_map* module = nullptr;
  if (::dladdr1(reinterpret_cast<void*>(&own_folder), &info, reinterpret_cast<void**>(&module),
                RTLD_DL_LINKMAP) == 0 ||
      module == nullptr)
    return fail("the program's own folder is unknown");
  std::string path = module->l_name != nullptr ? module->l_name : "";
  if (path.empty()) {
    // The executable itself: its link map has no name.
    char target[4096];
    const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
      return fail("the program's own folder is unknown");
    path.assign(target, static_cast<std::size_t>(length));
  }
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return fail("the program's own folder is unknown");
  return path.substr(0, slash + 1);
}

// The entry, loading the library at the first call; a library that cannot be loaded fails this
// use alone, and the next one tries again.
Result<const PalomireHttpClientEntry*> entry() {
  ClientSource& s = source();
  std::lock_guard lock(s.mutex);
  if (s.entry) return s.entry;
  if (s.library.empty()) return fail("this program has no HTTP client");
  auto folder = own_folder();
  if (!folder) return fail("cannot load the HTTP client: " + folder.error().text);
  auto loaded = load_http_client(*folder + s.library);
  if (loaded) s.entry = *loaded;
  return loaded;
}

}  // namespace

Result<const PalomireHttpClientEntry*> load_http_client(const std::string& path) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return fail(fmt::format("cannot load the HTTP client: {}", ::dlerror()));
  auto entry_function =
      reinterpret_cast<PalomireHttpClientFunction>(::dlsym(library, kPalomireHttpClient));
  const PalomireHttpClientEntry* loaded = entry_function ? entry_function() : nullptr;
  if (loaded == nullptr || loaded->version != kPalomireHttpClientVersion || !loaded->client ||
      !loaded->extract_zip || !loaded->use_host) {
    ::dlclose(library);
    return fail(fmt::format("cannot load the HTTP client: {} is not this version's", path));
  }
  // This program's proxy settings and log, rather than the library's own empty copies.
  static constexpr PalomireHttpHost kHost{&proxy_for, &log_record};
  loaded->use_host(&kHost);
  // Kept loaded: the client's thread runs until the process ends.
  return loaded;
}

void use_http_client_library(const char* file_name) {
  std::lock_guard lock(source().mutex);
  source().library = file_name;
}

void use_linked_http_client(const PalomireHttpClientEntry& linked) {
  std::lock_guard lock(source().mutex);
  source().entry = &linked;
}

Result<void> http_start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                        HttpCompletion done) {
  auto e = entry();
  if (!e) return fail(fmt::format("request to {} failed: {}", request.url, e.error().text));
  return (*e)->client->start(std::move(request), std::move(receiver), std::move(done));
}

Result<std::map<std::filesystem::path, Blake2b512Digest>> extract_zip(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& dir,
    const ArchiveLimits& limits) {
  auto e = entry();
  if (!e) return std::unexpected(e.error());
  return (*e)->extract_zip(bytes, dir, limits);
}

}  // namespace palomire::updater
