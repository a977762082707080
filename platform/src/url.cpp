// The WHATWG URL parser, serializer and form-urlencoded parser.
//
// The state machine below follows the basic URL parser of the URL standard
// step by step, with the same state names, so that it can be checked against
// the standard's text. State overrides (the setters of the URL API) are not
// supported; only whole addresses are parsed. Validation errors that do not
// cause failure are not reported, since nothing here would act on them.

#include "weft/url.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace weft {

namespace detail {
// Defined in url_idna.cpp: UTS #46 ToASCII with the options of the URL
// standard; nullopt on failure.
std::optional<std::string> uts46_to_ascii(std::string_view domain);
}  // namespace detail

namespace {

// ---------------------------------------------------------------------------
// Code points and UTF-8

// A value outside the Unicode range that stands for "pointer is past the end".
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// The UTF-8 decoder of the Encoding standard: every maximal invalid
// subsequence becomes one U+FFFD, which is what a browser does with the same
// bytes. `emit` receives each code point.
template <typename Emit>
void decode_utf8(std::string_view bytes, Emit&& emit) {
    // State of an unfinished sequence: code_point gathers the payload bits, bytes_needed is how
    // many continuation bytes the lead byte asked for (0 between sequences), and lower and upper
    // bound the next byte. For E2 82 AC, code_point goes 0x2, 0x82, 0x20AC and is then emitted.
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (bytes_needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                emit(static_cast<char32_t>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                // C0 and C1 are left out of this range because they could only begin an overlong
                // form of an ASCII character. Like stray continuation bytes and F5 to FF, they
                // become U+FFFD in the last branch.
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // Two lead bytes narrow the range of the byte right after them: below A0, E0 would
                // give an overlong form, and above 9F, ED would spell a surrogate. The bounds
                // widen again once that byte is taken.
                if (byte == 0xE0) lower = 0xA0;
                if (byte == 0xED) upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // The same for four bytes: F0 needs at least 90 to avoid an overlong form, F4 at
                // most 8F to stay within U+10FFFF.
                if (byte == 0xF0) lower = 0x90;
                if (byte == 0xF4) upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                emit(kReplacement);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte is not consumed: it may start the next sequence.
            bytes_needed = bytes_seen = 0;
            code_point = 0;
            lower = 0x80;
            upper = 0xBF;
            emit(kReplacement);
            // With bytes_needed at 0 the next turn reads the same byte as a lead byte and moves i,
            // so the loop cannot stall. E2 82 41 gives U+FFFD and then 'A'.
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++bytes_seen == bytes_needed) {
            emit(code_point);
            bytes_needed = bytes_seen = 0;
            code_point = 0;
        }
    }
    // The input ended inside a sequence. The whole tail counts as one error, so E2 82 at the end
    // gives one U+FFFD, not two.
    if (bytes_needed != 0) {
        emit(kReplacement);
    }
}

// One element per code point lets the parser step back and look ahead by index. No more code
// points come out than bytes go in, so the reservation is enough.
std::u32string to_code_points(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    decode_utf8(bytes, [&](char32_t c) { out.push_back(c); });
    return out;
}

// Chooses the length by the size of c and spreads its bits, six per continuation byte: U+20AC
// becomes E2 82 AC. There is no range check, so c has to be a real code point and never kEof.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// "UTF-8 decode without BOM": replaces invalid sequences, keeps a BOM.
std::string utf8_decode_without_bom(std::string_view bytes) {
    std::string out;
    // Only a first guess at the size: one invalid byte turns into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    decode_utf8(bytes, [&](char32_t c) { append_utf8(out, c); });
    return out;
}

// ---------------------------------------------------------------------------
// Character classes

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Returns -1 for anything that is not a hex digit, so callers must test the sign before they use
// the value.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

bool contains(std::string_view set, char32_t c) {
    // The range test has to come before the cast, which would drop the high bits: U+013A would
    // turn into 0x3A, a ':'. It also makes kEof a member of no set.
    return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_host_code_point(char32_t c) {
    // NUL is tested on its own because the literal ends at its first NUL when it becomes a
    // string_view. '%' is not listed, so opaque hosts may keep their percent escapes; the domain
    // test below adds it.
    return c == 0 || contains("\t\n\r #/:<>?@[\\]^|", c);
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// '%' is in none of these sets, so escapes already present in an address pass through and are not
// encoded twice. Userinfo is the widest set, since a bare '@', ':' or '/' in the credentials would
// change how the serialized address is read back.
bool in_encode_set(char32_t c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
    switch (set) {
        case EncodeSet::C0Control: return false;
        case EncodeSet::Fragment: return contains(" \"<>`", c);
        case EncodeSet::Query: return contains(" \"#<>", c);
        case EncodeSet::SpecialQuery: return contains(" \"#<>'", c);
        case EncodeSet::Path: return contains(" \"#<>?`{}", c);
        case EncodeSet::Userinfo: return contains(" \"#<>?`{}/:;=@[\\]^|", c);
    }
    return true;
}

// UTF-8 percent-encodes one code point into `out`.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_encode_set(c, set)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    // The escapes stand for UTF-8 bytes, not code points: U+00E9 has the bytes C3 A9 and comes out
    // as "%C3%A9".
    append_utf8(bytes, c);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
}

// ---------------------------------------------------------------------------
// Schemes

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
           scheme == "ws" || scheme == "wss";
}

// ---------------------------------------------------------------------------
// Hosts

using Ipv6Address = std::array<std::uint16_t, 8>;

// The IPv4 number parser. Values that do not fit in 32 bits are clamped, which
// is enough for every caller to reject them.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    // The prefix picks the radix: "0x1F" is 31, "017" is octal 15, "17" is decimal. A lone "0" is
    // too short for the octal branch and is read as a decimal zero.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // Only the prefix was there, so "0x" counts as zero. Wholly empty input has failed above.
    if (input.empty()) return 0;
    // 2^40 lies above 2^32, the largest bound parse_ipv4 tests, and leaves room to multiply by 16
    // in 64 bits. A long run of digits therefore cannot wrap round into a valid number.
    constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
    std::uint64_t value = 0;
    for (const char ch : input) {
        const int digit = hex_value(static_cast<unsigned char>(ch));
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = std::min(value * radix + static_cast<unsigned>(digit), kClamp);
    }
    return value;
}

// There is at least one part even for empty input, so callers may use back() at once. The parts
// are views into the input and live no longer than it does.
std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether parse_host must treat a domain as an IPv4 address, by its last label alone. One
// trailing dot is ignored, so "1.2.3.4." counts, while an empty string does not.
bool ends_in_a_number(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(),
                                     [](char ch) { return is_ascii_digit(static_cast<unsigned char>(ch)); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// Takes one to four parts; the last one fills all the bytes the others leave. For "127.1" the sum
// is 1 + (127 << 24), which is 127.0.0.1. An empty part in the middle fails in parse_ipv4_number.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::size_t count = numbers.size();
    // With count parts the last one covers 5 - count bytes: it must be below 2^8 with four parts
    // and below 2^32 with one. The clamp in parse_ipv4_number stays above both.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

// Fills the pieces from the left and notes in compress where "::" stood. Pieces after the gap are
// first stored right behind it and moved to the end at the finish. The array starts as zeros, so
// the gap needs no filling.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto at = [&](std::size_t i) -> char32_t {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        // "::" uses up one piece itself, so it stands for at least one zero. In "::1" compress
        // becomes 1 and the value waits at index 1 until the final shift.
        compress = ++piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" is refused, since nothing would tell how the zeros divide between the
            // two gaps.
            if (compress) return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // At most four digits are taken. A fifth is then neither ':' nor the end and fails below.
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return std::nullopt;
            // These digits were read as hex but belong to a decimal number, so they are read
            // again. The address needs two pieces, hence an index of 6 at most.
            pointer -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A digit after a leading zero fails, so "01" is refused here and never
                        // taken as octal, unlike in parse_ipv4_number.
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // Testing after each digit keeps the number small, however many digits follow.
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share a piece: 192 and 168 give 0xC0 * 0x100 + 0xA8 =
                // 0xC0A8. The index moves on after the second and the fourth.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // One colon at the very end, as in "1:2:", is an error. "1::" passes, because its
            // second colon is still there and is handled on the next turn.
            if (at(pointer) == kEof) return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // The number of pieces after the gap. "1::8" stores 1 at index 0 and 8 at index 2 with
        // compress at 2 and piece_index at 3; the one swap takes 8 to index 7 and brings a zero
        // back.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces have to be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // Compress the first longest run of two or more zero pieces.
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a lone zero piece as "0", and the strict comparison below lets the
    // leftmost of equally long runs win.
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            // A piece before the gap has already written its own colon, so one more completes the
            // "::"; at index 0 nothing has been written yet. The pieces 1,0,0,0,0,0,0,8 give
            // "1::8".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        // Hex digits are put in front, lowest first, so no leading zeros appear: 0x00A0 gives
        // "a0". The test sits after the insertion so that zero still yields one digit.
        for (unsigned value = address[i]; ; value >>= 4) {
            piece.insert(piece.begin(), kHex[value & 0x0F]);
            if (value < 0x10) break;
        }
        out += piece;
        if (i != 7) out.push_back(':');
    }
    return out;
}

// Hosts of schemes that are not special are neither lower-cased, percent-decoded nor tried as
// IPv4. The callback cannot stop the decoder, so a forbidden character only sets a flag that is
// read at the end. Empty input gives an empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    std::string out;
    bool forbidden = false;
    decode_utf8(input, [&](char32_t c) {
        forbidden = forbidden || is_forbidden_host_code_point(c);
        percent_encode(out, c, EncodeSet::C0Control);
    });
    if (forbidden) return std::nullopt;
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // An ASCII domain without Punycode labels comes out of UTS #46 merely
    // lower-cased, so ICU is needed only for the rest.
    const bool is_ascii = std::all_of(domain.begin(), domain.end(),
                                      [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    bool has_punycode_label = false;
    for (const std::string_view label : split_on_dots(domain)) {
        // Setting bit 0x20 folds the case of the two letters, so "XN--" is found as well. Such a
        // label needs the full conversion even though it is plain ASCII.
        if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            has_punycode_label = true;
        }
    }
    std::optional<std::string> result;
    if (is_ascii && !has_punycode_label) {
        result.emplace();
        for (const char ch : domain) result->push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(ch))));
    } else {
        result = detail::uts46_to_ascii(domain);
    }
    // An empty result is a failure as well, so a special URL cannot get an empty host by way of
    // the mapping.
    if (!result || result->empty()) return std::nullopt;
    for (const char ch : *result) {
        // The test runs on the converted name, after percent-decoding. An escaped slash, "%2F",
        // has become '/' by now and is refused, and so is a '%' left over from a malformed escape.
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
    }
    return result;
}

// The host parser. `input` holds the code points collected by the host
// states, as UTF-8.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails on back(), and "[]" goes on to parse_ipv6 as empty text, which fails
        // for want of pieces.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque) return parse_opaque_host(input);
    // The order matters: escapes are decoded to bytes, the bytes repaired as UTF-8, and only then
    // is the name mapped to ASCII. "%41.com" thus becomes "a.com".
    const std::string domain = utf8_decode_without_bom(percent_decode(input));
    const auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

// ---------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    // The two characters have to be the whole rest or be followed by a delimiter: "C:/x"
    // qualifies, "C:x" does not.
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
           });
}

bool is_single_dot_segment(std::string_view s) {
    // The path buffer keeps escapes as they were typed, so the encoded dot has to be matched as
    // text, in either case.
    return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
           equals_ignoring_ascii_case(s, "%2e%2e");
}

// Splits a serialized hierarchical path back into its segments: "" has none,
// "/" has one empty segment, "/a/b" has "a" and "b".
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> segments;
    if (path.empty()) return segments;
    // The first character is dropped unseen, so a path that is not empty must begin with '/', as
    // the one built by Parser::run() does.
    path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            segments.emplace_back(path.substr(start));
            return segments;
        }
        segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// ---------------------------------------------------------------------------
// The basic URL parser

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Walks the code points with one handler per state. A handler looks at the current code point, may
// move pointer_ or change state_, and returns false to give up on the whole address. The base is
// borrowed and must outlive run(). run() moves the result out, so one object parses one address.
class Parser {
public:
    Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::optional<Url> run() {
        while (true) {
            const char32_t c = pointer_ < size() ? input_[static_cast<std::size_t>(pointer_)] : kEof;
            // The end of the input is passed on as kEof so that the states can finish their work.
            // The loop stops only if pointer_ is still at the end after the step; a state that
            // steps back on kEof hands it to the next state.
            if (!step(c)) return std::nullopt;
            if (pointer_ >= size()) break;
            ++pointer_;
        }
        // Each segment gets a slash in front: "a" and "" give "/a/", and no segments give "". An
        // opaque path was written straight into url_.path and must be left alone.
        if (!url_.opaque_path) {
            url_.path.clear();
            for (const std::string& segment : path_) {
                url_.path.push_back('/');
                url_.path += segment;
            }
        }
        return std::move(url_);
    }

private:
    std::ptrdiff_t size() const { return static_cast<std::ptrdiff_t>(input_.size()); }

    // The code points after the current one.
    std::u32string_view remaining() const {
        const std::u32string_view all(input_);
        const auto next = static_cast<std::size_t>(pointer_ + 1);
        return next < all.size() ? all.substr(next) : std::u32string_view();
    }

    // The code points from the current one to the end.
    std::u32string_view rest_from_pointer() const {
        const std::u32string_view all(input_);
        const auto here = static_cast<std::size_t>(pointer_);
        return here < all.size() ? all.substr(here) : std::u32string_view();
    }

    bool special() const { return is_special_scheme(url_.scheme); }

    // c is '/', or '\' in a special URL, which the standard treats alike.
    bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }

    void shorten_path() {
        if (url_.scheme == "file" && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) {
            return;
        }
        if (!path_.empty()) path_.pop_back();
    }

    // Needs a base. A hierarchical path goes into path_ as segments, so that shorten_path() can
    // drop the last one and run() joins the rest.
    void copy_base_path() {
        url_.opaque_path = base_->opaque_path;
        if (base_->opaque_path) {
            url_.path = base_->path;
        } else {
            path_ = split_path(base_->path);
        }
    }

    bool step(char32_t c) {
        switch (state_) {
            case State::SchemeStart: return scheme_start_state(c);
            case State::Scheme: return scheme_state(c);
            case State::NoScheme: return no_scheme_state(c);
            case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state(c);
            case State::PathOrAuthority: return path_or_authority_state(c);
            case State::Relative: return relative_state(c);
            case State::RelativeSlash: return relative_slash_state(c);
            case State::SpecialAuthoritySlashes: return special_authority_slashes_state(c);
            case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(c);
            case State::Authority: return authority_state(c);
            case State::Host: return host_state(c);
            case State::Port: return port_state(c);
            case State::File: return file_state(c);
            case State::FileSlash: return file_slash_state(c);
            case State::FileHost: return file_host_state(c);
            case State::PathStart: return path_start_state(c);
            case State::Path: return path_state(c);
            case State::OpaquePath: return opaque_path_state(c);
            case State::Query: return query_state(c);
            case State::Fragment: return fragment_state(c);
        }
        return false;
    }

    bool scheme_start_state(char32_t c) {
        if (is_ascii_alpha(c)) {
            buffer_.push_back(static_cast<char>(ascii_lower(c)));
            state_ = State::Scheme;
        } else {
            state_ = State::NoScheme;
            // run() adds one after each step, so stepping back here makes the next state see the
            // same code point again; the other states rely on this too. At the first position
            // pointer_ becomes -1, which is why it is signed.
            --pointer_;
        }
        return true;
    }

    bool scheme_state(char32_t c) {
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            buffer_.push_back(static_cast<char>(ascii_lower(c)));
            return true;
        }
        if (c == ':') {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                // Asked before special(), which also holds for "file": a file URL has its own
                // states, as its host may be missing.
                state_ = State::File;
            } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
                // With an https base, "https:page" is read relative to that base; without one, the
                // same text names the host "page".
                state_ = State::SpecialRelativeOrAuthority;
            } else if (special()) {
                state_ = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with(U"/")) {
                state_ = State::PathOrAuthority;
                ++pointer_;
            } else {
                url_.opaque_path = true;
                url_.path.clear();
                state_ = State::OpaquePath;
            }
            return true;
        }
        // Not a scheme after all: start over and read the input as relative.
        buffer_.clear();
        state_ = State::NoScheme;
        // run() raises this to 0, so the input is read again from its first code point.
        pointer_ = -1;
        return true;
    }

    bool no_scheme_state(char32_t c) {
        // Relative input needs a base, and a base with an opaque path, such as "mailto:a@b", has
        // no segments to resolve against: only a fragment can be applied to it.
        if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
        if (base_->opaque_path && c == '#') {
            url_.scheme = base_->scheme;
            copy_base_path();
            url_.query = base_->query;
            url_.fragment.emplace();
            state_ = State::Fragment;
        } else if (base_->scheme != "file") {
            state_ = State::Relative;
            --pointer_;
        } else {
            state_ = State::File;
            --pointer_;
        }
        return true;
    }

    bool special_relative_or_authority_state(char32_t c) {
        // The scheme equals that of the base here, so only "//" starts a new authority. "https:/a"
        // and "https:a" are resolved against the base.
        if (c == '/' && remaining().starts_with(U"/")) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::Relative;
            --pointer_;
        }
        return true;
    }

    bool path_or_authority_state(char32_t c) {
        if (c == '/') {
            state_ = State::Authority;
        } else {
            // One slash only, so there is no authority. The slash is used up and c begins the
            // first segment: "x:/a" gets the path "/a".
            state_ = State::Path;
            --pointer_;
        }
        return true;
    }

    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    bool relative_state(char32_t c) {
        // Has to be set before is_slash() is asked, because special() looks at url_.scheme and
        // decides whether '\' counts as a slash.
        url_.scheme = base_->scheme;
        if (is_slash(c)) {
            state_ = State::RelativeSlash;
            return true;
        }
        copy_base_authority();
        copy_base_path();
        // An empty reference ends the parse here and yields the base with its query but without
        // its fragment.
        url_.query = base_->query;
        if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
        } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
        }
        return true;
    }

    bool relative_slash_state(char32_t c) {
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = State::Authority;
        } else {
            // A single slash keeps the base's host but not its path: path_ is still empty, so the
            // new segments start at the root.
            copy_base_authority();
            state_ = State::Path;
            --pointer_;
        }
        return true;
    }

    bool special_authority_slashes_state(char32_t c) {
        if (c == '/' && remaining().starts_with(U"/")) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++pointer_;
        } else {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            --pointer_;
        }
        return true;
    }

    bool special_authority_ignore_slashes_state(char32_t c) {
        if (c != '/' && c != '\\') {
            state_ = State::Authority;
            --pointer_;
        }
        return true;
    }

    bool authority_state(char32_t c) {
        if (c == '@') {
            // Everything before the last '@' is credentials; an earlier '@'
            // belongs to them.
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            decode_utf8(buffer_, [&](char32_t code_point) {
                // The first ':' ends the user name and is not stored; later ones are encoded into
                // the password as "%3A". The flag outlives this '@', so in "a:b@c@h" the password
                // grows from "b" to "b%40c".
                if (code_point == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    return;
                }
                percent_encode(password_token_seen_ ? url_.password : url_.username, code_point,
                               EncodeSet::Userinfo);
            });
            buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (at_sign_seen_ && buffer_.empty()) return false;
            // Go back to the start of the host and read it in the host state.
            const auto code_points = std::count_if(buffer_.begin(), buffer_.end(), [](char ch) {
                return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
            });
            // pointer_ counts code points while buffer_ holds UTF-8 bytes, hence the count of
            // bytes that are not continuations. With "ab" collected and the delimiter at p, this
            // gives p - 3, and run() raises it to p - 2, the 'a'.
            pointer_ -= static_cast<std::ptrdiff_t>(code_points) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            append_utf8(buffer_, c);
        }
        return true;
    }

    bool host_state(char32_t c) {
        // Inside brackets a colon belongs to an IPv6 address, as in "[::1]:8080", where only the
        // last one begins the port.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return false;
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --pointer_;
            if (special() && buffer_.empty()) return false;
            auto host = parse_host(buffer_, !special());
            if (!host) return false;
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::PathStart;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            append_utf8(buffer_, c);
        }
        return true;
    }

    bool port_state(char32_t c) {
        if (is_ascii_digit(c)) {
            buffer_.push_back(static_cast<char>(c));
            return true;
        }
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            if (!buffer_.empty()) {
                std::uint32_t port = 0;
                for (const char digit : buffer_) {
                    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                    // Tested after each digit, so a long run of digits fails before the 32-bit
                    // value can overflow.
                    if (port > 65535) return false;
                }
                const auto value = static_cast<std::uint16_t>(port);
                if (default_port(url_.scheme) == value) {
                    url_.port.reset();
                } else {
                    url_.port = value;
                }
                buffer_.clear();
            }
            state_ = State::PathStart;
            --pointer_;
            return true;
        }
        return false;
    }

    bool file_state(char32_t c) {
        url_.scheme = "file";
        url_.host.emplace();
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            copy_base_path();
            url_.query = base_->query;
            if (c == '?') {
                url_.query.emplace();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment.emplace();
                state_ = State::Fragment;
            } else if (c != kEof) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(rest_from_pointer())) {
                    shorten_path();
                } else {
                    path_.clear();
                }
                state_ = State::Path;
                --pointer_;
            }
        } else {
            state_ = State::Path;
            --pointer_;
        }
        return true;
    }

    bool file_slash_state(char32_t c) {
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
            return true;
        }
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->opaque_path) {
                const std::vector<std::string> base_path = split_path(base_->path);
                if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
                    path_.push_back(base_path[0]);
                }
            }
        }
        state_ = State::Path;
        --pointer_;
        return true;
    }

    bool file_host_state(char32_t c) {
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            // The delimiter is left for the next state, which has to act on it.
            --pointer_;
            if (is_windows_drive_letter(std::string_view(buffer_))) {
                // "file://C:/" names a drive, not a host: the buffer is kept
                // and becomes the first path segment in the path state.
                state_ = State::Path;
            } else if (buffer_.empty()) {
                url_.host.emplace();
                state_ = State::PathStart;
            } else {
                auto host = parse_host(buffer_, !special());
                if (!host) return false;
                if (*host == "localhost") host->clear();
                url_.host = std::move(host);
                buffer_.clear();
                state_ = State::PathStart;
            }
        } else {
            append_utf8(buffer_, c);
        }
        return true;
    }

    bool path_start_state(char32_t c) {
        if (special()) {
            state_ = State::Path;
            if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
        } else if (c != kEof) {
            state_ = State::Path;
            if (c != '/') --pointer_;
        }
        return true;
    }

    bool path_state(char32_t c) {
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
            if (is_double_dot_segment(buffer_)) {
                // Going up at the end of the path leaves a trailing slash: for "/a/b/.." the
                // segment "b" is dropped and an empty one added, which gives "/a/". Before a slash
                // no empty segment is added, as another segment follows.
                shorten_path();
                if (!is_slash(c)) path_.emplace_back();
            } else if (is_single_dot_segment(buffer_) && !is_slash(c)) {
                // A closing "." likewise leaves an empty segment, so "/a/." becomes "/a/". In the
                // middle of a path it falls through all three branches and vanishes.
                path_.emplace_back();
            } else if (!is_single_dot_segment(buffer_)) {
                // Only the first segment of a file path can be a drive. Writing it with ':' is
                // what lets shorten_path() and later relative references recognize it.
                if (url_.scheme == "file" && path_.empty() && is_windows_drive_letter(std::string_view(buffer_))) {
                    buffer_[1] = ':';
                }
                path_.push_back(std::move(buffer_));
            }
            buffer_.clear();
            if (c == '?') {
                url_.query.emplace();
                state_ = State::Query;
            } else if (c == '#') {
                url_.fragment.emplace();
                state_ = State::Fragment;
            }
        } else {
            // Escapes stay as they are in the buffer, so "%2e%2e" is still found by the dot tests
            // when the segment ends.
            percent_encode(buffer_, c, EncodeSet::Path);
        }
        return true;
    }

    bool opaque_path_state(char32_t c) {
        if (c == '?') {
            url_.query.emplace();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::Fragment;
        } else if (c == ' ') {
            // A space right before the query or fragment is encoded so that
            // the serialization parses back to the same path.
            const std::u32string_view next = remaining();
            const bool before_delimiter = next.starts_with(U"?") || next.starts_with(U"#");
            url_.path += before_delimiter ? "%20" : " ";
        } else if (c != kEof) {
            percent_encode(url_.path, c, EncodeSet::C0Control);
        }
        return true;
    }

    bool query_state(char32_t c) {
        if (c == '#' || c == kEof) {
            if (c == '#') {
                url_.fragment.emplace();
                state_ = State::Fragment;
            }
        } else {
            // The dereference is valid because each way into this state sets url_.query first.
            // Only special schemes also encode the single quote.
            percent_encode(*url_.query, c, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        return true;
    }

    bool fragment_state(char32_t c) {
        // As with the query, each way into this state has set url_.fragment. A further '#' is kept
        // as an ordinary character.
        if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::Fragment);
        return true;
    }

    std::u32string input_;
    // Null if there is no base. The states that read it without a test are entered only after one.
    const Url* base_;
    Url url_;
    std::vector<std::string> path_;  // the segments of a hierarchical path
    State state_ = State::SchemeStart;
    // The text the current state has collected. It has to be empty when another state begins,
    // except after file_host_state, which leaves a drive letter in it for path_state.
    std::string buffer_;  // UTF-8
    std::ptrdiff_t pointer_ = 0;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    // Set by the first ':' in the credentials; from then on the text goes to the password.
    bool password_token_seen_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------
// Public interface

std::optional<Url> parse_url(std::string_view input, const Url* base) {
    std::u32string code_points = to_code_points(input);
    // Leading and trailing C0 controls and spaces are dropped, and tabs and
    // newlines anywhere, as a browser does with a pasted address.
    const auto first = std::find_if_not(code_points.begin(), code_points.end(), is_c0_control_or_space);
    const auto last = std::find_if_not(code_points.rbegin(), code_points.rend(), is_c0_control_or_space).base();
    std::u32string cleaned;
    // If there is nothing but spaces and controls, first is the end and last the beginning, and
    // the input counts as empty. That fails without a base and otherwise gives the base without
    // its fragment.
    if (first < last) {
        cleaned.reserve(static_cast<std::size_t>(last - first));
        std::copy_if(first, last, std::back_inserter(cleaned), [](char32_t c) { return !is_tab_or_newline(c); });
    }
    return Parser(std::move(cleaned), base).run();
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.starts_with("//")) {
        // Without this, the first empty segment would read back as a host.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        std::string out = scheme + "://" + host.value_or("");
        if (port) out += ":" + std::to_string(*port);
        return out;
    }
    // file: and every other scheme have an opaque origin.
    return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
    if (!host) return "";
    if (!port) return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_string() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const { return path; }

// A query that is present but empty gives "", as an absent one does; href() still writes its "?".
std::string Url::search() const { return (query && !query->empty()) ? "?" + *query : ""; }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? "#" + *fragment : ""; }

// A '%' without two hex digits after it is kept as it stands: "%41%zz" gives "A%zz". The result is
// raw bytes and need not be valid UTF-8, so callers that need text repair it afterwards.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char ch = input[i];
        if (ch == '%' && i + 2 < input.size()) {
            const int high = hex_value(static_cast<unsigned char>(input[i + 1]));
            const int low = hex_value(static_cast<unsigned char>(input[i + 2]));
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(ch);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> output;
    const auto decode = [](std::string_view bytes) {
        std::string replaced(bytes);
        // Must come before percent-decoding, or a plus sign sent as "%2B" would also turn into a
        // space.
        std::replace(replaced.begin(), replaced.end(), '+', ' ');
        return utf8_decode_without_bom(percent_decode(replaced));
    };
    std::size_t start = 0;
    // At start == size the piece is empty and is skipped, after which start passes the end. For
    // that reason "a=1&&b&" gives just ("a", "1") and ("b", "").
    while (start <= input.size()) {
        std::size_t end = input.find('&', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view sequence = input.substr(start, end - start);
        if (!sequence.empty()) {
            // Only the first '=' divides, so "a=b=c" has the value "b=c". With none, npos makes
            // the whole piece the name.
            const std::size_t equals = sequence.find('=');
            const std::string_view name = sequence.substr(0, equals);
            const std::string_view value =
                equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
            output.emplace_back(decode(name), decode(value));
        }
        start = end + 1;
    }
    return output;
}

// Gives no value for schemes without a default, "file" among them, so port_state() keeps whatever
// port such an address names.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // The text is longer than the limit here, so text[end] exists. With U+00E9 after an 'a', bytes
    // 61 C3 A9, a limit of 2 lands on A9 and goes back to 1, leaving "a".
    std::size_t end = limit;
    // Back up to the first byte of a character: continuation bytes are 10xxxxxx.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

bool same_https_origin(std::string_view address, std::string_view home) {
    std::optional<Url> page = parse_url(address);
    std::optional<Url> own = parse_url(home);
    if (!page || !own || own->scheme != "https") return false;
    const std::string origin = page->origin();
    // The prefix test keeps out the "null" that origin() gives for opaque origins. A blob: address
    // made from an https page counts as that page's origin.
    return origin.starts_with("https://") && origin == own->origin();
}

// Works byte by byte, so U+00E9 becomes "%C3%A9" and "a b+" becomes "a+b%2B". For valid UTF-8,
// parse_form_urlencoded() turns the result back into the same text.
std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(char(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace weft
