// URL patterns in the syntax of the URL Pattern standard, as far as the access rules need
// them: each component is literal text and full wildcards "*" (a backslash makes the next
// character literal). Named groups, regular expressions, optional and grouped parts are
// not supported and make a pattern fail to parse.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/url.h"

namespace weft {

// Whether `text` matches `pattern`, where '*' stands for any run of characters (the empty
// run included) and every other character for itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

class UrlPattern {
 public:
  // One component: literal runs and wildcards, in order.
  struct Part {
    bool wildcard = false;
    std::string literal;
    bool operator==(const Part&) const = default;
  };
  using Component = std::vector<Part>;

  // Parses an absolute pattern string such as "https://*.example.com/*". As the standard
  // does for a pattern string, components it leaves out match anything, except the port,
  // which then must be the scheme's default. Literal host text is canonicalized the way
  // the URL parser canonicalizes hosts (lower case, IDNA), and a default port is dropped.
  static std::optional<UrlPattern> parse(std::string_view pattern);

  bool matches(const Url& url) const;
  // Parses `url` first; an address that does not parse matches nothing.
  bool matches(std::string_view url) const;

  // The components in the standard's spelling, "*" for a full wildcard.
  std::string protocol() const { return spell(protocol_); }
  std::string username() const { return spell(username_); }
  std::string password() const { return spell(password_); }
  std::string hostname() const { return spell(hostname_); }
  std::string port() const { return spell(port_); }
  std::string pathname() const { return spell(pathname_); }
  std::string search() const { return spell(search_); }
  std::string hash() const { return spell(hash_); }

 private:
  static std::string spell(const Component& c);
  Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

}  // namespace weft
