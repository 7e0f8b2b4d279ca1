// Domain to ASCII for domains with non-ASCII code points in the Windows build: UTS #46 through the
// ICU that Windows 10 ships as System32\icu.dll (version 1903 and later), with the parameters of
// the Linux build (url_idna_uts46.hpp), loaded at run time because older systems lack it.
//
// Where it is missing, the system's IdnToAscii (normaliz.dll). That applies the IDNA2003 mapping
// and its length limits, so it differs from UTS #46 as the URL Standard configures it for
// deviation characters (ß, ς, ZWJ, ZWNJ: mapped instead of kept) and for labels longer than 63
// octets (refused instead of kept). Plain ASCII hosts never come here, so the client origin is
// unaffected either way.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/url_host.hpp"
#include "base/url_idna_uts46.hpp"
#include "base/url_idna_win32_testing.hpp"

namespace palomire::url_internal {
namespace {

// ICU's C API as icu.dll exports it (names without a version suffix; UErrorCode is an int-sized
// enum; the layout of UIDNAInfo is part of ICU's stable API).
struct IcuIdnaInfo {
  std::int16_t size;
  std::int8_t is_transitional_different;
  std::int8_t reserved_b3;
  std::uint32_t errors;
  std::int32_t reserved_i2;
  std::int32_t reserved_i3;
};
using OpenUts46 = void* (*)(std::uint32_t options, int* status);
using NameToAsciiUtf8 = std::int32_t (*)(const void* idna, const char* name, std::int32_t length,
                                         char* dest, std::int32_t capacity, IcuIdnaInfo* info,
                                         int* status);

struct IcuUts46 {
  NameToAsciiUtf8 name_to_ascii = nullptr;
  const void* idna = nullptr;
};

// nullptr where the library, one of its functions or the UTS #46 instance is missing. Like the
// Linux build's, the instance is opened once and never closed, nor the library freed: ICU
// documents the instance as safe for concurrent use.
const IcuUts46* load_icu(const wchar_t* library) {
  // The system's copy only: never a DLL of that name beside the program or on the search path.
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  auto open = reinterpret_cast<OpenUts46>(
      reinterpret_cast<void*>(::GetProcAddress(module, "uidna_openUTS46")));
  auto name_to_ascii = reinterpret_cast<NameToAsciiUtf8>(
      reinterpret_cast<void*>(::GetProcAddress(module, "uidna_nameToASCII_UTF8")));
  int status = kIcuZeroError;
  void* idna = open && name_to_ascii ? open(kUts46Options, &status) : nullptr;
  if (idna == nullptr || status > kIcuZeroError) {
    ::FreeLibrary(module);
    return nullptr;
  }
  return new IcuUts46{name_to_ascii, idna};
}

std::atomic<const IcuUts46*> g_icu{nullptr};
std::once_flag g_icu_loaded;

const IcuUts46* icu() {
  std::call_once(g_icu_loaded, [] { g_icu.store(load_icu(L"icu.dll")); });
  return g_icu.load();
}

bool icu_domain_to_ascii(const IcuUts46& icu, std::string_view utf8_domain, std::string& out) {
  auto call = [&icu](const char* name, std::int32_t length, char* dest, std::int32_t capacity,
                     std::uint32_t& errors, int& status) {
    IcuIdnaInfo info{static_cast<std::int16_t>(sizeof(IcuIdnaInfo)), 0, 0, 0, 0, 0};
    const std::int32_t written =
        icu.name_to_ascii(icu.idna, name, length, dest, capacity, &info, &status);
    errors = info.errors;
    return written;
  };
  return uts46_to_ascii(call, utf8_domain, out);
}

bool system_domain_to_ascii(std::string_view utf8_domain, std::string& out) {
  if (utf8_domain.empty() || utf8_domain.size() > 0x10000) return false;
  const int wide_size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_domain.data(),
                                              static_cast<int>(utf8_domain.size()), nullptr, 0);
  if (wide_size <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8_domain.data(),
                        static_cast<int>(utf8_domain.size()), wide.data(), wide_size);
  // No IDN_USE_STD3_ASCII_RULES: the URL Standard turns UseSTD3ASCIIRules off.
  const int ascii_size = ::IdnToAscii(0, wide.data(), wide_size, nullptr, 0);
  if (ascii_size <= 0) return false;
  std::wstring ascii(static_cast<std::size_t>(ascii_size), L'\0');
  if (::IdnToAscii(0, wide.data(), wide_size, ascii.data(), ascii_size) != ascii_size) return false;
  out.reserve(out.size() + ascii.size());
  for (wchar_t c : ascii) {
    if (c == 0 || c > 0x7F) return false;
    out.push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

bool unicode_domain_to_ascii(std::string_view utf8_domain, std::string& out) {
  if (const IcuUts46* uts46 = icu()) return icu_domain_to_ascii(*uts46, utf8_domain, out);
  return system_domain_to_ascii(utf8_domain, out);
}

namespace testing {

bool use_icu_library(const std::wstring& path) {
  icu();
  // The binding replaced is left in place, as a parse on another thread may still hold it.
  g_icu.store(load_icu(path.empty() ? L"icu.dll" : path.c_str()));
  return g_icu.load() != nullptr;
}

}  // namespace testing
}  // namespace palomire::url_internal
