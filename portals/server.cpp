#include "server.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include "certificate.h"
#include "portals_resources.h"
#include "routing.h"
#include "weft/config.h"

namespace portals {

namespace {

// A request head larger than this is not a proxy request we would ever serve.
constexpr size_t max_head_size = 8192;

constexpr char response_forbidden[] =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char response_tunnel[] = "HTTP/1.1 200 Connection Established\r\n\r\n";

GResource* page_resource() {
    // The pages are registered once per process under their own prefix; the server looks
    // them up in this one resource only.
    static std::once_flag once;
    std::call_once(once, [] { velmora_portals_register_resource(); });
    return velmora_portals_get_resource();
}

struct Page {
    GBytes* bytes = nullptr;  // owned
    std::string_view content_type;
};

// The page a site shows for a request path: the site's own file first, then the files
// that every site shares, then the test pages where they are served.
std::optional<Page> find_page(Site site, std::string_view path, TestPages test_pages) {
    auto file = page_file_for_path(path);
    if (!file) return std::nullopt;
    std::string_view tests = test_pages == TestPages::serve ? "tests" : "";
    for (std::string_view folder : {site_folder(site), std::string_view("common"), tests}) {
        if (folder.empty()) continue;
        std::string name = "/velmora/portals/" + std::string(folder) + "/" + *file;
        if (GBytes* bytes = g_resource_lookup_data(page_resource(), name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr))
            return Page{bytes, weft::asset_content_type(*file)};
    }
    return std::nullopt;
}

void write_small(GIOStream* stream, const char* text) {
    // A few dozen bytes on a fresh loopback connection always fit the socket's buffer, so
    // this write never waits on the client.
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), text, strlen(text), nullptr, nullptr, nullptr);
}

}  // namespace

struct ProxyConnection;

struct StandInServer::Impl {
    std::string parent_domain;
    std::vector<std::string> hosts;
    PlainHttp plain_http = PlainHttp::refuse;
    TestPages test_pages = TestPages::refuse;
    std::set<std::string> refused;  // hosts that play a server that is down
    int form_posts = 0;
    std::vector<std::string> plain_requests;  // "host path" of every plain http request served
    std::set<guint> slow_timers;  // answers of /slow-download still held back
    // Open tunnels by host, so that a host that goes down drops the connections a client
    // keeps alive as well. Closed ones are pruned as new ones open.
    std::vector<std::pair<std::string, GSocketConnection*>> tunnels;
    GTlsCertificate* certificate = nullptr;
    std::string certificate_pem;
    GSocketService* service = nullptr;
    SoupServer* soup = nullptr;
    // Cancelled when the server stops, so that request heads still being read end
    // without touching a server that no longer exists.
    GCancellable* cancellable = g_cancellable_new();
    uint16_t port = 0;

    ~Impl() {
        for (guint timer : slow_timers) g_source_remove(timer);
        g_cancellable_cancel(cancellable);
        if (service) {
            g_socket_service_stop(service);
            g_socket_listener_close(G_SOCKET_LISTENER(service));
            g_object_unref(service);
        }
        if (soup) {
            soup_server_disconnect(soup);
            g_object_unref(soup);
        }
        for (auto& [host, socket] : tunnels) g_object_unref(socket);
        g_clear_object(&certificate);
        g_object_unref(cancellable);
    }

    std::optional<std::string> listen();
    void serve_request(SoupServerMessage* message);
    void serve_receipt(SoupServerMessage* message);
    void serve_slow_download(SoupServerMessage* message);
    void accept(GSocketConnection* connection);
    void on_head(ProxyConnection* connection);
};

// One client of the proxy, from its first byte until its request head has been read.
struct ProxyConnection {
    StandInServer::Impl* server;
    GSocketConnection* socket;  // owned
    GCancellable* cancellable;  // owned reference to the server's
    std::string head;
    char chunk[2048];

    ~ProxyConnection() {
        g_object_unref(socket);
        g_object_unref(cancellable);
    }

    void read_more() {
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(socket)), chunk, sizeof chunk,
                                  G_PRIORITY_DEFAULT, cancellable, on_read, this);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<ProxyConnection*>(data);
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        // On cancellation the server is gone: touch nothing but the connection itself.
        if (n <= 0 || g_cancellable_is_cancelled(self->cancellable)) {
            delete self;
            return;
        }
        self->head.append(self->chunk, static_cast<size_t>(n));
        if (self->head.find("\r\n\r\n") != std::string::npos || self->head.size() > max_head_size)
            self->server->on_head(self);
        else
            self->read_more();
    }
};

// A response to a plain http request, written without blocking and then closed. It owns
// everything it touches, so it may finish after the server has stopped.
struct PlainResponse {
    GSocketConnection* socket;  // owned
    std::string head;
    GBytes* body;  // owned, may be null
    bool with_body;

    ~PlainResponse() {
        g_object_unref(socket);
        if (body) g_bytes_unref(body);
    }

    void send() {
        g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(socket)), head.data(), head.size(),
                                        G_PRIORITY_DEFAULT, nullptr, on_head_written, this);
    }

    static void on_head_written(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<PlainResponse*>(data);
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr) || !self->with_body ||
            !self->body) {
            self->close();
            return;
        }
        gsize size = 0;
        const void* bytes = g_bytes_get_data(self->body, &size);
        g_output_stream_write_all_async(G_OUTPUT_STREAM(source), bytes, size, G_PRIORITY_DEFAULT, nullptr,
                                        on_body_written, self);
    }

    static void on_body_written(GObject* source, GAsyncResult* result, gpointer data) {
        g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
        static_cast<PlainResponse*>(data)->close();
    }

    void close() {
        g_io_stream_close(G_IO_STREAM(socket), nullptr, nullptr);
        delete this;
    }
};

std::optional<std::string> StandInServer::Impl::listen() {
    soup = soup_server_new("server-header", "velmora-standin ", nullptr);
    soup_server_add_handler(
        soup, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
            static_cast<Impl*>(data)->serve_request(message);
        },
        this, nullptr);

    service = g_socket_service_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
    g_object_unref(address);
    if (!ok) {
        std::string message = std::string("listen: ") + error->message;
        g_error_free(error);
        return message;
    }
    port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(service, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) -> gboolean {
                         static_cast<Impl*>(data)->accept(connection);
                         return TRUE;
                     }),
                     this);
    g_socket_service_start(service);
    return std::nullopt;
}

void StandInServer::Impl::accept(GSocketConnection* connection) {
    // TLS writes a handshake flight as several small records; with Nagle's algorithm each
    // one after the first waits for the client's delayed acknowledgement, about 40 ms.
    g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    auto* client = new ProxyConnection{this, G_SOCKET_CONNECTION(g_object_ref(connection)),
                                       G_CANCELLABLE(g_object_ref(cancellable)), {}, {}};
    client->read_more();
}

void StandInServer::Impl::on_head(ProxyConnection* client) {
    std::unique_ptr<ProxyConnection> owner(client);
    GIOStream* stream = G_IO_STREAM(client->socket);
    auto head_end = client->head.find("\r\n\r\n");
    auto line_end = client->head.find("\r\n");
    ProxyRoute route;
    if (head_end != std::string::npos) {
        // The untrusted host is tunnelled to like the others; only the clients' trust differs.
        std::vector<std::string> tunnelled = hosts;
        tunnelled.push_back(portals::untrusted_host(parent_domain));
        route = route_proxy_request(std::string_view(client->head).substr(0, line_end), tunnelled, plain_http);
    }

    // A client of a tunnel waits for our answer before it starts TLS; bytes after the head
    // would mean it did not, and are refused rather than guessed at.
    if (route.action == ProxyAction::tunnel && head_end + 4 != client->head.size()) route.action = ProxyAction::refuse;

    switch (route.action) {
    case ProxyAction::refuse: {
        g_debug("stand-in proxy refused: %s", client->head.substr(0, line_end).c_str());
        write_small(stream, response_forbidden);
        g_io_stream_close(stream, nullptr, nullptr);
        return;
    }
    case ProxyAction::tunnel: {
        if (refused.count(route.host)) {
            g_io_stream_close(stream, nullptr, nullptr);
            return;
        }
        write_small(stream, response_tunnel);
        std::erase_if(tunnels, [](auto& tunnel) {
            bool closed = g_io_stream_is_closed(G_IO_STREAM(tunnel.second));
            if (closed) g_object_unref(tunnel.second);
            return closed;
        });
        tunnels.emplace_back(route.host, G_SOCKET_CONNECTION(g_object_ref(client->socket)));
        GError* error = nullptr;
        GIOStream* tls = g_tls_server_connection_new(stream, certificate, &error);
        if (!tls) {
            g_warning("stand-in proxy: TLS: %s", error->message);
            g_error_free(error);
            g_io_stream_close(stream, nullptr, nullptr);
            return;
        }
        GSocketAddress* local = g_socket_connection_get_local_address(client->socket, nullptr);
        GSocketAddress* remote = g_socket_connection_get_remote_address(client->socket, nullptr);
        if (!soup_server_accept_iostream(soup, tls, local, remote, &error)) {
            g_warning("stand-in proxy: %s", error->message);
            g_error_free(error);
        }
        g_object_unref(tls);
        g_clear_object(&local);
        g_clear_object(&remote);
        return;
    }
    case ProxyAction::serve_plain: {
        plain_requests.push_back(route.host + " " + route.path);
        auto site = site_for_host(route.host, parent_domain);
        auto page = site ? find_page(*site, route.path, test_pages) : std::nullopt;
        std::string head = page ? "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(page->content_type) +
                                      "\r\nContent-Length: " + std::to_string(g_bytes_get_size(page->bytes)) + "\r\n"
                                : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n");
        head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
        bool with_body = !client->head.starts_with("HEAD ");
        auto* response = new PlainResponse{G_SOCKET_CONNECTION(g_object_ref(client->socket)), std::move(head),
                                           page ? page->bytes : nullptr, with_body};
        response->send();
        return;
    }
    }
}

void StandInServer::Impl::serve_request(SoupServerMessage* message) {
    const char* method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    const char* host = g_uri_get_host(uri);
    auto site = host ? site_for_host(host, parent_domain) : std::nullopt;
    if (site == Site::pay && strcmp(g_uri_get_path(uri), "/receipt") == 0) {
        serve_receipt(message);
        return;
    }
    if (strcmp(method, SOUP_METHOD_GET) != 0 && strcmp(method, SOUP_METHOD_HEAD) != 0) {
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    if (!site) {
        soup_server_message_set_status(message, SOUP_STATUS_MISDIRECTED_REQUEST, nullptr);
        return;
    }
    if (auto target = redirect_for_path(g_uri_get_path(uri), parent_domain)) {
        soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, target->c_str());
        return;
    }
    if (test_pages == TestPages::serve && strcmp(g_uri_get_path(uri), "/slow-download") == 0) {
        serve_slow_download(message);
        return;
    }
    auto page = find_page(*site, g_uri_get_path(uri), test_pages);
    if (!page) {
        static constexpr char not_found[] = "Not found\n";
        soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
        soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_STATIC, not_found,
                                         sizeof not_found - 1);
        return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_replace(headers, "Content-Type", std::string(page->content_type).c_str());
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), page->bytes);
    g_bytes_unref(page->bytes);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

// Quick Pay's receipt: a payment form posted to it is taken (and counted), the page answers
// with its receipt; a plain request of the address shows that no payment came with it.
void StandInServer::Impl::serve_receipt(SoupServerMessage* message) {
    const char* method = soup_server_message_get_method(message);
    std::optional<Payment> payment;
    if (strcmp(method, SOUP_METHOD_POST) == 0) {
        SoupMessageBody* request = soup_server_message_get_request_body(message);
        GBytes* bytes = soup_message_body_flatten(request);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string form(data ? data : "", size);
        g_bytes_unref(bytes);
        GHashTable* fields = soup_form_decode(form.c_str());
        auto field = [&](const char* name) {
            const char* value = static_cast<const char*>(g_hash_table_lookup(fields, name));
            return std::string(value ? value : "");
        };
        payment = Payment{field("amount"), field("mobile"), ++form_posts};
        g_hash_table_unref(fields);
    } else if (strcmp(method, SOUP_METHOD_GET) != 0 && strcmp(method, SOUP_METHOD_HEAD) != 0) {
        soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    std::string page = receipt_page(payment);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // An answer to a form is never kept: reading it again means asking the server again.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY, page.data(), page.size());
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
}

// A file to save that takes its time: "/slow-download" answers at once with the headers of
// an attachment named "orders.csv" and sends its body a second later, so that a test can
// have two downloads of one name under way together. Test pages only.
void StandInServer::Impl::serve_slow_download(SoupServerMessage* message) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
    soup_message_headers_replace(headers, "Content-Disposition", "attachment; filename=\"orders.csv\"");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    struct Held {
        Impl* server;
        SoupServerMessage* message;
        guint timer = 0;
    };
    // The headers go out now; with no chunk of the body to write, the server waits.
    auto* held = new Held{this, SOUP_SERVER_MESSAGE(g_object_ref(message))};
    held->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1000,
        [](gpointer data) -> gboolean {
            auto* held = static_cast<Held*>(data);
            held->server->slow_timers.erase(held->timer);
            static constexpr char body[] = "order,total\nDH-2291,1250\n";
            SoupMessageBody* out = soup_server_message_get_response_body(held->message);
            soup_message_body_append(out, SOUP_MEMORY_STATIC, body, sizeof body - 1);
            soup_message_body_complete(out);
            soup_server_message_unpause(held->message);
            return G_SOURCE_REMOVE;
        },
        held,
        [](gpointer data) {
            auto* held = static_cast<Held*>(data);
            g_object_unref(held->message);
            delete held;
        });
    slow_timers.insert(held->timer);
}

StandInServer::StandInServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StandInServer::~StandInServer() = default;

uint16_t StandInServer::port() const { return impl_->port; }
std::string StandInServer::proxy_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
const std::string& StandInServer::parent_domain() const { return impl_->parent_domain; }
const std::string& StandInServer::certificate_pem() const { return impl_->certificate_pem; }
GTlsCertificate* StandInServer::tls_certificate() const { return impl_->certificate; }
std::vector<std::string> StandInServer::hosts() const { return impl_->hosts; }
std::string StandInServer::untrusted_host() const { return portals::untrusted_host(impl_->parent_domain); }
int StandInServer::form_posts() const { return impl_->form_posts; }

const std::vector<std::string>& StandInServer::plain_requests() const { return impl_->plain_requests; }

void StandInServer::set_refused(const std::string& host, bool refused) {
    if (!refused) {
        impl_->refused.erase(host);
        return;
    }
    impl_->refused.insert(host);
    // Shut down rather than close: the https server still owns the streams and cleans up
    // when it reads the end.
    for (auto& [tunnel_host, socket] : impl_->tunnels)
        if (tunnel_host == host) g_socket_shutdown(g_socket_connection_get_socket(socket), TRUE, TRUE, nullptr);
}

StartResult start_stand_in(const std::string& parent_domain, PlainHttp plain_http, TestPages test_pages) {
    auto impl = std::make_unique<StandInServer::Impl>();
    impl->hosts = stand_in_hosts(parent_domain);
    impl->parent_domain = impl->hosts[std::size(site_labels)];
    impl->plain_http = plain_http;
    impl->test_pages = test_pages;

    MadeCertificate made = make_certificate(impl->parent_domain);
    if (!made.certificate) return {nullptr, made.error};
    impl->certificate = made.certificate;
    impl->certificate_pem = std::move(made.certificate_pem);

    if (auto error = impl->listen()) return {nullptr, *error};
    return {std::make_unique<StandInServer>(std::move(impl)), {}};
}

}  // namespace portals
