// Links the libcurl client and the ZIP reader into a program (the headless program, the test
// executables): linked in as an object, it tells http_start before main runs.
#include "services/updater/http_client_library.hpp"

namespace {

const bool kLinked = [] {
  palomire::updater::use_linked_http_client(palomire::updater::curl_http_entry());
  return true;
}();

}  // namespace
