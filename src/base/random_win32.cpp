// Secure random bytes on Windows: ProcessPrng from bcryptprimitives.dll, the system's own
// user-mode generator (no handle to open, no call that can fail). It is loaded at run time because
// no import library declares it; a system that lacks it (before Windows 10, or a compatibility
// layer) gets BCryptGenRandom with the system-preferred generator, the same source behind an older
// entry point.
#include <windows.h>
// after windows.h
#include <bcrypt.h>

#include <cstdio>
#include <string>

#include "base/random.hpp"
#include "base/random_win32.hpp"

namespace palomire {
namespace {

using ProcessPrngFn = BOOL(WINAPI*)(PBYTE data, SIZE_T length);

ProcessPrngFn load_process_prng() {
  // Loaded once and never freed: the function must stay callable for the process's life.
  static const ProcessPrngFn function = [] {
    HMODULE module =
        ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return ProcessPrngFn{nullptr};
    return reinterpret_cast<ProcessPrngFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
  }();
  return function;
}

}  // namespace

std::string_view secure_random_source() {
  return load_process_prng() != nullptr ? "ProcessPrng" : "BCryptGenRandom";
}

Result<void> secure_random(std::span<std::uint8_t> out) {
  if (out.empty()) return ok();
  if (ProcessPrngFn prng = load_process_prng()) {
    // Documented to always succeed; a FALSE would mean the system is broken.
    if (!prng(out.data(), out.size())) return fail("ProcessPrng failed");
    return ok();
  }
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ULONG chunk =
        out.size() - filled > 0x10000000u ? 0x10000000u : static_cast<ULONG>(out.size() - filled);
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed (NTSTATUS 0x%08lX)",
                    static_cast<unsigned long>(status));
      return fail(text);
    }
    filled += chunk;
  }
  return ok();
}

}  // namespace palomire
