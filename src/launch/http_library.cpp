// The entry of the updater's HTTP library (libcurl, and libzip for the update packages), which the
// desktop program loads at its first transfer (src/services/updater/http_client_loader_linux.cpp).
#include "services/updater/http_client_library.hpp"

extern "C" __attribute__((visibility("default"))) const PalomireHttpClientEntry*
palomire_http_client() {
  return &palomire::updater::curl_http_entry();
}
