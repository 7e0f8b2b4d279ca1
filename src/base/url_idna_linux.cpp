// Domain to ASCII for domains with non-ASCII code points: UTS #46 ToASCII through ICU, with the
// parameters of the URL Standard (https://url.spec.whatwg.org/#concept-domain-to-ascii).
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

namespace palomire::url_internal {
namespace {

const UIDNA* uts46() {
  // Opened once and never closed: ICU documents the instance as safe for concurrent use, and
  // leaving it open keeps parsing valid on threads that outlive static destruction.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Not transitional; CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off (no
    // UIDNA_USE_STD3_RULES).
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU always reports these; they belong to CheckHyphens and VerifyDnsLength, which the URL
// Standard turns off.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

bool unicode_domain_to_ascii(std::string_view utf8_domain, std::string& out) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || utf8_domain.size() > INT32_MAX / 4) return false;
  const size_t start = out.size();
  // Punycode and mapping rarely grow a host much; one retry covers the rest.
  size_t capacity = utf8_domain.size() * 2 + 64;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, utf8_domain.data(), static_cast<int32_t>(utf8_domain.size()),
                               out.data() + start, static_cast<int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      capacity = static_cast<size_t>(length);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
      out.resize(start);
      return false;
    }
    out.resize(start + static_cast<size_t>(length));
    return true;
  }
  out.resize(start);
  return false;
}

}  // namespace palomire::url_internal
