// Domain to ASCII for domains with non-ASCII code points: UTS #46 ToASCII through ICU, with the
// parameters of the URL Standard (url_idna_uts46.hpp).
//
// ICU's UTS #46 implementation is used rather than libidn2 because libidn2 cannot be given these
// parameters: it always applies CheckHyphens, the DNS length limits and the IDNA2008 rules
// (DISALLOWED, CONTEXTO), so it refuses hosts that the URL Standard and the web engine accept
// (for example "☃" must become "xn--n3h"). The web engine itself canonicalises hosts with ICU,
// which keeps our idea of a host the same as the engine's.
#include <unicode/uidna.h>

#include <string>
#include <string_view>

#include "base/url_host.hpp"
#include "base/url_idna_uts46.hpp"

namespace palomire::url_internal {
namespace {

// The Windows build passes these numbers to the system's ICU without ICU's header.
static_assert(kUts46Options == (UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE));
static_assert(kUts46IgnoredErrors ==
              (UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4));
static_assert(kIcuZeroError == U_ZERO_ERROR && kIcuBufferOverflowError == U_BUFFER_OVERFLOW_ERROR);

const UIDNA* uts46() {
  // Opened once and never closed: ICU documents the instance as safe for concurrent use, and
  // leaving it open keeps parsing valid on threads that outlive static destruction.
  static const UIDNA* const kUts46 = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(kUts46Options, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return kUts46;
}

}  // namespace

bool unicode_domain_to_ascii(std::string_view utf8_domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return false;
  auto call = [idna](const char* name, int32_t length, char* dest, int32_t capacity,
                     uint32_t& errors, int& status) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode code = U_ZERO_ERROR;
    const int32_t written =
        uidna_nameToASCII_UTF8(idna, name, length, dest, capacity, &info, &code);
    errors = info.errors;
    status = code;
    return written;
  };
  return uts46_to_ascii(call, utf8_domain, out);
}

}  // namespace palomire::url_internal
