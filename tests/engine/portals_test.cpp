// The stand-in portals in the real engine: they load at their https origins through the
// certificate check, an untrusted certificate or another host still fails, and the pages
// offer the functions and messages that the workstation talks to.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.h"

namespace {

using engine::Harness;

struct Portal {
  const char* label;
  const char* origin;
};
const Portal portals_under_test[] = {
    {"delivery_view", "https://delivery.velmora.test"},
    {"admin_view", "https://admin.velmora.test"},
    {"pay_view", "https://pay.velmora.test"},
};

// A JavaScript string literal holding `text`.
std::string js_string(const std::string& text) { return weft::Json(text).dump(); }

// A web view of the test's own, outside the host, in a given context. It records how its
// last load ended, so that a test can load an address and wait for the outcome.
class ProbeView {
 public:
  explicit ProbeView(WebKitWebContext* context) {
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
    // The view lives in an offscreen window: loads need no visible window, only a realized one.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<ProbeView*>(self)->finished_ = true;
                     }),
                     this);
    g_signal_connect(view_, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer self) -> gboolean {
                       static_cast<ProbeView*>(self)->failure_ = error->message;
                       return TRUE;  // no error page: its own load would end as a success
                     }),
                     this);
    g_signal_connect(view_, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags flags,
                                    gpointer self) -> gboolean {
                       auto* probe = static_cast<ProbeView*>(self);
                       probe->tls_errors_ = flags;
                       probe->failure_ = "TLS errors";
                       return FALSE;
                     }),
                     this);
  }
  ~ProbeView() {
    gtk_widget_destroy(window_);
    g_object_unref(view_);
  }
  ProbeView(const ProbeView&) = delete;
  ProbeView& operator=(const ProbeView&) = delete;

  // Loads `uri` and waits until the load has ended; true when the load did end.
  bool load(Harness& h, const std::string& uri) {
    finished_ = false;
    failure_.reset();
    tls_errors_ = GTlsCertificateFlags(0);
    webkit_web_view_load_uri(view_, uri.c_str());
    return h.wait([&] { return finished_; });
  }

  WebKitWebView* view() const { return view_; }
  const std::optional<std::string>& failure() const { return failure_; }
  GTlsCertificateFlags tls_errors() const { return tls_errors_; }

 private:
  WebKitWebView* view_;
  GtkWidget* window_;
  bool finished_ = false;
  std::optional<std::string> failure_;
  GTlsCertificateFlags tls_errors_ = GTlsCertificateFlags(0);
};

TEST(Portals, LoadAtTheirHttpsOriginsThroughTheCertificateCheck) {
  engine::run_app([](Harness& h) {
    GTlsCertificate* stand_in = engine::stand_in().tls_certificate();
    for (const Portal& portal : portals_under_test) {
      ASSERT_TRUE(h.wait_loaded(portal.label, std::string(portal.origin) + "/")) << portal.label;
      EXPECT_EQ(*h.eval(portal.label, "return [location.origin, window.isSecureContext];"),
                weft::Json::array({portal.origin, true}))
          << portal.label;

      WebKitWebView* view = h.backend.native_view(portal.label);
      GTlsCertificate* certificate = nullptr;
      GTlsCertificateFlags errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
      ASSERT_TRUE(webkit_web_view_get_tls_info(view, &certificate, &errors)) << portal.label;
      EXPECT_TRUE(certificate && g_tls_certificate_is_same(certificate, stand_in)) << portal.label;
      // The check did run: the certificate names the host and is in date; its issuer is
      // unknown, as for any self-made certificate, and only the context's allowance of this
      // very certificate for this host lets the load through.
      EXPECT_EQ(errors, G_TLS_CERTIFICATE_UNKNOWN_CA) << portal.label;

      // Certificate errors are never waved through: trust comes only from the one
      // certificate allowed for the stand-in hosts.
      WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
      EXPECT_EQ(webkit_website_data_manager_get_tls_errors_policy(data), WEBKIT_TLS_ERRORS_POLICY_FAIL);
    }
  });
}

TEST(Portals, ACertificateTheContextDoesNotTrustStillFails) {
  engine::run_app([](Harness& h) {
    // A second server with a certificate of its own, for the same host names.
    portals::StartResult other = portals::start_stand_in();
    ASSERT_TRUE(other) << other.error;

    // A context like the application's, pointed at the second server. It trusts the first
    // server's certificate for every stand-in host, and the second server's for delivery
    // only: trust is per certificate and per host, so only delivery may load.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(other.server->proxy_url().c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    for (const std::string& host : engine::stand_in().hosts())
      webkit_web_context_allow_tls_certificate_for_host(context, engine::stand_in().tls_certificate(), host.c_str());
    webkit_web_context_allow_tls_certificate_for_host(context, other.server->tls_certificate(),
                                                      "delivery.velmora.test");
    {
      ProbeView probe(context);
      struct Case {
        const char* uri;
        bool loads;
      } cases[] = {
          {"https://admin.velmora.test/", false},
          {"https://pay.velmora.test/", false},
          {"https://velmora.test/", false},
          {"https://delivery.velmora.test/", true},
      };
      for (const Case& c : cases) {
        ASSERT_TRUE(probe.load(h, c.uri)) << c.uri;
        if (c.loads) {
          EXPECT_FALSE(probe.failure()) << c.uri << ": " << probe.failure().value_or("");
          GTlsCertificate* certificate = nullptr;
          GTlsCertificateFlags errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
          ASSERT_TRUE(webkit_web_view_get_tls_info(probe.view(), &certificate, &errors)) << c.uri;
          EXPECT_TRUE(g_tls_certificate_is_same(certificate, other.server->tls_certificate())) << c.uri;
          EXPECT_EQ(errors, G_TLS_CERTIFICATE_UNKNOWN_CA) << c.uri;
        } else {
          EXPECT_TRUE(probe.tls_errors() & G_TLS_CERTIFICATE_UNKNOWN_CA) << c.uri << ": flags " << probe.tls_errors();
        }
      }
    }
    g_object_unref(context);
  });
}

// Sends one proxy request to the stand-in server on a socket of its own and gives the
// status line of the answer, or "" when none came.
std::string proxy_answer(Harness& h, const std::string& request) {
  struct Exchange {
    std::string request;
    GSocketConnection* connection = nullptr;
    char buffer[512] = {};
    std::string answer;
    bool done = false;
  } x{request};
  GSocketClient* client = g_socket_client_new();
  g_socket_client_connect_to_host_async(
      client, "127.0.0.1", engine::stand_in().port(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* x = static_cast<Exchange*>(data);
        x->connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
        if (!x->connection) {
          x->done = true;
          return;
        }
        GIOStream* io = G_IO_STREAM(x->connection);
        // A request this small goes out in one write on a loopback socket.
        g_output_stream_write_all(g_io_stream_get_output_stream(io), x->request.data(), x->request.size(), nullptr,
                                  nullptr, nullptr);
        g_input_stream_read_async(
            g_io_stream_get_input_stream(io), x->buffer, sizeof x->buffer - 1, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* stream, GAsyncResult* result, gpointer data) {
              auto* x = static_cast<Exchange*>(data);
              gssize n = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
              if (n > 0) x->answer.assign(x->buffer, size_t(n));
              x->done = true;
            },
            x);
      },
      &x);
  bool answered = h.wait([&] { return x.done; });
  if (!answered) ADD_FAILURE() << "no answer to " << request;
  if (x.connection) g_io_stream_close(G_IO_STREAM(x.connection), nullptr, nullptr);
  h.wait([&] { return x.done; }, 600000);  // the callbacks point at `x`
  g_clear_object(&x.connection);
  g_object_unref(client);
  return x.answer.substr(0, x.answer.find("\r\n"));
}

TEST(Portals, TheServerTunnelsOnlyToTheStandInHosts) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/"));

    // On the wire: a tunnel to anywhere else is refused outright.
    struct Case {
      const char* target;
      const char* status;
    } cases[] = {
        {"delivery.velmora.test:443", "HTTP/1.1 200 Connection Established"},
        {"example.com:443", "HTTP/1.1 403 Forbidden"},
        {"shop.velmora.test:443", "HTTP/1.1 403 Forbidden"},
        {"delivery.velmora.test.example.com:443", "HTTP/1.1 403 Forbidden"},
        {"delivery.velmora.test:22", "HTTP/1.1 403 Forbidden"},
    };
    for (const Case& c : cases) {
      std::string target = c.target;
      EXPECT_EQ(proxy_answer(h, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"), c.status)
          << target;
    }

    // And through the application's own context, a page there does not load.
    ProbeView probe(webkit_web_view_get_context(h.backend.native_view("delivery_view")));
    for (const char* uri : {"https://example.com/", "https://shop.velmora.test/"}) {
      ASSERT_TRUE(probe.load(h, uri)) << uri;
      EXPECT_TRUE(probe.failure()) << uri << " loaded";
      EXPECT_EQ(probe.tls_errors(), GTlsCertificateFlags(0)) << uri << ": refused before any certificate";
    }
    // The same view and context do reach the stand-ins.
    ASSERT_TRUE(probe.load(h, "https://pay.velmora.test/"));
    EXPECT_FALSE(probe.failure()) << probe.failure().value_or("");
  });
}

TEST(Portals, LoginFunctionsShowWhatTheyReceive) {
  engine::run_app([](Harness& h) {
    for (const Portal& portal : portals_under_test) {
      const char* label = portal.label;
      ASSERT_TRUE(h.wait_loaded(label, portal.origin)) << label;
      EXPECT_EQ(*h.eval(label, "return ['checkEcosystemAuth', 'receiveEcosystemSync', 'receiveEcosystemLogout']"
                               ".map((f) => typeof window[f]);"),
                weft::Json::parse(R"(["function","function","function"])"))
          << label;

      // Each call is recorded with its arguments as given and shows on the page's badge.
      const char* record = "const mine = __standin.calls.filter((c) => c.fn === FN); return [mine[mine.length - 1], "
                           "document.getElementById('login-state').textContent, "
                           "document.getElementById('login-state').dataset.state];";
      auto call = [&](const std::string& fn, const std::string& args) {
        std::string body = std::string(record);
        body.replace(body.find("FN"), 2, js_string(fn));
        return h.eval(label, "window." + fn + "(" + args + "); " + body);
      };
      EXPECT_EQ(*call("receiveEcosystemSync", R"('tok-1', {name: 'রাকিব হাসান', email: 'rakib@example.com'}, 'c-9')"),
                weft::Json::parse(R"([{"fn":"receiveEcosystemSync","args":["tok-1",
                    {"name":"রাকিব হাসান","email":"rakib@example.com"},"c-9"]}, "রাকিব হাসান", "signed-in"])"))
          << label;
      EXPECT_EQ(*call("checkEcosystemAuth", "true"),
                weft::Json::parse(R"([{"fn":"checkEcosystemAuth","args":[true]}, "রাকিব হাসান", "signed-in"])"))
          << label;
      EXPECT_EQ(*call("receiveEcosystemLogout", ""),
                weft::Json::parse(R"([{"fn":"receiveEcosystemLogout","args":[]}, "Signed out", "signed-out"])"))
          << label;
      // A user given only as a name.
      EXPECT_EQ((*call("receiveEcosystemSync", "'tok-2', 'Nusrat Jahan', 'c-10'"))[1], "Nusrat Jahan") << label;
    }
  });
}

TEST(Portals, AdminOpensTheProductEditorNamedByTheHash) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("admin_view", "https://admin.velmora.test/"));
    // Edit links are admin addresses that carry the product in the hash.
    EXPECT_EQ(*h.eval("admin_view", "return document.querySelector('#product-rows a.edit-link').href;"),
              "https://admin.velmora.test/#product-edit/P-1042");

    // What the page shows: the list, or the editor with its title and the product's name
    // or a note that there is no such product.
    struct Case {
      const char* hash;
      weft::Json shown;
    } cases[] = {
        {"#product-edit/P-1044", weft::Json::array({"Edit product P-1044", "নকশি কাঁথা (Nakshi kantha)", ""})},
        {"#product-edit/P-9999", weft::Json::array({"Edit product P-9999", nullptr, "No product with the id P-9999."})},
        {"#products", "list"},
        {"#product-edit/P%2D1043", weft::Json::array({"Edit product P-1043", "Cotton panjabi, white", ""})},
    };
    for (const Case& c : cases) {
      // The hash is set without a hashchange event, so only handleHash can route it.
      auto shown = h.eval("admin_view",
                          "history.replaceState(null, '', " + js_string(c.hash) + "); handleHash();"
                          "const call = __standin.calls[__standin.calls.length - 1];"
                          "const $ = (id) => document.getElementById(id);"
                          "const editor = $('product-editor').hidden ? 'list' : [$('editor-title').textContent,"
                          " $('editor-form').hidden ? null : $('edit-name').value, $('editor-missing').textContent];"
                          "return [call.fn, call.hash, $('products').hidden === !$('product-editor').hidden, editor];");
      ASSERT_TRUE(shown) << c.hash;
      EXPECT_EQ(*shown, weft::Json::array({"handleHash", c.hash, true, c.shown})) << c.hash;
    }
  });
}

TEST(Portals, DeliveryListsHandedOverOrdersNewestFirstAsPlainText) {
  engine::run_app([](Harness& h) {
    ASSERT_TRUE(h.wait_loaded("delivery_view", "https://delivery.velmora.test/"));
    const std::string orders[] = {
        "নাম: রাকিব হাসান\nমোবাইল: 01712-345678\nঠিকানা: বাড়ি ১২, রোড ৫, ধানমন্ডি, ঢাকা",
        "<b>bold</b> <img src=x onerror=\"window.__injected = 1\"> &amp; 3 < 4",
        "  Farhana Akter, Khulna\t৳3,150  \r\n",
    };
    for (const std::string& text : orders) {
      h.eval("delivery_view", "window.postMessage({type: 'VELMORA_AUTO_PASTE_ORDER', text: " + js_string(text) +
                                  "}, '*'); return 0;");
    }
    // A message of another type is not an order.
    h.eval("delivery_view", "window.postMessage({type: 'SOMETHING_ELSE', text: 'not an order'}, '*'); return 0;");
    ASSERT_TRUE(h.wait_js("delivery_view", "__standin.orders.length === 3"));

    auto shown = h.eval("delivery_view",
                        "const items = [...document.querySelectorAll('#received-orders .received-order')];"
                        "return {texts: items.map((li) => li.querySelector('.order-text').textContent),"
                        " markup: items.some((li) => li.querySelector('.order-text').children.length > 0),"
                        " count: document.getElementById('received-count').textContent,"
                        " injected: window.__injected === 1,"
                        " phone: items[2].querySelector('.order-phone')?.textContent};");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["texts"], weft::Json::array({orders[2], orders[1], orders[0]}));
    EXPECT_EQ((*shown)["markup"], false);
    EXPECT_EQ((*shown)["injected"], false);
    EXPECT_EQ((*shown)["count"], "3");
    EXPECT_EQ((*shown)["phone"], "📞 01712-345678");
  });
}

}  // namespace
