// Secure random bytes from getrandom(2).
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/random.hpp"

namespace palomire {

Result<void> secure_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so each pass requests only the remainder. An
  // interrupted call is retried, and an empty span succeeds without a call.
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return ok();
}

}  // namespace palomire
