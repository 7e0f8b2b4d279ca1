// How the Linux HTTP client reaches the updater. libcurl and the TLS and protocol libraries that
// only it brings are a cost that most runs never need, so the desktop program keeps the client in a
// small shared library of its own, loaded at the first transfer from the folder of the desktop
// library. The ZIP reader of update packages comes with it (libzip brings libcrypto too; a package
// is read only after its download). The headless program and the test executables link both in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "services/updater/archive.hpp"
#include "services/updater/http_client.hpp"
#include "services/updater/proxy_lookup.hpp"

namespace palomire::updater {

// The client behind http_start.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Result<void> start(HttpRequest request, std::shared_ptr<HttpReceiver> receiver,
                             HttpCompletion done) = 0;
};

// The libcurl client (http_client_linux.cpp), in the HTTP library or linked into the program.
HttpClient& curl_http_client();

using ZipExtraction = Result<std::map<std::filesystem::path, Blake2b512Digest>> (*)(
    std::span<const std::uint8_t>, const std::filesystem::path&, const ArchiveLimits&);
using ProxyLookup = ProxyChoice (*)(const std::string& url);
// The client's proxy choice for a request that names none: proxy_for unless the library was
// given its host's (see PalomireHttpHost).
void use_proxy_lookup(ProxyLookup lookup);

}  // namespace palomire::updater

extern "C" {

// What a loaded library must use of the program that loaded it, which holds the one copy of the
// proxy settings and of the log: the library's own copies of those stay empty.
struct PalomireHttpHost {
  palomire::updater::ProxyLookup proxy_for;
  void (*log_record)(palomire::LogLevel level, std::string_view target, std::string_view message);
};

// What the HTTP library hands out. `version` comes first and stays first: a library of another
// version is turned away before anything else of it is read.
struct PalomireHttpClientEntry {
  std::uint32_t version;
  palomire::updater::HttpClient* client;
  palomire::updater::ZipExtraction extract_zip;
  // Called once, right after loading, before anything else of the library is used.
  void (*use_host)(const PalomireHttpHost* host);
};

// The one exported function of the HTTP library.
const PalomireHttpClientEntry* palomire_http_client();
using PalomireHttpClientFunction = const PalomireHttpClientEntry* (*)();
inline constexpr const char* kPalomireHttpClient = "palomire_http_client";
// Raised whenever this header, http_client.hpp, archive.hpp or anything their types hold changes
// shape.
inline constexpr std::uint32_t kPalomireHttpClientVersion = 1;
}

namespace palomire::updater {

// This build's entry: the libcurl client and libzip's reader.
const PalomireHttpClientEntry& curl_http_entry();

// http_start loads the client from `file_name` (no folder: it is looked for beside the desktop
// library that calls this, never along a search path) at its first transfer. Called once, at
// start.
void use_http_client_library(const char* file_name);
// http_start and extract_zip use `entry`, linked into this program, and load nothing.
void use_linked_http_client(const PalomireHttpClientEntry& entry);
// The entry of the HTTP library at `path`, which stays loaded; fails with "cannot load the HTTP
// client: ..." when the file is missing, is no library, or is the library of another version.
Result<const PalomireHttpClientEntry*> load_http_client(const std::string& path);

}  // namespace palomire::updater
