// Keeps the engine's session cookies across restarts.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace weft::gtk {

// The engine keeps cookies without an expiry date in memory only. A desktop application
// is closed and opened again in the middle of a working day, and a site that keeps its
// login in such a cookie would sign the user out every time; so they are written to a
// file of their own in the data folder (readable by the user only) whenever they change,
// and put back before the next start loads a page.
class SessionCookies {
 public:
  // Only cookies of `domain` and its subdomains are saved (all when it is empty).
  SessionCookies(WebKitCookieManager* manager, std::string path, std::string domain);
  ~SessionCookies();
  SessionCookies(const SessionCookies&) = delete;
  SessionCookies& operator=(const SessionCookies&) = delete;

  // Puts the saved cookies back; returns once the engine has taken them (or after a bound).
  void restore();
  // Writes the current session cookies now and waits for it (or a bound): at shutdown.
  void flush();
  // Deletes every cookie the engine keeps that is not of the domain, those it keeps on disk
  // included (a frame's, of another site), and waits for it (or a bound): at start, before
  // any page loads, and at shutdown.
  void forget_other_sites();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace weft::gtk
