// The IDNA backend on ICU's own library.
#include <unicode/uidna.h>

#include "base/idna.h"

namespace orv::idna {

std::optional<std::string> to_ascii(std::string_view domain) {
  // Opened once, on the first call, and kept for the life of the process; a failed open is
  // remembered too, so later calls also return nothing.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;
  // ICU reports these length, empty-label and hyphen errors in the info; masking them lets names
  // such as "a..b" or "-a" through, while any other error still refuses the domain.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  std::string out(domain.size() * 4 + 64, '\0');
  while (true) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length needed, so the next pass has room for it and a
      // terminator.
      out.resize(static_cast<std::size_t>(len) + 1);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
}

std::string_view backend() { return "icu"; }

}  // namespace orv::idna
