// Tests of the WHATWG URL parser: every case of the web-platform-tests URL
// data file, plus tables for the addresses this application handles itself
// and for form-urlencoded parsing.

#include "weft/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using weft::parse_form_urlencoded;
using weft::parse_url;
using weft::Url;

// ---------------------------------------------------------------------------
// The web-platform-tests data

// The data file is the repository's own copy (tests/data, with its source recorded beside
// it), which the build names; the test reads no other, so that every checkout tests against
// the same cases.
#ifndef URL_TESTDATA
#error "URL_TESTDATA must name tests/data/urltestdata.json; tests/CMakeLists.txt sets it"
#endif
std::filesystem::path testdata_path() { return URL_TESTDATA; }

// The data holds lone UTF-16 surrogates as "\uD800" escapes. A page's URL
// parser receives them as U+FFFD (strings become scalar values on the way
// in), and the JSON reader refuses them, so they are replaced here first.
std::string replace_lone_surrogate_escapes(const std::string& text) {
    const auto escape_at = [&](std::size_t i) -> std::optional<unsigned> {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
        unsigned value = 0;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
            const char ch = text[k];
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(ch))
                                                           ? ch - '0'
                                                           : (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10));
        }
        return value;
    };
    const auto is_high = [](unsigned v) { return v >= 0xD800 && v <= 0xDBFF; };
    const auto is_low = [](unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; };

    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.push_back(text[i++]);
            continue;
        }
        const auto unit = escape_at(i);
        if (!unit) {
            // Any other escape: copy the backslash and the escaped character.
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (is_high(*unit)) {
            const auto next = escape_at(i + 6);
            if (next && is_low(*next)) {
                out.append(text, i, 12);
                i += 12;
                continue;
            }
        }
        out.append(is_high(*unit) || is_low(*unit) ? std::string("\\uFFFD") : text.substr(i, 6));
        i += 6;
    }
    return out;
}

struct DataCase {
    std::size_t index = 0;
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    std::map<std::string, std::string> expected;  // getter name to value
};

void PrintTo(const DataCase& c, std::ostream* os) {
    *os << "#" << c.index << " input " << nlohmann::json(c.input).dump() << " base "
        << (c.base ? nlohmann::json(*c.base).dump() : "null");
}

std::vector<DataCase> load_cases() {
    std::ifstream file(testdata_path(), std::ios::binary);
    if (!file) return {};
    std::stringstream text;
    text << file.rdbuf();
    const auto data = nlohmann::json::parse(replace_lone_surrogate_escapes(text.str()));
    std::vector<DataCase> cases;
    for (const auto& entry : data) {
        if (!entry.is_object()) continue;  // comment strings
        DataCase c;
        c.index = cases.size();
        c.input = entry.at("input").get<std::string>();
        if (!entry.at("base").is_null()) c.base = entry.at("base").get<std::string>();
        c.failure = entry.value("failure", false);
        for (const char* key : {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
                                "pathname", "search", "hash", "searchParams"}) {
            if (entry.contains(key)) c.expected[key] = entry.at(key).get<std::string>();
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

const std::vector<DataCase>& all_cases() {
    static const std::vector<DataCase> cases = load_cases();
    return cases;
}

// The URLSearchParams serialization, only to compare with "searchParams".
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const auto encode = [](const std::string& text) {
        std::string out;
        for (const char ch : text) {
            const auto byte = static_cast<unsigned char>(ch);
            if (std::isalnum(byte) || ch == '*' || ch == '-' || ch == '.' || ch == '_') {
                out.push_back(ch);
            } else if (ch == ' ') {
                out.push_back('+');
            } else {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
            }
        }
        return out;
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += encode(name) + "=" + encode(value);
    }
    return out;
}

TEST(UrlTestData, FileIsReadable) {
    // The count tests/data/SOURCE.md records: a cut-short copy shows here.
    EXPECT_EQ(all_cases().size(), 601u) << "cases read from " << testdata_path();
}

class UrlTestDataCase : public ::testing::TestWithParam<DataCase> {};

TEST_P(UrlTestDataCase, MatchesExpectedComponents) {
    const DataCase& c = GetParam();
    std::optional<Url> base;
    if (c.base) {
        base = parse_url(*c.base);
        ASSERT_TRUE(base.has_value()) << "base does not parse";
    }
    const std::optional<Url> url = parse_url(c.input, base ? &*base : nullptr);
    if (c.failure) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << "expected " << c.expected.at("href");

    const std::map<std::string, std::string> actual = {
        {"href", url->href()},
        {"origin", url->origin()},
        {"protocol", url->protocol()},
        {"username", url->username},
        {"password", url->password},
        {"host", url->host_and_port()},
        {"hostname", url->hostname()},
        {"port", url->port_string()},
        {"pathname", url->pathname()},
        {"search", url->search()},
        {"hash", url->hash()},
        {"searchParams", serialize_form_urlencoded(parse_form_urlencoded(url->query.value_or("")))},
    };
    for (const auto& [key, expected] : c.expected) {
        EXPECT_EQ(actual.at(key), expected) << key;
    }

    // A serialization must parse back to itself.
    const std::optional<Url> reparsed = parse_url(url->href());
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(reparsed->href(), url->href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestDataCase, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<DataCase>& param_info) {
                             return "case" + std::to_string(param_info.param.index);
                         });

// ---------------------------------------------------------------------------
// Addresses of this application

struct AddressCase {
    const char* input;
    const char* scheme;
    std::optional<std::string> host;
    const char* path;
    std::optional<std::string> query;
    const char* href;
};

TEST(ParseUrl, ReadsTheAddressesTheHostActsOn) {
    const AddressCase cases[] = {
        // A portal origin: host lower-cased, the root path added.
        {"https://Delivery.Velmora.TEST", "https", "delivery.velmora.test", "/", std::nullopt,
         "https://delivery.velmora.test/"},
        // Action links are not special, so the action name keeps its case.
        {"velmora-action://Open-URL?url=https%3A%2F%2Fa.test%2F", "velmora-action", "Open-URL", "",
         "url=https%3A%2F%2Fa.test%2F", "velmora-action://Open-URL?url=https%3A%2F%2Fa.test%2F"},
        {"velmora-action://?url=x", "velmora-action", "", "", "url=x", "velmora-action://?url=x"},
        {"about:blank", "about", std::nullopt, "blank", std::nullopt, "about:blank"},
        {"data:text/html,<p>hi", "data", std::nullopt, "text/html,<p>hi", std::nullopt, "data:text/html,<p>hi"},
        {"velmora://app/index.html", "velmora", "app", "/index.html", std::nullopt, "velmora://app/index.html"},
        // Bytes that are not UTF-8 are read as U+FFFD before encoding.
        {"https://a.test/\xff\xc3?\xe2\x82", "https", "a.test", "/%EF%BF%BD%EF%BF%BD", "%EF%BF%BD",
         "https://a.test/%EF%BF%BD%EF%BF%BD?%EF%BF%BD"},
        {"https://b\xc3\xbc" "cher.test/", "https", "xn--bcher-kva.test", "/", std::nullopt,
         "https://xn--bcher-kva.test/"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.input);
        const std::optional<Url> url = parse_url(c.input);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(ParseUrl, RejectsAddressesWithoutAUsableHost) {
    for (const char* input : {"", "https://", "https://a b.test/", "https://\xff.test/", "https://[::1/",
                              "https://a.test:65536/", "relative/path"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(parse_url(input).has_value());
    }
}

// ---------------------------------------------------------------------------
// Form-urlencoded parsing

struct FormCase {
    std::string input;
    std::vector<std::pair<std::string, std::string>> pairs;
};

TEST(ParseFormUrlencoded, DecodesPairsTheWayBrowsersDo) {
    const FormCase cases[] = {
        {"", {}},
        {"&&", {}},
        {"url=a+b&url=c", {{"url", "a b"}, {"url", "c"}}},
        {"a&=b&c=", {{"a", ""}, {"", "b"}, {"c", ""}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"%2B=%2b", {{"+", "+"}}},
        // Malformed escapes stay as they are.
        {"%41%2x%4=%", {{"A%2x%4", "%"}}},
        // Each invalid UTF-8 sequence becomes one U+FFFD.
        {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"x=%E2%82y", {{"x", "\xEF\xBF\xBDy"}}},
        {"\xff=%F0%9F%92%A9", {{"\xEF\xBF\xBD", "\xF0\x9F\x92\xA9"}}},
        // What the portal script writes for an action link.
        {"url=https%3A%2F%2Fa.test%2F%3Fq%3D1%26r%3D%2B", {{"url", "https://a.test/?q=1&r=+"}}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
    }
}

}  // namespace

// The one check before a page gets what is its portal's alone.
TEST(SameHttpsOrigin, OnlyThePortalsOwnHttpsOriginCounts) {
  const std::string home = "https://pay.velmora.test";
  struct Case {
    const char* address;
    bool same;
  };
  const Case cases[] = {
      {"https://pay.velmora.test/", true},
      {"https://PAY.velmora.test:443/receipt?id=1#top", true},
      {"blob:https://pay.velmora.test/0b1c2d3e", true},
      {"http://pay.velmora.test/", false},
      {"https://pay.velmora.test:8443/", false},
      {"https://admin.velmora.test/", false},
      {"https://pay.velmora.test.evil.example/", false},
      {"blob:https://courier.example/0b1c2d3e", false},
      {"blob:null/0b1c2d3e", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const Case& c : cases) EXPECT_EQ(weft::same_https_origin(c.address, home), c.same) << c.address;
  // A home that is not https has no page of its own.
  EXPECT_FALSE(weft::same_https_origin("http://pay.velmora.test/", "http://pay.velmora.test"));
  EXPECT_FALSE(weft::same_https_origin("https://pay.velmora.test/", "not a url"));
}
