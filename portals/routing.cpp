/*
 * Decides from plain strings which host, site, page file or redirect a request means, and builds
 * the receipt page; nothing here does I/O or keeps state between calls. The list from
 * stand_in_hosts is meant for route_proxy_request, which lets through only exact matches. Host
 * names are lower-cased before they are compared. An unrecognised host, path or request line gives
 * nullopt or a default ProxyRoute, which the caller has to handle.
 */
#include "routing.h"

#include <algorithm>
#include <cctype>

#include "weft/html.h"

namespace portals {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The size test comes first, since the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Compares exactly, so the caller must pass a name already in lower case.
bool is_stand_in_host(const std::string& host, const std::vector<std::string>& hosts) {
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

// Splits "host:port" at its last colon. A bracketed IPv6 literal never matches one of our
// names, so it needs no special care here.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view authority) {
    auto colon = authority.rfind(':');
    // "example.test" and "example.test:" both give an empty port, so callers cannot tell them
    // apart.
    if (colon == std::string_view::npos) return {authority, {}};
    return {authority.substr(0, colon), authority.substr(colon + 1)};
}

}  // namespace

std::vector<std::string> stand_in_hosts(const std::string& parent_domain) {
    std::string parent = lower_ascii(parent_domain);
    std::vector<std::string> hosts;
    for (auto label : site_labels) hosts.push_back(std::string(label) + "." + parent);
    hosts.push_back(parent);
    // Added without lower-casing, so the constant must be lower case itself to match the names
    // looked up.
    hosts.push_back(std::string(foreign_host));
    return hosts;
}

std::string untrusted_host(const std::string& parent_domain) { return "untrusted." + lower_ascii(parent_domain); }

// Ignores any port. The fixed names are tested before the labels under the parent domain.
std::optional<Site> site_for_host(std::string_view host, const std::string& parent_domain) {
    std::string name = lower_ascii(split_host_port(host).first);
    std::string parent = lower_ascii(parent_domain);
    if (name == parent) return Site::home;
    if (name == untrusted_host(parent)) return Site::untrusted;
    if (name == foreign_host) return Site::foreign;
    std::string_view n = name;
    if (!ends_with(n, "." + parent)) return std::nullopt;
    // Drops the parent and the dot before it: for "a.example.test" under "example.test", 14 - 12 -
    // 1 leaves one character, "a".
    std::string_view label = n.substr(0, n.size() - parent.size() - 1);
    // Runs parallel to site_labels: entry i is the site of label i. A label added or moved there
    // needs the same change here, or the lookup gives the wrong site or reads past the end.
    static constexpr Site sites[] = {Site::delivery, Site::admin, Site::pay, Site::frame};
    for (size_t i = 0; i < std::size(site_labels); ++i)
        if (label == site_labels[i]) return sites[i];
    return std::nullopt;
}

std::string_view site_folder(Site site) {
    switch (site) {
    case Site::delivery: return "delivery";
    case Site::admin: return "admin";
    case Site::pay: return "pay";
    case Site::frame: return "frame";
    case Site::home:
    // The untrusted host shares the home pages, so only the host name differs between the two.
    case Site::untrusted: return "home";
    case Site::foreign: return "foreign";
    }
    return "home";
}

// Expects "METHOD target HTTP/1.x", split at the first two spaces. A line that fails any check
// gives a default ProxyRoute.
ProxyRoute route_proxy_request(std::string_view request_line, const std::vector<std::string>& hosts,
                               PlainHttp plain_http) {
    auto sp1 = request_line.find(' ');
    if (sp1 == std::string_view::npos) return {};
    auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return {};
    std::string_view method = request_line.substr(0, sp1);
    std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!request_line.substr(sp2 + 1).starts_with("HTTP/1.")) return {};

    if (method == "CONNECT") {
        auto [host, port] = split_host_port(target);
        std::string name = lower_ascii(host);
        // A tunnel needs the port spelled out as 443; an absent port is refused here, unlike in
        // the plain branch below.
        if (port != "443" || !is_stand_in_host(name, hosts)) return {};
        return {ProxyAction::tunnel, name, {}};
    }

    // A plain request through a proxy names its target in absolute form.
    if (plain_http != PlainHttp::serve || (method != "GET" && method != "HEAD")) return {};
    constexpr std::string_view scheme = "http://";
    if (target.size() < scheme.size() || lower_ascii(target.substr(0, scheme.size())) != scheme) return {};
    std::string_view rest = target.substr(scheme.size());
    // The authority ends at the first slash, question mark or hash, because a URL may have a query
    // without a path.
    auto authority_end = rest.find_first_of("/?#");
    auto [host, port] = split_host_port(rest.substr(0, authority_end));
    std::string name = lower_ascii(host);
    // An empty port means the default for http, 80.
    if ((!port.empty() && port != "80") || !is_stand_in_host(name, hosts)) return {};
    std::string_view path = authority_end == std::string_view::npos ? "/" : rest.substr(authority_end);
    // Drops the query and fragment: "/a?x=1" becomes "/a", and "?x=1" becomes empty, which is
    // returned as "/".
    path = path.substr(0, path.find_first_of("?#"));
    return {ProxyAction::serve_plain, name, path.empty() ? "/" : std::string(path)};
}

std::optional<std::string> page_file_for_path(std::string_view path) {
    if (path == "/" || path.empty()) return "index.html";
    if (path.front() != '/') return std::nullopt;
    std::string_view name = path.substr(1);
    bool plain = std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_' || c == '.';
    });
    // The permitted characters exclude slashes and percent signs, so a name cannot reach another
    // folder, and the leading dot test refuses ".." and hidden files. front() is valid because "/"
    // has already returned above.
    if (!plain || name.front() == '.') return std::nullopt;
    return std::string(name);
}

std::optional<std::string> redirect_for_path(std::string_view path, const std::string& parent_domain) {
    constexpr std::string_view prefix = "/redirect-to-";
    constexpr std::string_view plain = "plain-";
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view name = path.substr(prefix.size());
    std::string scheme = "https://", rest = "/";
    if (name.starts_with(plain)) {
        name.remove_prefix(plain.size());
        scheme = "http://";
        rest = "/?redirected";
    }
    // Only known labels are accepted, so a request cannot choose an arbitrary redirect target.
    for (auto label : site_labels)
        if (name == label) return scheme + std::string(label) + "." + lower_ascii(parent_domain) + rest;
    return std::nullopt;
}

namespace {

using weft::html_escape;

}  // namespace

std::string receipt_page(const std::optional<Payment>& payment) {
    std::string body;
    if (payment) {
        // The amount and mobile are text placed inside markup, so both are escaped; a "<" in them
        // shows as a character and opens no tag.
        body = "<h2>Payment received</h2><p id=\"receipt-text\">Receipt QP-" + std::to_string(payment->number) +
               ": ৳" + html_escape(payment->amount) + " from " + html_escape(payment->mobile) +
               ".</p><p><label>Note for the customer <input id=\"receipt-note\"></label></p>";
    } else {
        body = "<h2>Receipt</h2><p id=\"receipt-text\">No payment was sent with this page.</p>";
    }
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quick Pay receipt</title>"
           "<link rel=\"stylesheet\" href=\"/common.css\"></head>\n"
           "<body class=\"portal-pay\" data-portal=\"pay\"><header class=\"band\"><h1>Quick Pay</h1>"
           "<span class=\"spacer\"></span><span id=\"login-state\" class=\"login-state\">Signed out</span></header>"
           "<main><div class=\"column\"><section class=\"card\" id=\"receipt\">" +
           body + "</section></div></main>\n<script src=\"/common.js\"></script></body></html>\n";
}

}  // namespace portals
