#include "session_cookies.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>

#include "gtk_internal.h"
#include "weft/cookie_file.h"

namespace weft::gtk {
namespace {

constexpr unsigned save_delay_ms = 300;
constexpr unsigned engine_bound_ms = 5000;

SavedCookie saved(SoupCookie* c) {
  return SavedCookie{soup_cookie_get_name(c),
                     soup_cookie_get_value(c),
                     soup_cookie_get_domain(c),
                     soup_cookie_get_path(c),
                     bool(soup_cookie_get_secure(c)),
                     bool(soup_cookie_get_http_only(c)),
                     SameSite(std::clamp(int(soup_cookie_get_same_site_policy(c)), 0, 2))};
}

SoupCookie* to_soup(const SavedCookie& saved) {
  SoupCookie* c = soup_cookie_new(saved.name.c_str(), saved.value.c_str(), saved.domain.c_str(), saved.path.c_str(), -1);
  soup_cookie_set_secure(c, saved.secure);
  soup_cookie_set_http_only(c, saved.http_only);
  soup_cookie_set_same_site_policy(c, SoupSameSitePolicy(int(saved.same_site)));
  return c;
}

// Reads the saved file, or nothing: a file that is missing, unreadable or larger than any
// file the application writes gives no cookies.
std::string read_saved(const std::string& path) {
  GStatBuf info;
  if (g_stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || std::size_t(info.st_size) > max_cookie_file_bytes)
    return {};
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
  std::string result(text, length);
  g_free(text);
  return result;
}

}  // namespace

struct SessionCookies::State : std::enable_shared_from_this<State> {
  ~State() { g_object_unref(manager); }

  WebKitCookieManager* manager = nullptr;
  bool closed = false;      // the owner is gone: finish what is under way, start nothing
  std::string path;
  std::string domain;       // the one whose cookies are kept
  gulong changed_handler = 0;
  guint save_timer = 0;
  bool saving = false;     // a read of the cookies is under way
  bool save_again = false; // they changed while it was
  unsigned saves_done = 0;

  void schedule() {
    if (save_timer) return;
    save_timer = g_timeout_add(save_delay_ms, +[](gpointer p) -> gboolean {
      auto* self = static_cast<State*>(p);
      self->save_timer = 0;
      self->save();
      return G_SOURCE_REMOVE;
    }, this);
  }

  // Reads every cookie from the engine and writes the session ones.
  void save() {
    if (saving) {
      save_again = true;
      return;
    }
    saving = true;
    // The read may answer after this object is gone: it holds its own reference.
    auto* keep = new std::shared_ptr<State>(shared_from_this());
    webkit_cookie_manager_get_all_cookies(manager, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
      std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(p));
      State& self = **keep;
      GError* error = nullptr;
      GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
      if (error) {
        g_warning("session cookies cannot be read: %s", error->message);
        g_error_free(error);
      } else {
        self.write(cookies);
      }
      g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
      self.saving = false;
      ++self.saves_done;
      if (self.save_again && !self.closed) {
        self.save_again = false;
        self.save();
      }
    }, keep);
  }

  void write(GList* cookies) {
    std::vector<SavedCookie> session;
    for (GList* l = cookies; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      // Another site's cookie (a frame's) is the run's only.
      if (!soup_cookie_get_expires(c) && cookie_in_domain(soup_cookie_get_domain(c), domain)) session.push_back(saved(c));
    }
    std::string text = write_cookie_file(session);
    GError* error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &error)) {
      g_warning("session cookies cannot be saved: %s", error->message);
      g_error_free(error);
    }
  }
};

SessionCookies::SessionCookies(WebKitCookieManager* manager, std::string path, std::string domain)
    : state_(std::make_shared<State>()) {
  state_->manager = WEBKIT_COOKIE_MANAGER(g_object_ref(manager));
  state_->path = std::move(path);
  state_->domain = std::move(domain);
  state_->changed_handler = connect(manager, "changed", +[](WebKitCookieManager*, gpointer p) {
    static_cast<State*>(p)->schedule();
  }, state_.get());
}

SessionCookies::~SessionCookies() {
  state_->closed = true;
  if (state_->save_timer) g_source_remove(state_->save_timer);
  g_signal_handler_disconnect(state_->manager, state_->changed_handler);
}

void SessionCookies::restore() {
  // A damaged file costs the saved sessions and nothing more: it is left as it is and
  // replaced at the next change.
  std::vector<SavedCookie> cookies = read_cookie_file(read_saved(state_->path));
  auto pending = std::make_shared<int>(0);
  for (const SavedCookie& saved : cookies) {
    SoupCookie* c = to_soup(saved);
    ++*pending;
    auto* count = new std::shared_ptr<int>(pending);
    webkit_cookie_manager_add_cookie(state_->manager, c, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
      std::unique_ptr<std::shared_ptr<int>> count(static_cast<std::shared_ptr<int>*>(p));
      webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
      --**count;
    }, count);
    soup_cookie_free(c);
  }
  iterate_until([&] { return *pending == 0; }, engine_bound_ms);
}

void SessionCookies::flush() {
  if (state_->save_timer) {
    g_source_remove(state_->save_timer);
    state_->save_timer = 0;
  }
  unsigned target = state_->saves_done + 1 + (state_->saving ? 1 : 0);
  state_->save();
  iterate_until([&] { return state_->saves_done >= target; }, engine_bound_ms);
}

void SessionCookies::forget_other_sites() {
  if (state_->domain.empty()) return;
  struct Pass {
    std::shared_ptr<State> state;
    int pending = 1;  // the read, then each deletion
  };
  auto pass = std::make_shared<Pass>(Pass{state_});
  auto* keep = new std::shared_ptr<Pass>(pass);
  webkit_cookie_manager_get_all_cookies(state_->manager, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
    std::unique_ptr<std::shared_ptr<Pass>> keep(static_cast<std::shared_ptr<Pass>*>(p));
    Pass& pass = **keep;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    for (GList* l = cookies; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      if (cookie_in_domain(soup_cookie_get_domain(c), pass.state->domain)) continue;
      ++pass.pending;
      webkit_cookie_manager_delete_cookie(pass.state->manager, c, nullptr,
                                          +[](GObject* source, GAsyncResult* result, gpointer p) {
                                            std::unique_ptr<std::shared_ptr<Pass>> keep(static_cast<std::shared_ptr<Pass>*>(p));
                                            webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                                            --(*keep)->pending;
                                          },
                                          new std::shared_ptr<Pass>(*keep));
    }
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    --pass.pending;
  }, keep);
  iterate_until([&] { return pass->pending == 0; }, engine_bound_ms);
}

}  // namespace weft::gtk
