#include "session_cookies.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include "gtk_internal.h"
#include "weft/json.h"

namespace weft::gtk {
namespace {

constexpr unsigned save_delay_ms = 300;
constexpr unsigned engine_bound_ms = 5000;

Json to_json(SoupCookie* c) {
  return Json{{"name", soup_cookie_get_name(c)},
              {"value", soup_cookie_get_value(c)},
              {"domain", soup_cookie_get_domain(c)},
              {"path", soup_cookie_get_path(c)},
              {"secure", bool(soup_cookie_get_secure(c))},
              {"http_only", bool(soup_cookie_get_http_only(c))},
              {"same_site", int(soup_cookie_get_same_site_policy(c))}};
}

SoupCookie* from_json(const Json& j) {
  if (!j.is_object()) return nullptr;
  for (const char* key : {"name", "value", "domain", "path"})
    if (!j.contains(key) || !j[key].is_string()) return nullptr;
  std::string domain = j["domain"], path = j["path"];
  if (domain.empty() || path.empty()) return nullptr;
  SoupCookie* c = soup_cookie_new(j["name"].get<std::string>().c_str(), j["value"].get<std::string>().c_str(),
                                  domain.c_str(), path.c_str(), -1);
  soup_cookie_set_secure(c, j.value("secure", false));
  soup_cookie_set_http_only(c, j.value("http_only", false));
  int same_site = j.value("same_site", int(SOUP_SAME_SITE_POLICY_LAX));
  if (same_site >= SOUP_SAME_SITE_POLICY_NONE && same_site <= SOUP_SAME_SITE_POLICY_STRICT)
    soup_cookie_set_same_site_policy(c, SoupSameSitePolicy(same_site));
  return c;
}

}  // namespace

struct SessionCookies::State : std::enable_shared_from_this<State> {
  ~State() { g_object_unref(manager); }

  WebKitCookieManager* manager = nullptr;
  bool closed = false;      // the owner is gone: finish what is under way, start nothing
  std::string path;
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
    Json list = Json::array();
    for (GList* l = cookies; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      if (!soup_cookie_get_expires(c)) list.push_back(to_json(c));
    }
    std::string text = list.dump();
    GError* error = nullptr;
    if (!g_file_set_contents_full(path.c_str(), text.data(), gssize(text.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  &error)) {
      g_warning("session cookies cannot be saved: %s", error->message);
      g_error_free(error);
    }
  }
};

SessionCookies::SessionCookies(WebKitCookieManager* manager, std::string path) : state_(std::make_shared<State>()) {
  state_->manager = WEBKIT_COOKIE_MANAGER(g_object_ref(manager));
  state_->path = std::move(path);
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
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(state_->path.c_str(), &text, &length, nullptr)) return;  // none saved yet
  Json list = Json::parse(std::string(text, length), nullptr, false);
  g_free(text);
  if (!list.is_array()) {
    g_warning("%s is not a list of cookies; it is left as it is and replaced at the next change", state_->path.c_str());
    return;
  }
  auto pending = std::make_shared<int>(0);
  for (const Json& j : list) {
    SoupCookie* c = from_json(j);
    if (!c) continue;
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

}  // namespace weft::gtk
