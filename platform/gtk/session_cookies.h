// Keeps the engine's session cookies across restarts.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace weft::gtk {

// The engine keeps cookies without an expiry date in memory only. A desktop application
// is closed and opened again in the middle of a working day, and a site that keeps its
// login in such a cookie would sign the user out every time; so they are written to a
// file of their own in the data folder (readable by the user only) whenever they change,
// and put back before the next start loads a page.
//
// Nothing is written until the saved cookies are back in the engine, and saved cookies
// that the engine was not seen taking are written again with the engine's own: a restore
// that fails never costs the sessions it was restoring.
class SessionCookies {
 public:
  // Only cookies of `domain` and its subdomains are saved and restored (all when it is
  // empty); other sites' cookies go from the engine's store at the start and at the end.
  SessionCookies(WebKitCookieManager* manager, std::string path, std::string domain);
  ~SessionCookies();
  SessionCookies(const SessionCookies&) = delete;
  SessionCookies& operator=(const SessionCookies&) = delete;

  // Hands the saved cookies back to the engine, all at once; `restored` runs on the main
  // loop once the engine has taken them, a read has confirmed it and other sites' cookies
  // left on disk are deleted, or after a bound.
  void restore(std::function<void()> restored);
  // Writes the session cookies as the engine holds them now, and deletes other sites'
  // cookies from the engine's store; `written` runs once that is done or has failed. At the
  // end of a run, so that a change of the last moment is kept. Before the restore has
  // finished nothing is written.
  void save_now(std::function<void()> written);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace weft::gtk
