// Domain to ASCII for domains with non-ASCII code points in the Windows build: the system's
// IdnToAscii (normaliz.dll), since ICU has no mingw build here. The system applies the IDNA2003
// mapping and its length limits, so it differs from UTS #46 as the URL Standard configures it
// (https://url.spec.whatwg.org/#concept-domain-to-ascii) for deviation characters (ß, ς, ZWJ,
// ZWNJ: mapped instead of kept) and for labels longer than 63 octets (refused instead of kept).
// Plain ASCII hosts never come here, so the client origin is unaffected.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/url_host.hpp"

namespace palomire::url_internal {

bool unicode_domain_to_ascii(std::string_view utf8_domain, std::string& out) {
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

}  // namespace palomire::url_internal
