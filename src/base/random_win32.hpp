// Which system entry point the Windows build draws its secure random bytes from.
#pragma once

#include <string_view>

namespace palomire {

// "ProcessPrng" where bcryptprimitives.dll offers it, else "BCryptGenRandom".
std::string_view secure_random_source();

}  // namespace palomire
