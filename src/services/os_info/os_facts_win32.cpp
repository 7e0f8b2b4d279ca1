// Operating-system facts on Windows. The version comes from RtlGetVersion, which, unlike
// GetVersionEx, is not capped at the version named in the executable's manifest.
#include <fmt/format.h>
#include <windows.h>

#include "services/os_info/os_facts.hpp"

namespace palomire {

namespace {
using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

std::string windows_version() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "Unknown";
  auto rtl_get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version == nullptr) return "Unknown";
  RTL_OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (rtl_get_version(&info) != 0) return "Unknown";  // STATUS_SUCCESS is 0
  return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}
}  // namespace

OsFacts query_os_facts() {
  OsFacts facts;
  facts.eol = "\r\n";
  facts.os_type = "windows";
  facts.platform = "windows";
  facts.family = "windows";
  facts.version = windows_version();
#if defined(_M_ARM64)
  facts.arch = "aarch64";
#else
  facts.arch = "x86_64";
#endif
  facts.exe_extension = "exe";
  return facts;
}

}  // namespace palomire
