// The stand-in server's decisions, kept free of I/O: which proxy requests it serves, which
// site a host name shows, and which page file a request path names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server.h"

namespace portals {

// The sites behind the stand-in hosts: one per portal, a tiny page for cross-origin
// frames, a landing page on the parent domain itself, another site whose certificate no
// client is told to trust, and a site of another domain altogether (a courier's), whose
// frames are third parties to the portals.
enum class Site { delivery, admin, pay, frame, home, untrusted, foreign };

// The subdomain labels of the sites that live on a subdomain, in the order the hosts are
// listed.
inline constexpr std::string_view site_labels[] = {"delivery", "admin", "pay", "frame"};

// The host of the foreign site, outside the parent domain.
inline constexpr std::string_view foreign_host = "courier.example";

std::vector<std::string> stand_in_hosts(const std::string& parent_domain);

// The host of the site that plays another site with a bad certificate: the proxy tunnels to
// it and it presents the stand-in certificate, but it is not one of stand_in_hosts, so a
// client that trusts the certificate for those hosts only fails it.
std::string untrusted_host(const std::string& parent_domain);

// Which site a host name shows; nothing for a host that is not ours. Host names compare
// without regard to ASCII case, as DNS names do; a trailing port is not part of the name.
std::optional<Site> site_for_host(std::string_view host, const std::string& parent_domain);
std::string_view site_folder(Site site);

enum class ProxyAction {
    tunnel,       // CONNECT to a stand-in host on port 443: answer 200 and speak TLS
    serve_plain,  // an absolute-form http request for a stand-in host, when allowed
    refuse,       // everything else: 403
};

struct ProxyRoute {
    ProxyAction action = ProxyAction::refuse;
    std::string host;  // lower-cased, for tunnel and serve_plain
    std::string path;  // the request path without query, for serve_plain
};

// Decides what to do with a proxy request from its request line ("METHOD target HTTP/x").
ProxyRoute route_proxy_request(std::string_view request_line, const std::vector<std::string>& hosts,
                               PlainHttp plain_http);

// The file that a request path names inside a site folder: "/" gives "index.html", "/a.css"
// gives "a.css". Only a single plain file name is accepted, so no request can climb out of
// its folder; anything else gives nothing.
std::optional<std::string> page_file_for_path(std::string_view path);

// Where a request path sends the browser, for tests of redirects: "/redirect-to-NAME" on
// any site answers with a redirect to https://NAME.<parent domain>/ for the sites that live
// on a subdomain, and "/redirect-to-plain-NAME" to http://NAME.<parent domain>/?redirected.
// Every other path, and every other name, is not a redirect, so the server cannot be made
// to send a browser anywhere else.
std::optional<std::string> redirect_for_path(std::string_view path, const std::string& parent_domain);

// The receipt that Quick Pay's stand-in answers a payment form with: the amount and mobile
// number as posted (form-encoded), and the number of the payment (how many forms the server
// has taken). Without a form (a plain request of the address) it says no payment was sent.
struct Payment {
    std::string amount;
    std::string mobile;
    int number = 0;
};
std::string receipt_page(const std::optional<Payment>& payment);

}  // namespace portals
