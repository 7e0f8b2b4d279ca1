// The Windows build's HTTP client: not in this build yet. libcurl has no mingw build where the
// program is built, and the WinHTTP client that takes its place is still to be written, so every
// request of the update check and download fails with the text below and nothing is sent.
// Installing an already verified package (installer.cpp, installer_launcher_win32.cpp) is not
// affected.
#include "services/updater/http_client.hpp"

namespace palomire::updater {

Result<HttpResponseHead> http_get(const HttpRequest& request, HttpReceiver&) {
  return fail("cannot fetch " + request.url +
              ": this Windows build has no HTTP client (updates are checked and downloaded only "
              "by builds with one)");
}

}  // namespace palomire::updater
