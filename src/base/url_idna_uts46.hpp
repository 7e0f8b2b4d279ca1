// UTS #46 ToASCII with the parameters of the URL Standard
// (https://url.spec.whatwg.org/#concept-domain-to-ascii) over ICU's C API, shared by the Linux
// build (ICU linked) and the Windows build (the system's ICU loaded at run time, so without ICU's
// headers). The numbers are values of ICU's stable C API; the Linux build checks them against
// ICU's own header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace palomire::url_internal {

// uidna_openUTS46 options. Not transitional; CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off:
// UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
// UIDNA_NONTRANSITIONAL_TO_UNICODE.
inline constexpr std::uint32_t kUts46Options = 0x04 | 0x08 | 0x10 | 0x20;

// ICU always reports these; they belong to CheckHyphens and VerifyDnsLength, which the URL
// Standard turns off: UIDNA_ERROR_EMPTY_LABEL, _LABEL_TOO_LONG, _DOMAIN_NAME_TOO_LONG,
// _LEADING_HYPHEN, _TRAILING_HYPHEN, _HYPHEN_3_4.
inline constexpr std::uint32_t kUts46IgnoredErrors = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x20;

// UErrorCode: U_ZERO_ERROR; above it failures, below it warnings.
inline constexpr int kIcuZeroError = 0;
inline constexpr int kIcuBufferOverflowError = 15;  // U_BUFFER_OVERFLOW_ERROR

// Appends the ASCII form of `utf8_domain` to `out`; false on failure, `out` then unchanged.
// `name_to_ascii(name, length, dest, capacity, errors, status)` is one call of
// uidna_nameToASCII_UTF8 on the UTS #46 instance: it returns the length, and sets `errors` to
// UIDNAInfo::errors and `status` to the UErrorCode.
template <class NameToAscii>
bool uts46_to_ascii(const NameToAscii& name_to_ascii, std::string_view utf8_domain,
                    std::string& out) {
  if (utf8_domain.size() > INT32_MAX / 4) return false;
  // Nearly every result fits the stack buffer; a longer one is written into `out` directly, with
  // one retry at the length the first call reported.
  char small[256];
  char* dest = small;
  size_t capacity = sizeof small;
  const size_t start = out.size();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t errors = 0;
    int status = kIcuZeroError;
    const std::int32_t length =
        name_to_ascii(utf8_domain.data(), static_cast<std::int32_t>(utf8_domain.size()), dest,
                      static_cast<std::int32_t>(capacity), errors, status);
    if (status == kIcuBufferOverflowError && length > static_cast<std::int32_t>(capacity)) {
      capacity = static_cast<size_t>(length);
      out.resize(start + capacity);
      dest = out.data() + start;
      continue;
    }
    if (status > kIcuZeroError || (errors & ~kUts46IgnoredErrors) != 0 || length < 0 ||
        length > static_cast<std::int32_t>(capacity)) {
      out.resize(start);
      return false;
    }
    if (dest == small) {
      out.append(small, static_cast<size_t>(length));
    } else {
      out.resize(start + static_cast<size_t>(length));
    }
    return true;
  }
  out.resize(start);
  return false;
}

}  // namespace palomire::url_internal
