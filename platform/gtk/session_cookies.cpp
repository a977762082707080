#include "session_cookies.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

#include "gtk_internal.h"
#include "weft/cookie_file.h"
#include "weft/small_file.h"

namespace weft::gtk {
namespace {

constexpr unsigned save_delay_ms = 300;
// At the end, the jar must have been quiet this long after the last write: a page's last
// change (a logout the moment before Quit) reaches the engine on a path of its own, and
// may come in just after the read.
constexpr unsigned settle_ms = 100;
// How long the portals wait for the saved cookies before they load without them.
constexpr unsigned restore_bound_ms = 5000;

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

// What names a cookie in the jar: a cookie with the same three replaces it.
using CookieKey = std::tuple<std::string, std::string, std::string>;
CookieKey key_of(const SavedCookie& c) { return {c.name, c.domain, c.path}; }

// The registrable domain by the public suffix list, as the engine's own cookie rules
// read it; the host itself for an address or a name without a public suffix.
std::string registrable_domain(std::string_view host) {
  std::string name(host);
  const char* base = soup_tld_get_base_domain(name.c_str(), nullptr);
  return base ? std::string(base) : name;
}

}  // namespace

struct SessionCookies::State : std::enable_shared_from_this<State> {
  // The engine's store, held while answers of its may still come; its "changed" handler,
  // declared after it, goes before it (and at the owner's end already).
  Ref<WebKitCookieManager> store;
  WebKitCookieManager* manager = nullptr;
  bool closed = false;  // the owner is gone: finish what is under way, start nothing
  std::string path;
  std::string domain;   // the one whose cookies outlive a run
  Connection changed_handler;

  // The restore. Until it has finished nothing is written: a file written in the middle of
  // it would hold only what the engine had taken so far.
  bool restored = false;
  bool save_wanted = false;  // the cookies changed before the restore finished
  std::vector<SavedCookie> restoring;
  std::size_t adds_pending = 0;
  Source restore_timer;
  std::function<void()> on_restored;
  // An end that came before the restore had finished: it waits for the engine's answers,
  // as a call of the engine's still under way when the run ends would outlive the store.
  std::vector<std::function<void()>> ended_during_restore;
  // Saved cookies that the engine was not seen taking: written again with its own until
  // a read shows them in the engine.
  std::vector<SavedCookie> unconfirmed;

  Source save_timer;
  bool saving = false;      // a read of the cookies is under way
  bool save_again = false;  // they changed while it was
  std::vector<std::function<void()>> on_written;
  Source settle_timer;

  // A callback's own reference: the engine may answer after the owner is gone.
  std::shared_ptr<State>* keep() { return new std::shared_ptr<State>(shared_from_this()); }

  void restore(std::vector<SavedCookie> cookies) {
    restoring = std::move(cookies);
    adds_pending = restoring.size();
    restore_timer = after(restore_bound_ms, [this] {
      g_warning("the saved session cookies were not confirmed in time; they are kept in the file");
      unconfirmed = restoring;
      finish_restore();
    });
    // The jar is read once all the same: what a run that ended without its shutdown left
    // of other sites' cookies on disk goes before a portal loads.
    if (restoring.empty()) return confirm();
    // Handed over together: the engine takes them one after another without a round trip
    // in between, and one read confirms them all.
    for (const SavedCookie& cookie : restoring) {
      SoupCookie* c = to_soup(cookie);
      webkit_cookie_manager_add_cookie(manager, c, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(p));
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        State& self = **keep;
        // After the bound too: what the engine took late is then no longer written for it.
        if (--self.adds_pending == 0) self.confirm();
      }, keep());
      soup_cookie_free(c);
    }
  }

  // Deletes from the engine each cookie of `cookies` that belongs to another site than the
  // domain (a frame's: the engine keeps those with an expiry on disk for ever); `done` runs
  // once the engine has deleted them.
  void forget_other_sites(GList* cookies, std::function<void()> done) {
    struct Pass {
      std::shared_ptr<State> state;
      std::size_t pending = 1;  // this call, then each deletion
      std::function<void()> done;
      void one_done() {
        if (--pending == 0 && done) std::exchange(done, nullptr)();
      }
    };
    auto pass = std::make_shared<Pass>(Pass{shared_from_this(), 1, std::move(done)});
    for (GList* l = domain.empty() ? nullptr : cookies; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      if (cookie_in_domain(soup_cookie_get_domain(c), domain)) continue;
      ++pass->pending;
      webkit_cookie_manager_delete_cookie(manager, c, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::shared_ptr<Pass>> keep(static_cast<std::shared_ptr<Pass>*>(p));
        webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        (*keep)->one_done();
      }, new std::shared_ptr<Pass>(pass));
    }
    pass->one_done();
  }

  // Reads the jar back, notes which saved cookies it does not hold, and lets other sites'
  // cookies go before the restore counts as done.
  void confirm() {
    webkit_cookie_manager_get_all_cookies(manager, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
      std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(p));
      State& self = **keep;
      GError* error = nullptr;
      GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
      if (self.restored) {
        // Late, after the bound: whatever the engine holds now is its own to keep or drop.
        if (!error) {
          std::set<CookieKey> held;
          for (GList* l = cookies; l; l = l->next) held.insert(key_of(saved(static_cast<SoupCookie*>(l->data))));
          std::erase_if(self.unconfirmed, [&](const SavedCookie& c) { return held.contains(key_of(c)); });
          self.forget_other_sites(cookies, nullptr);
        }
        g_clear_error(&error);
      } else if (error) {
        g_warning("the restored session cookies cannot be read back: %s", error->message);
        g_error_free(error);
        self.unconfirmed = self.restoring;
        self.finish_restore();
      } else {
        std::set<CookieKey> held;
        for (GList* l = cookies; l; l = l->next) held.insert(key_of(saved(static_cast<SoupCookie*>(l->data))));
        for (const SavedCookie& c : self.restoring)
          if (!held.contains(key_of(c))) self.unconfirmed.push_back(c);
        if (!self.unconfirmed.empty())
          g_warning("%zu saved session cookies did not reach the engine; they are kept in the file",
                    self.unconfirmed.size());
        self.forget_other_sites(cookies, [state = *keep] { state->finish_restore(); });
      }
      g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    }, keep());
  }

  void finish_restore() {
    if (restored) return;
    restored = true;
    restore_timer.cancel();
    restoring.clear();
    restoring.shrink_to_fit();
    if (auto done = std::move(on_restored)) done();
    for (auto& written : std::exchange(ended_during_restore, {})) written();
    if (save_wanted && !closed) schedule();
  }

  void schedule() {
    if (!restored) {
      save_wanted = true;
      return;
    }
    // At the end, a change is written at once; its write is followed by another quiet spell.
    if (!on_written.empty()) {
      settle_timer.cancel();
      return save();
    }
    if (save_timer) return;
    save_timer = after(save_delay_ms, [this] {
      // Let go before the read, so that a change during it schedules the next write.
      save_timer.cancel();
      save();
    });
  }

  // Reads every cookie from the engine and writes the session ones.
  void save() {
    if (saving) {
      save_again = true;
      return;
    }
    saving = true;
    webkit_cookie_manager_get_all_cookies(manager, nullptr, +[](GObject* source, GAsyncResult* result, gpointer p) {
      std::unique_ptr<std::shared_ptr<State>> keep(static_cast<std::shared_ptr<State>*>(p));
      State& self = **keep;
      GError* error = nullptr;
      GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
      if (error) {
        // The file keeps what it held.
        g_warning("session cookies cannot be read: %s", error->message);
        g_error_free(error);
      } else {
        self.write(cookies);
      }
      auto next = [state = *keep] {
        State& self = *state;
        self.saving = false;
        if (self.save_again && !self.closed) {
          self.save_again = false;
          return self.save();
        }
        if (!self.on_written.empty() && !self.closed) self.settle();
      };
      // At the end the other sites' cookies go from the engine's store as well, before the
      // jar can count as settled.
      if (!error && !self.on_written.empty() && !self.closed)
        self.forget_other_sites(cookies, std::move(next));
      else
        next();
      g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    }, keep());
  }

  // The end's write holds once the jar has been quiet for a moment after it.
  void settle() {
    settle_timer = after(settle_ms, [this] {
      auto written = std::move(on_written);
      on_written.clear();
      for (auto& done : written) done();
    });
  }

  void write(GList* cookies) {
    std::vector<SavedCookie> session;
    std::set<CookieKey> held;
    for (GList* l = cookies; l; l = l->next) {
      auto* c = static_cast<SoupCookie*>(l->data);
      SavedCookie cookie = saved(c);
      held.insert(key_of(cookie));
      // Another site's cookie (a frame's) is the run's only.
      if (!soup_cookie_get_expires(c) && cookie_in_domain(cookie.domain, domain)) session.push_back(std::move(cookie));
    }
    // A saved cookie the engine holds now is the engine's to keep or to drop.
    std::erase_if(unconfirmed, [&](const SavedCookie& c) { return held.contains(key_of(c)); });
    session.insert(session.end(), unconfirmed.begin(), unconfirmed.end());
    std::string text = write_cookie_file(cap_cookies(std::move(session), registrable_domain));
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
  state_->store = retain(manager);
  state_->manager = manager;
  state_->path = std::move(path);
  state_->domain = std::move(domain);
  State* state = state_.get();
  state_->changed_handler = on<void(WebKitCookieManager*)>(manager, "changed", [state](WebKitCookieManager*) { state->schedule(); });
}

SessionCookies::~SessionCookies() {
  State& s = *state_;
  // The state lives on while the engine's answers still hold it, so what would start new
  // work goes now: the timers and the store's "changed" handler. The answers under way
  // finish on their own (the restore and the last write stay asynchronous) and start
  // nothing once `closed` is set.
  s.closed = true;
  s.save_timer.cancel();
  s.restore_timer.cancel();
  s.settle_timer.cancel();
  s.on_restored = nullptr;
  s.ended_during_restore.clear();
  s.on_written.clear();
  s.changed_handler.disconnect();
}

void SessionCookies::restore(std::function<void()> restored) {
  state_->on_restored = std::move(restored);
  // A damaged file costs the saved sessions and nothing more: it is left as it is and
  // replaced at the next change. A file that is not a plain file of ours is not read.
  SmallFile file = read_small_file(state_->path, max_cookie_file_bytes);
  if (file.state == SmallFile::State::refused)
    g_warning("the saved session cookies are not read: %s %s", state_->path.c_str(), file.problem.c_str());
  std::vector<SavedCookie> cookies = read_cookie_file(file.text);
  // A file of an older run may hold other sites' cookies: they stay out.
  std::erase_if(cookies, [&](const SavedCookie& c) { return !cookie_in_domain(c.domain, state_->domain); });
  state_->restore(cap_cookies(std::move(cookies), registrable_domain));
}

void SessionCookies::save_now(std::function<void()> written) {
  State& s = *state_;
  if (s.closed) return written();
  if (!s.restored) {
    s.ended_during_restore.push_back(std::move(written));
    return;
  }
  s.save_timer.cancel();
  s.on_written.push_back(std::move(written));
  s.settle_timer.cancel();
  s.save();
}

}  // namespace weft::gtk
