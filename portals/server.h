// The stand-in portal server: a loopback HTTP proxy that tunnels CONNECT requests for the
// stand-in hosts into an in-process https server, so that a web context configured with
// this proxy loads the stand-in portals at their real https origins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _GTlsCertificate GTlsCertificate;

namespace portals {

// Whether the proxy also answers plain `GET http://host/...` requests for the stand-in
// hosts. Off by default: the portals are https origins, and a plain page exists only for
// tests that need a page of the right host on the wrong scheme.
enum class PlainHttp { refuse, serve };

// Whether every stand-in host also serves the pages of the tests/ folder (a page that
// attacks its host, for one). Off by default: only the engine tests serve them.
enum class TestPages { refuse, serve };

class StandInServer {
public:
    struct Impl;
    explicit StandInServer(std::unique_ptr<Impl> impl);
    ~StandInServer();  // stops listening and drops every open connection
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    uint16_t port() const;
    std::string proxy_url() const;  // "http://127.0.0.1:PORT"
    const std::string& parent_domain() const;
    // The certificate that every stand-in host presents, PEM, without its key.
    const std::string& certificate_pem() const;
    // The same certificate as a GLib object, owned by the server (with its key).
    GTlsCertificate* tls_certificate() const;
    // The host names the proxy tunnels to: the three portals, the frame host, the parent
    // domain itself and the foreign site's host.
    std::vector<std::string> hosts() const;
    // The host of another site whose certificate fails: tunnelled to like the others, but
    // not one of hosts(), so a client that trusts the certificate for those only refuses it.
    std::string untrusted_host() const;
    // How many payment forms Quick Pay's stand-in has taken (POSTs to its /receipt).
    int form_posts() const;
    // Plays a portal that is down: while refused, every connection to `host` is dropped
    // before it is answered, and the ones already open are shut down.
    void set_refused(const std::string& host, bool refused);
    // The plain http requests the proxy has seen, as "host path", in order.
    const std::vector<std::string>& plain_requests() const;

private:
    std::unique_ptr<Impl> impl_;
};

struct StartResult {
    std::unique_ptr<StandInServer> server;  // null when the server could not start
    std::string error;                      // why it could not, otherwise empty
    explicit operator bool() const { return server != nullptr; }
};

// Makes a fresh certificate and starts listening on 127.0.0.1 at a port that the system
// picks. Everything runs on the thread-default main context of the calling thread.
StartResult start_stand_in(const std::string& parent_domain = "velmora.test",
                           PlainHttp plain_http = PlainHttp::refuse, TestPages test_pages = TestPages::refuse);

}  // namespace portals
