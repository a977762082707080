// IDNA domain-to-ASCII for the URL parser, backed by ICU's UTS #46 code.
//
// This is the only file of the URL parser that needs ICU; url.cpp calls it
// only for host names that are not plain ASCII or that hold a Punycode label,
// so the common case never reaches here.

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace weft::detail {

namespace {

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The options the URL standard asks for with beStrict false: CheckBidi and
// CheckJoiners on, nontransitional processing, and neither STD3 rules,
// CheckHyphens nor VerifyDnsLength. ICU has no switch for the last two, so
// their errors are filtered out below instead.
const UIDNA* url_idna() {
    static const std::unique_ptr<UIDNA, IdnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) {
            return std::unique_ptr<UIDNA, IdnaCloser>();
        }
        return std::unique_ptr<UIDNA, IdnaCloser>(idna);
    }();
    return instance.get();
}

constexpr std::uint32_t kIgnoredErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

}  // namespace

// Runs UTS #46 ToASCII over a UTF-8 domain. Returns nullopt when the domain
// is not valid under the options above (or ICU could not be set up, in which
// case refusing the host is the safe answer).
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = url_idna();
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return std::nullopt;
    }
    const auto length = static_cast<int32_t>(domain.size());
    std::string output(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t written =
            uidna_nameToASCII_UTF8(idna, domain.data(), length, output.data(),
                                   static_cast<int32_t>(output.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            output.assign(static_cast<std::size_t>(written) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) {
            return std::nullopt;
        }
        output.resize(static_cast<std::size_t>(written));
        return output;
    }
    return std::nullopt;
}

}  // namespace weft::detail
