// libFuzzer target for the window-state file reader: any text is accepted or refused without a
// crash, and what is accepted is written out in a form that reads back to the same states.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "services/window_state/window_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = palomire::parse_window_states(text);
  if (!states) return 0;
  const std::string written = palomire::serialize_window_states(*states);
  const auto again = palomire::parse_window_states(written);
  if (!again || *again != *states || palomire::serialize_window_states(*again) != written) {
    std::fprintf(stderr, "window states do not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
