// The GTK backend: one GtkApplication, one WebKitWebContext with persistent storage, and
// per window a GtkOverlay holding the window's own web view with child web views placed
// over it at the geometry the host sets.
#include "weft/gtk/backend.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <optional>
#include <utility>

#include <sys/wait.h>

#include "band_picture.h"
#include "beacon.h"
#include "gtk_internal.h"
#include "weft/url.h"

namespace weft::gtk {

// ---- helpers

#ifdef WEFT_TEST_HOOKS
bool iterate_until(const std::function<bool()>& done, unsigned timeout_ms) {
  gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
  bool timed_out = false;
  guint timer = g_timeout_add(
      timeout_ms, [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done()) {
    if (timed_out || g_get_monotonic_time() >= deadline) {
      if (!timed_out) g_source_remove(timer);
      return done();
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  if (!timed_out) g_source_remove(timer);
  return true;
}
#endif

namespace {

// How long the end of a run waits for the last write of the session cookies.
constexpr unsigned save_bound_ms = 5000;
// When the spelling dictionaries are read at the latest, whether or not a page has loaded.
constexpr unsigned spelling_bound_ms = 5000;
// How long the start waits for the window's first frame before it makes the engine's
// context all the same (a window manager slow to map it, say); it takes tens of
// milliseconds.
constexpr unsigned first_frame_bound_ms = 1000;

// The desktop session's manager, where there is one (GNOME's, on the session bus). It lets
// an application hold up the session's end while it asks its pages.
constexpr char session_manager[] = "org.gnome.SessionManager";

bool bus_name_has_owner(const char* name) {
  Ref<GDBusConnection> bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

// The application action that a click on one of our notifications activates, with the
// notification's id as its parameter.
constexpr char notification_action[] = "weft-notification";
// Pages choose notification ids, so the actions kept for them are bounded: beyond this
// many, the oldest notification's click only brings the window forward.
constexpr std::size_t max_notification_actions = 64;

std::string default_dir(const char* base, const std::string& id) {
  g_autofree char* path = g_build_filename(base, id.c_str(), nullptr);
  return path;
}

// The data and cache folders hold logins (cookies, page storage): only the user may enter
// them, as with a browser's profile, whatever the umask and the home folder allow.
Status make_private_dir(const std::string& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0 || g_chmod(dir.c_str(), 0700) != 0)
    return make_error(ErrorKind::failed, "the folder " + dir + " cannot be made private: " + g_strerror(errno));
  return Status::success();
}

// The engine's sandbox runs every web process under bubblewrap, its bus traffic through
// xdg-dbus-proxy; the engine cannot start a page when either is missing or the kernel
// refuses the namespaces (a container without user namespaces, say). One trial run of
// bubblewrap with the namespaces it will ask for tells, before any page starts; it runs
// while the engine's context comes up, which takes longer.
class SandboxTrial {
 public:
  SandboxTrial() {
    g_autofree char* bwrap = g_find_program_in_path("bwrap");
    g_autofree char* proxy = g_find_program_in_path("xdg-dbus-proxy");
    if (!bwrap || !proxy) return;
    const char* argv[] = {bwrap, "--ro-bind", "/", "/", "--unshare-user-try", "--unshare-pid", "--unshare-ipc",
                          "--unshare-net", "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent", "true", nullptr};
    started_ = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                             GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                             nullptr, nullptr, &pid_, nullptr);
  }
  ~SandboxTrial() { (void)passed(); }
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;

  // Waits for the trial's end: whether bubblewrap made its sandbox.
  bool passed() {
    if (!std::exchange(started_, false)) return passed_;
    int status = 0;
    pid_t ended;
    do ended = waitpid(pid_, &status, 0);
    while (ended < 0 && errno == EINTR);
    g_spawn_close_pid(pid_);
    passed_ = ended == pid_ && g_spawn_check_wait_status(status, nullptr);
    return passed_;
  }

 private:
  GPid pid_ = 0;
  bool started_ = false;
  bool passed_ = false;
};

// Whether the body of a notification reaches a server that reads it as markup. GLib hands
// a notification to org.gtk.Notifications where the desktop owns that name (GNOME, which
// shows the text as it is), to the desktop portal inside a sandbox (as it is), and
// otherwise to the freedesktop notification server, which reads the body as markup when
// it lists "body-markup" among its capabilities.
bool server_reads_markup(GDBusConnection* bus) {
  if (!bus || g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS)) return false;
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean gtk_server = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &gtk_server);
    g_variant_unref(owned);
  }
  if (gtk_server) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // A server that does not answer is asked again by GLib, which may reach one that does:
  // escaped text shows its entities, which is the safe way to be wrong.
  if (!reply) return true;
  bool markup = false;
  GVariantIter* caps = nullptr;
  g_variant_get(reply, "(as)", &caps);
  const char* cap = nullptr;
  while (g_variant_iter_next(caps, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

}  // namespace

// ---- GtkBackend::Impl

GtkBackend::Impl::Impl(GtkBackend& owner, Options options) : owner(owner), options(std::move(options)) {}

// The session manager asks before the desktop session ends; the application holds the end
// up while it asks its pages, lets it go on once they agree, and ends when the session
// manager says the session is ending.
void GtkBackend::Impl::watch_session_end() {
  query_end_handler = on<void(GtkApplication*)>(application, "query-end", [this](GtkApplication*) { on_query_end(); });
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
  if (!bus) return;
  session_signals = g_dbus_connection_signal_subscribe(
      bus, session_manager, "org.gnome.SessionManager.ClientPrivate", nullptr, nullptr, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant*, gpointer p) {
        if (g_strcmp0(signal, "EndSession") == 0 || g_strcmp0(signal, "Stop") == 0)
          static_cast<Impl*>(p)->request_exit(0);
      },
      this, nullptr);
}

void GtkBackend::Impl::on_query_end() {
  if (quit_requested) return;
  // Held up before the answer to the session manager goes out, right after this signal.
  set_session_inhibit("Asking its pages whether they hold unsaved changes.");
  end(EndRequest::session_end, 0);
}

void GtkBackend::Impl::set_session_inhibit(const std::string& reason) {
  GtkWindow* window = windows.empty() ? nullptr : GTK_WINDOW(windows.front()->widget());
  guint held = gtk_application_inhibit(application, window, GTK_APPLICATION_INHIBIT_LOGOUT, reason.c_str());
  clear_session_inhibit();
  session_inhibit = held;
}

void GtkBackend::Impl::clear_session_inhibit() {
  if (session_inhibit && application) gtk_application_uninhibit(application, session_inhibit);
  session_inhibit = 0;
}

GtkBackend::Impl::~Impl() { teardown(); }

void GtkBackend::Impl::teardown() {
  signal_sources.clear();
  save_bound_timer.cancel();
  spelling_bound.cancel();
  spelling_load.cancel();
  asking = false;
  clear_session_inhibit();
  if (session_signals) {
    if (GDBusConnection* bus = application ? g_application_get_dbus_connection(G_APPLICATION(application)) : nullptr)
      g_dbus_connection_signal_unsubscribe(bus, session_signals);
    session_signals = 0;
  }
  query_end_handler.disconnect();
  clipboard.reset();
  // The menus hang on the windows and the application: they go first.
  menus.reset();
  // Views and windows go first: they hold the context.
  for (auto& w : windows) w->destroy();
  windows.clear();
  notification_actions.clear();
  // The network monitor is the process's own and outlives this run.
  network_handler.disconnect();
  network_hooks.clear();
  session_cookies.reset();
  waiting_for_cookies.clear();
  stop_downloads(*this);
  // The context may outlive this run in the engine's hands; nothing of it calls back here.
  context_handlers.clear();
  g_clear_object(&context);
  if (application) {
    activate_handler.disconnect();
    g_action_map_remove_action(G_ACTION_MAP(application), notification_action);
    if (registered_primary) g_application_release(G_APPLICATION(application));
    registered_primary = false;
    g_clear_object(&application);
  }
  // Tasks still waiting would run with this run's application gone: they leave the loop
  // with their holders, outside the lock, as a task's own end takes it.
  std::map<std::uint64_t, Source> waiting;
  {
    std::lock_guard lock(posted_mutex);
    waiting.swap(posted);
  }
  waiting.clear();
}

void GtkBackend::Impl::forget_posted(std::uint64_t id) {
  std::map<std::uint64_t, Source>::node_type done;
  {
    std::lock_guard lock(posted_mutex);
    done = posted.extract(id);
  }
}

Status GtkBackend::Impl::make_folders() {
  const std::string& id = config->identity.identifier;
  std::string data = config->data_dir.empty() ? default_dir(g_get_user_data_dir(), id) : config->data_dir;
  std::string cache = config->cache_dir.empty() ? default_dir(g_get_user_cache_dir(), id) : config->cache_dir;
  for (const std::string& dir : {data, cache})
    if (Status s = make_private_dir(dir); !s) return s;
  data_dir = data;
  cache_dir = cache;
  config_dir = config->config_dir.empty() ? default_dir(g_get_user_config_dir(), id) : config->config_dir;
  return Status::success();
}

void GtkBackend::Impl::show_windows() {
  for (const WindowConfig& wc : config->windows) windows.push_back(std::make_unique<GtkWindowImpl>(*this, wc));
  // Until each window on show has drawn its first frame, or a bound has passed: the engine's
  // context takes the UI thread for a good part of the start, and the user sees the window
  // (and the band, from its picture) meanwhile instead of after it. Nothing else is on the
  // loop yet that a page or the host could have put there.
  std::vector<GtkWidget*> waiting;
  std::vector<Connection> drawn;
  for (auto& w : windows) {
    w->show_initial();
    if (!gtk_widget_get_visible(w->widget())) continue;
    waiting.push_back(w->widget());
    drawn.push_back(on<gboolean(GtkWidget*, cairo_t*)>(w->widget(), "draw", [&waiting](GtkWidget* widget, cairo_t*) {
      std::erase(waiting, widget);
      return FALSE;
    }, true));
  }
  bool bound_passed = false;
  Source bound = after(first_frame_bound_ms, [&bound_passed] { bound_passed = true; });
  while (!waiting.empty() && !bound_passed) g_main_context_iteration(nullptr, TRUE);
  drawn.clear();
  for (auto& w : windows)
    if (w->band_picture()) w->band_frames_before_engine = w->band_picture()->frames_drawn();
  // The frame leaves for the display server now, not when the loop next runs.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

Status GtkBackend::Impl::create_context() {
  SandboxTrial sandbox_trial;
  g_autofree char* partial = g_build_filename(cache_dir.c_str(), "downloads", nullptr);
  downloads_dir = partial;
  Ref<WebKitWebsiteDataManager> manager = adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // Before anything starts the network process, which reads the list once. The engine keeps
  // it in the base cache folder.
  if (Status s = keep_https_only(cache_dir, config->https_only_hosts); !s)
    g_warning("%s; plain http to them is upgraded only once it has been asked for", s.error().message.c_str());
  else
    https_only_kept = true;
  // Cookies are kept on disk, so that logins survive a restart: those with an expiry date
  // by the engine, the session ones by us.
  WebKitCookieManager* cookie_manager = webkit_website_data_manager_get_cookie_manager(manager.get());
  g_autofree char* cookies = g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(cookie_manager, cookies, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_autofree char* session = g_build_filename(data_dir.c_str(), "session-cookies.json", nullptr);
  session_cookies = std::make_unique<SessionCookies>(cookie_manager, session, config->cookie_domain);
  const NetworkOverride& net = config->network;
  if (!net.proxy_url.empty()) {
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(net.proxy_url.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }
  // A page from another site gets a web process of its own: a foreign page loaded in a
  // portal's view never shares the process that held the portal's data.
  context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                            "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr));
  sandboxed = sandbox_trial.passed();
  if (sandboxed)
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  else
    g_printerr("The web pages run without the engine's sandbox: bubblewrap cannot make one on this machine.\n");
  // Notifications: the configured origins may show them, and no page is ever asked about
  // it. Every web process gets the list as it starts, a relaunched one too.
  context_handlers.push_back(on<void(WebKitWebContext*)>(
      context, "initialize-notification-permissions", [this](WebKitWebContext* context) {
        GList* allowed = nullptr;
        for (const std::string& origin : config->notification_origins)
          allowed = g_list_append(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
        webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
        g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
      }));
  // The portals' first loads wait until the saved cookies are back in the engine, so that
  // their first request carries the login; the window's own page does not wait.
  session_cookies->restore([this] { cookies_back(); });

  if (!net.certificate_pem.empty()) {
    GError* error = nullptr;
    Ref<GTlsCertificate> certificate = adopt(g_tls_certificate_new_from_pem(net.certificate_pem.c_str(), -1, &error));
    GErrorPtr failure(error);
    if (!certificate)
      return make_error(ErrorKind::failed, std::string("the stand-in certificate does not load: ") + failure->message);
    // Trusted for the named hosts only; every other certificate is still checked.
    for (const std::string& host : net.trusted_hosts)
      webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
  }
  spelling_bound = after(spelling_bound_ms, [this] { check_spelling_soon(); });
  register_asset_scheme();
  watch_downloads(*this);
  return Status::success();
}

void GtkBackend::Impl::check_spelling_soon() {
  if (std::exchange(spelling_asked, true)) return;
  spelling_bound.cancel();
  spelling_load = after(0, [this] { check_spelling(context, config->spelling_languages); }, G_PRIORITY_LOW);
}

bool GtkBackend::Impl::upgraded_by_engine(std::string_view uri) const {
  if (!https_only_kept) return false;
  std::optional<Url> url = parse_url(uri);
  if (!url || url->scheme != "http" || url->port || !url->host) return false;
  const auto& hosts = config->https_only_hosts;
  return std::find(hosts.begin(), hosts.end(), *url->host) != hosts.end();
}

Window* GtkBackend::Impl::find_window(std::string_view label) {
  for (auto& w : windows)
    if (w->label() == label) return w.get();
  return nullptr;
}

WebView* GtkBackend::Impl::find_view(std::string_view label) { return find_view_impl(label); }

GtkWebViewImpl* GtkBackend::Impl::find_view_impl(std::string_view label) {
  for (auto& w : windows) {
    if (GtkWebViewImpl* v = w->find_view(label)) return v;
  }
  return nullptr;
}

GtkWebViewImpl* GtkBackend::Impl::view_for(WebKitWebView* native) {
  for (auto& w : windows)
    if (GtkWebViewImpl* v = w->view_for(native)) return v;
  return nullptr;
}

void GtkBackend::Impl::present() {
  for (auto& w : windows) w->present();
}

void GtkBackend::Impl::on_activate() {
  // A second launch reached us, while the window was coming up before the engine, or
  // after the start: the window comes forward.
  if (started || !context) {
    present();
    return;
  }
  started = true;
  for (auto& w : windows) w->add_main_view();
  Status s = ready();
  if (!s) {
    start_error = s.error();
    quit_requested = true;
    exit_status = 101;
    return;
  }
  for (auto& w : windows) w->give_keyboard();
}

void GtkBackend::Impl::add_notification_action() {
  // The application holds the action until the end of the run takes it off; its handler
  // goes with it.
  Ref<GSimpleAction> action = adopt(g_simple_action_new(notification_action, G_VARIANT_TYPE_STRING));
  connect(action.get(), "activate", +[](GSimpleAction*, GVariant* parameter, gpointer p) {
    static_cast<Impl*>(p)->notification_activated(g_variant_get_string(parameter, nullptr));
  }, this);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

void GtkBackend::Impl::notification_activated(const std::string& id) {
  present();
  auto it = std::find_if(notification_actions.begin(), notification_actions.end(),
                         [&](const auto& entry) { return entry.first == id; });
  if (it == notification_actions.end()) return;
  // The desktop takes a clicked notification away; its action goes too. It may show
  // another notification, so it runs after the list is settled.
  std::function<void()> action = std::move(it->second);
  notification_actions.erase(it);
  if (action) action();
}

void GtkBackend::Impl::cookies_back() {
  cookies_restored = true;
  std::vector<GtkWebViewImpl*> waiting;
  waiting.swap(waiting_for_cookies);
  for (GtkWebViewImpl* view : waiting) view->load_deferred();
}

void GtkBackend::Impl::end(EndRequest request, int status) {
  if (quit_requested) return;
  if (!asks_pages_first(request)) return request_exit(status);
  // A question under way stands for this request too: the user answers once.
  if (asking) return;
  asking = true;
  // By label, in the order the views were made: a view may go while its page is asked.
  auto labels = std::make_shared<std::vector<std::string>>();
  for (auto& w : windows) {
    std::vector<WebView*> views;
    w->collect_views(views);
    for (WebView* view : views)
      if (static_cast<GtkWebViewImpl*>(view)->asks_before_leaving()) labels->push_back(view->label());
  }
  ask_pages(labels, 0, request, status);
}

void GtkBackend::Impl::ask_pages(std::shared_ptr<std::vector<std::string>> labels, std::size_t next,
                                 EndRequest request, int status) {
  for (; next < labels->size(); ++next) {
    auto* view = static_cast<GtkWebViewImpl*>(find_view((*labels)[next]));
    if (!view) continue;
    view->ask_to_leave([this, labels, next, request, status](bool leave) {
      if (quit_requested || !asking) return;
      if (!leave) return page_stayed(request, (*labels)[next]);
      ask_pages(labels, next + 1, request, status);
    });
    return;
  }
  asking = false;
  pages_agreed(request, status);
}

void GtkBackend::Impl::pages_agreed(EndRequest request, int status) {
  if (request != EndRequest::session_end) return request_exit(status);
  // The session may end now. It ends the application itself when it does; what the
  // pages hold is saved already, in case it ends it without a word.
  if (session_cookies) session_cookies->save_now([] {});
  clear_session_inhibit();
}

void GtkBackend::Impl::page_stayed(EndRequest request, const std::string& label) {
  asking = false;
  if (request != EndRequest::session_end) return;
  // The user keeps the page: the session's end stays held up, and the desktop says why.
  auto* view = static_cast<GtkWebViewImpl*>(find_view(label));
  if (view && view->leave_prompt())
    set_session_inhibit(view->leave_prompt()->page_name + ": " + view->leave_prompt()->detail);
}

void GtkBackend::Impl::request_exit(int status) {
  if (quit_requested) return;
  quit_requested = true;
  exit_status = status;
  // Gone from the screen at once; the last write of the session cookies follows on the
  // main loop, and the loop ends when it is done, or when it has taken too long.
  for (auto& w : windows)
    if (GtkWidget* widget = w->widget()) gtk_widget_hide(widget);
  if (!session_cookies) {
    saved_at_end = true;
  } else {
    session_cookies->save_now([this] { saved_at_end = true; });
    if (!saved_at_end)
      save_bound_timer = after(save_bound_ms, [this] {
        g_warning("the session cookies were not saved in time");
        saved_at_end = true;
      });
  }
  g_main_context_wakeup(nullptr);
}

// ---- GtkBackend

GtkBackend::GtkBackend(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}
GtkBackend::~GtkBackend() = default;

Result<int> GtkBackend::run(App& app, const AppConfig& config, std::function<Status()> ready) {
  Impl& d = *impl_;
  d.app = &app;
  d.config = &config;
  d.ready = std::move(ready);
  if (!gtk_init_check(nullptr, nullptr)) return make_error(ErrorKind::failed, "cannot open the display");
  // The windows' class is the application id, whatever the program file is called, so that
  // desktops match a running window to the desktop entry named after the same id. Only the
  // class: the program name stays the process's own.
  if (!config.identity.identifier.empty()) gdk_set_program_class(config.identity.identifier.c_str());

  GError* error = nullptr;
  // The desktop session's end is held up while the pages are asked, where a session manager
  // is there to ask (GTK would warn at every start where there is none).
  const bool session_managed = bus_name_has_owner(session_manager);
#ifdef WEFT_TEST_HOOKS
  const bool single_instance = d.options.single_instance;
#else
  constexpr bool single_instance = true;
#endif
  if (single_instance) {
    d.application = gtk_application_new(config.identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    if (session_managed) g_object_set(d.application, "register-session", TRUE, nullptr);
    if (!g_application_register(G_APPLICATION(d.application), nullptr, &error)) {
      std::string message = error ? error->message : "cannot register the application";
      g_clear_error(&error);
      return make_error(ErrorKind::failed, message);
    }
    if (g_application_get_is_remote(G_APPLICATION(d.application))) {
      // Another instance runs: it brings its window forward; this launch ends, once the
      // request has left for the bus.
      g_application_activate(G_APPLICATION(d.application));
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(d.application)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return 0;
    }
  } else {
    // Without single-instance registration one process may run the application several
    // times (the engine tests do): they share one application object. It still carries the
    // id, which the desktop's notifications name the sender by.
    static GtkApplication* shared = nullptr;
    if (!shared) {
      const std::string& id = config.identity.identifier;
      shared = gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr, G_APPLICATION_NON_UNIQUE);
      if (session_managed) g_object_set(shared, "register-session", TRUE, nullptr);
      if (!g_application_register(G_APPLICATION(shared), nullptr, &error)) {
        std::string message = error ? error->message : "cannot register the application";
        g_clear_error(&error);
        return make_error(ErrorKind::failed, message);
      }
    }
    d.application = GTK_APPLICATION(g_object_ref(shared));
  }
  d.activate_handler = on<void(GApplication*)>(d.application, "activate", [&d](GApplication*) { d.on_activate(); });
  d.registered_primary = true;
  g_application_hold(G_APPLICATION(d.application));
  d.add_notification_action();
  d.watch_session_end();
  // Told to end by the system or from a terminal: the application ends as after its own
  // Quit, with the sessions saved and status 0, without asking anyone.
  for (int signal : {SIGTERM, SIGINT}) {
    GSource* source = g_unix_signal_source_new(signal);
    g_source_set_callback(source, +[](gpointer p) -> gboolean {
      static_cast<Impl*>(p)->end(EndRequest::terminate, 0);
      return G_SOURCE_CONTINUE;
    }, &d, nullptr);
    g_source_attach(source, nullptr);
    d.signal_sources.emplace_back(source);
  }

  if (Status s = d.make_folders(); !s) return s.error();
  d.show_windows();
#ifdef WEFT_TEST_HOOKS
  if (before_engine) before_engine();
#endif
  if (Status s = d.create_context(); !s) {
    // The windows are on screen already: they go with the rest.
    d.teardown();
    return s.error();
  }
  g_application_activate(G_APPLICATION(d.application));
  if (d.start_error) {
    Error e = *d.start_error;
    d.teardown();
    return e;
  }

#ifdef WEFT_TEST_HOOKS
  if (drive) {
    drive(app);
    d.request_exit(d.exit_status.value_or(0));
  }
#endif
  // The main loop runs until the application has ended and its last state is written.
  while (!d.ended()) g_main_context_iteration(nullptr, TRUE);
  int status = d.exit_status.value_or(0);
  d.teardown();
  // Let the engine's last messages to its helper processes go out.
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  return status;
}

void GtkBackend::exit(int status) { impl_->end(EndRequest::exit, status); }
void GtkBackend::quit(int status) { impl_->end(EndRequest::quit, status); }
bool GtkBackend::pages_sandboxed() const { return impl_->sandboxed; }

Window* GtkBackend::window(std::string_view label) { return impl_->find_window(label); }
WebView* GtkBackend::webview(std::string_view label) { return impl_->find_view(label); }

std::vector<Window*> GtkBackend::windows() {
  std::vector<Window*> out;
  for (auto& w : impl_->windows) out.push_back(w.get());
  return out;
}

std::vector<WebView*> GtkBackend::webviews() {
  std::vector<WebView*> out;
  for (auto& w : impl_->windows) w->collect_views(out);
  return out;
}

void GtkBackend::post(std::function<void()> task, unsigned delay_ms) {
  Impl& d = *impl_;
  // Held until its holder is stored, so that the task's end, on the main thread, finds it.
  std::lock_guard lock(d.posted_mutex);
  const std::uint64_t id = d.next_posted++;
  auto* run = new std::function<gboolean()>([&d, id, task = std::move(task)] {
    task();
    d.forget_posted(id);
    return G_SOURCE_REMOVE;
  });
  // To the millisecond, as asked: `after` would round a delay of whole seconds to GLib's
  // coarser clock.
  GSource* source = delay_ms == 0 ? g_idle_source_new() : g_timeout_source_new(delay_ms);
  d.posted.emplace(id, detail::attach(source, run, G_PRIORITY_DEFAULT));
}

Status GtkBackend::open_uri(const std::string& uri) {
  // GIO hands the address to the default handler as one argument: no shell is involved.
  // An address that could read as an option is refused outright.
  if (uri.empty() || uri.front() == '-') return make_error(ErrorKind::invalid_argument, "not an address");
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          g_warning("cannot open the address in the default browser: %s", error->message);
          g_error_free(error);
        }
      },
      nullptr);
  return Status::success();
}

void GtkBackend::read_clipboard_text(std::size_t max_bytes, std::function<void(std::string)> done) {
  Impl& d = *impl_;
  if (!d.clipboard) d.clipboard = std::make_shared<ClipboardReader>();
  d.clipboard->read(max_bytes, std::move(done));
}

void GtkBackend::on_network_change(std::function<void(bool available)> hook) {
  Impl& d = *impl_;
  d.network_hooks.push_back(std::move(hook));
  if (d.network_handler.connected()) return;
  d.network_handler = on<void(GNetworkMonitor*, gboolean)>(g_network_monitor_get_default(), "network-changed",
                                                           [&d](GNetworkMonitor*, gboolean available) {
                                                             auto& hooks = d.network_hooks;
                                                             for (std::size_t i = 0; i < hooks.size(); ++i) hooks[i](available);
                                                           });
}

Status GtkBackend::show_notification(Notification notification) {
  Impl& d = *impl_;
  if (!d.application || d.quit_requested) return make_error(ErrorKind::failed, "the application is not running");
  Ref<GNotification> held = adopt(g_notification_new(notification.title.c_str()));
  GNotification* shown = held.get();
  if (!notification.body.empty()) {
    // The text is plain, whoever wrote it: where the server reads markup, what looks like
    // markup in it is escaped (the title is plain text to every server).
    if (!d.notification_markup) d.notification_markup = server_reads_markup(g_application_get_dbus_connection(G_APPLICATION(d.application)));
    if (*d.notification_markup) {
      g_autofree char* escaped = g_markup_escape_text(notification.body.c_str(), -1);
      g_notification_set_body(shown, escaped);
    } else {
      g_notification_set_body(shown, notification.body.c_str());
    }
  }
  g_notification_set_default_action_and_target(shown, (std::string("app.") + notification_action).c_str(), "s",
                                               notification.id.c_str());
  std::erase_if(d.notification_actions, [&](const auto& entry) { return entry.first == notification.id; });
  if (d.notification_actions.size() >= max_notification_actions) d.notification_actions.pop_front();
  d.notification_actions.emplace_back(notification.id, std::move(notification.on_activate));
  // GIO hands it to the desktop's notification service on the session bus, or to the
  // portal inside a sandbox; where there is neither it is dropped with a warning.
  g_application_send_notification(G_APPLICATION(d.application), notification.id.c_str(), shown);
  return Status::success();
}

#ifdef WEFT_TEST_HOOKS
bool GtkBackend::exiting() const { return impl_->quit_requested; }

GtkWidget* GtkBackend::native_window(std::string_view label) {
  for (auto& w : impl_->windows)
    if (w->label() == label) return w->widget();
  return nullptr;
}

WebKitWebView* GtkBackend::native_view(std::string_view label) {
  for (auto& w : impl_->windows)
    if (auto* v = w->find_view(label)) return v->native();
  return nullptr;
}

GtkWidget* GtkBackend::native_notice(std::string_view view_label, std::string_view id) {
  for (auto& w : impl_->windows)
    if (auto* v = w->find_view(view_label)) return v->notice_bar(id);
  return nullptr;
}

GtkWidget* GtkBackend::native_find_bar(std::string_view view_label) {
  for (auto& w : impl_->windows)
    if (auto* v = w->find_view(view_label)) return v->find_bar_widget();
  return nullptr;
}

WebKitWebContext* GtkBackend::web_context() { return impl_->context; }

GtkWidget* GtkBackend::native_beacon(std::string_view window_label) {
  for (auto& w : impl_->windows)
    if (w->label() == window_label && w->beacon_light() && w->beacon_light()->shown()) return w->beacon_light()->widget();
  return nullptr;
}

bool GtkBackend::beacon_breathing(std::string_view window_label) {
  for (auto& w : impl_->windows)
    if (w->label() == window_label && w->beacon_light()) return w->beacon_light()->breathing();
  return false;
}

bool GtkBackend::band_picture_held(std::string_view window_label) {
  for (auto& w : impl_->windows)
    if (w->label() == window_label && w->band_picture()) return w->band_picture()->holding();
  return false;
}

unsigned GtkBackend::band_picture_frames(std::string_view window_label) {
  for (auto& w : impl_->windows)
    if (w->label() == window_label && w->band_picture()) return w->band_picture()->frames_drawn();
  return 0;
}

unsigned GtkBackend::band_picture_frames_before_engine(std::string_view window_label) {
  for (auto& w : impl_->windows)
    if (w->label() == window_label && w->band_picture()) return w->band_frames_before_engine;
  return 0;
}

bool GtkBackend::view_picture_held(std::string_view view_label) {
  GtkWebViewImpl* view = impl_->find_view_impl(view_label);
  return view && view->picture() && view->picture()->held();
}

unsigned GtkBackend::view_picture_frames(std::string_view view_label) {
  GtkWebViewImpl* view = impl_->find_view_impl(view_label);
  return view && view->picture() ? view->picture()->frames_drawn() : 0;
}
#endif

const std::string& GtkBackend::Impl::print_folder() const {
#ifdef WEFT_TEST_HOOKS
  return options.print_to_folder;
#else
  static const std::string none;
  return none;
#endif
}

}  // namespace weft::gtk
