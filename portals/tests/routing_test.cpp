#include "routing.h"

#include <gtest/gtest.h>

namespace portals {
namespace {

// Filled during static initialisation, before main runs, so stand_in_hosts must not rely on
// globals of another source file that are themselves initialised at run time.
const std::vector<std::string> hosts = stand_in_hosts("velmora.test");

// One row of the table. The name becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores. Rows that expect a refusal leave host and path empty, as
// these are not compared.
struct ProxyCase {
    const char* name;
    const char* request_line;
    PlainHttp plain_http;
    ProxyAction action;
    const char* host;
    const char* path;
};

class ProxyRequests : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyRequests, AreRoutedByMethodHostAndPort) {
    const auto& c = GetParam();
    ProxyRoute route = route_proxy_request(c.request_line, hosts, c.plain_http);
    EXPECT_EQ(route.action, c.action);
    if (c.action != ProxyAction::refuse) {
        EXPECT_EQ(route.host, c.host);
        EXPECT_EQ(route.path, c.path);
    }
}

// Short names for the table's third column. A bare refuse there is the plain http setting, not the
// expected ProxyAction::refuse that may stand beside it.
constexpr auto refuse = PlainHttp::refuse;
constexpr auto serve = PlainHttp::serve;

// CONNECT must name port 443 explicitly, while a plain request may omit port 80 and gets the path
// / when it has none. Allowing plain http widens nothing else: POST, other ports and other hosts
// stay refused. Expected hosts are in lower case whatever the request used.
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyRequests,
    testing::Values(
        ProxyCase{"tunnel_to_each_portal", "CONNECT pay.velmora.test:443 HTTP/1.1", refuse, ProxyAction::tunnel,
                  "pay.velmora.test", ""},
        ProxyCase{"tunnel_to_frame_host", "CONNECT frame.velmora.test:443 HTTP/1.1", refuse, ProxyAction::tunnel,
                  "frame.velmora.test", ""},
        ProxyCase{"tunnel_to_parent_domain", "CONNECT velmora.test:443 HTTP/1.1", refuse, ProxyAction::tunnel,
                  "velmora.test", ""},
        ProxyCase{"host_case_is_ignored", "CONNECT Admin.Velmora.TEST:443 HTTP/1.1", refuse, ProxyAction::tunnel,
                  "admin.velmora.test", ""},
        ProxyCase{"other_host_refused", "CONNECT example.com:443 HTTP/1.1", refuse, ProxyAction::refuse, "", ""},
        ProxyCase{"further_subdomain_refused", "CONNECT x.delivery.velmora.test:443 HTTP/1.1", refuse,
                  ProxyAction::refuse, "", ""},
        ProxyCase{"lookalike_suffix_refused", "CONNECT delivery.velmora.test.evil:443 HTTP/1.1", refuse,
                  ProxyAction::refuse, "", ""},
        ProxyCase{"other_port_refused", "CONNECT delivery.velmora.test:8443 HTTP/1.1", refuse, ProxyAction::refuse,
                  "", ""},
        ProxyCase{"missing_port_refused", "CONNECT delivery.velmora.test HTTP/1.1", refuse, ProxyAction::refuse, "",
                  ""},
        ProxyCase{"not_http_refused", "CONNECT delivery.velmora.test:443 SPDY/3", refuse, ProxyAction::refuse, "", ""},
        ProxyCase{"garbage_refused", "hello", refuse, ProxyAction::refuse, "", ""},
        ProxyCase{"plain_get_refused_by_default", "GET http://delivery.velmora.test/ HTTP/1.1", refuse,
                  ProxyAction::refuse, "", ""},
        ProxyCase{"plain_get_served_when_allowed", "GET http://delivery.velmora.test/common.css?v=2 HTTP/1.1", serve,
                  ProxyAction::serve_plain, "delivery.velmora.test", "/common.css"},
        ProxyCase{"plain_get_without_path", "GET http://admin.velmora.test HTTP/1.1", serve, ProxyAction::serve_plain,
                  "admin.velmora.test", "/"},
        ProxyCase{"plain_get_on_port_80", "HEAD http://pay.velmora.test:80/ HTTP/1.1", serve,
                  ProxyAction::serve_plain, "pay.velmora.test", "/"},
        ProxyCase{"plain_get_other_port_refused", "GET http://pay.velmora.test:8080/ HTTP/1.1", serve,
                  ProxyAction::refuse, "", ""},
        ProxyCase{"plain_get_other_host_refused", "GET http://example.com/ HTTP/1.1", serve, ProxyAction::refuse, "",
                  ""},
        ProxyCase{"plain_post_refused", "POST http://pay.velmora.test/ HTTP/1.1", serve, ProxyAction::refuse, "", ""},
        ProxyCase{"origin_form_refused", "GET / HTTP/1.1", serve, ProxyAction::refuse, "", ""}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

// The domain is matched in any case and comes back in lower case, but the path is case-sensitive
// and must match as a whole: /redirect-to-PAY and /redirect-to-pay/x both give nothing.
TEST(RedirectForPath, SendsOnlyToTheStandInSubdomains) {
    EXPECT_EQ(redirect_for_path("/redirect-to-pay", "velmora.test"), "https://pay.velmora.test/");
    EXPECT_EQ(redirect_for_path("/redirect-to-frame", "Velmora.Test"), "https://frame.velmora.test/");
    EXPECT_EQ(redirect_for_path("/redirect-to-plain-delivery", "velmora.test"), "http://delivery.velmora.test/?redirected");
    for (const char* path : {"/redirect-to-", "/redirect-to-home", "/redirect-to-example.com", "/redirect-to-pay/x",
                             "/redirect-to-PAY", "/x/redirect-to-pay", "/redirect-to-plain-", "/redirect-to-plain-x.com", "/"})
        EXPECT_EQ(redirect_for_path(path, "velmora.test"), std::nullopt) << path;
}

// A port and letter case are ignored, and just one known label may precede the parent domain. The
// dot counts too: payvelmora.test is no match. Courier.Example is the one accepted host outside
// the parent domain, and its subdomains are not.
TEST(SiteForHost, NamesOnlyTheStandInHosts) {
    EXPECT_EQ(site_for_host("delivery.velmora.test", "velmora.test"), Site::delivery);
    EXPECT_EQ(site_for_host("ADMIN.velmora.test:443", "velmora.test"), Site::admin);
    EXPECT_EQ(site_for_host("pay.velmora.test", "velmora.test"), Site::pay);
    EXPECT_EQ(site_for_host("frame.velmora.test", "velmora.test"), Site::frame);
    EXPECT_EQ(site_for_host("velmora.test", "velmora.test"), Site::home);
    EXPECT_EQ(site_for_host("Untrusted.velmora.test", "velmora.test"), Site::untrusted);
    EXPECT_EQ(untrusted_host("Velmora.Test"), "untrusted.velmora.test");
    EXPECT_EQ(site_for_host("Courier.Example", "velmora.test"), Site::foreign);
    EXPECT_EQ(site_for_host("x.courier.example", "velmora.test"), std::nullopt);
    EXPECT_EQ(site_for_host("shop.velmora.test", "velmora.test"), std::nullopt);
    EXPECT_EQ(site_for_host("x.pay.velmora.test", "velmora.test"), std::nullopt);
    EXPECT_EQ(site_for_host("payvelmora.test", "velmora.test"), std::nullopt);
    // A different parent domain shows that the name is taken from the argument, not built in.
    EXPECT_EQ(site_for_host("pay.example.test", "example.test"), Site::pay);
}

// The third Payment field supplies the receipt number, so 3 appears as QP-3.
TEST(ReceiptPage, ShowsThePaymentAsPostedAndNeverMarkup) {
    std::string taken = receipt_page(Payment{"1200", "01712-345678", 3});
    EXPECT_NE(taken.find("Receipt QP-3: ৳1200 from 01712-345678."), std::string::npos) << taken;
    std::string hostile = receipt_page(Payment{"<script>x()</script>", "\"'&", 1});
    EXPECT_EQ(hostile.find("<script>x"), std::string::npos);
    // The exact text also catches double escaping: an ampersand belonging to an entity already
    // produced must not be escaped again.
    EXPECT_NE(hostile.find("&lt;script&gt;x()&lt;/script&gt; from &quot;&#39;&amp;."), std::string::npos) << hostile;
    EXPECT_NE(receipt_page(std::nullopt).find("No payment was sent with this page."), std::string::npos);
}

// A name needs its leading slash and may hold no further one, nor start with a dot. Percent
// escapes are refused as they stand, so an encoded pair of dots yields no file name either.
TEST(PageFileForPath, AcceptsOnlyPlainFileNames) {
    EXPECT_EQ(page_file_for_path("/"), "index.html");
    EXPECT_EQ(page_file_for_path("/common.css"), "common.css");
    EXPECT_EQ(page_file_for_path("/../admin/admin.js"), std::nullopt);
    EXPECT_EQ(page_file_for_path("/admin/admin.js"), std::nullopt);
    EXPECT_EQ(page_file_for_path("/.hidden"), std::nullopt);
    EXPECT_EQ(page_file_for_path("/%2e%2e"), std::nullopt);
    EXPECT_EQ(page_file_for_path("relative.html"), std::nullopt);
}

}  // namespace
}  // namespace portals
