#include "weft/url_pattern.h"

#include <algorithm>
#include <cctype>

namespace weft {
namespace {

using Component = UrlPattern::Component;

// Literal runs between wildcards: the first is anchored at the start, the last at the end,
// and those in between are taken at their leftmost place, which is enough for '*' alone.
bool match_parts(const Component& parts, std::string_view text) {
  std::size_t pos = 0;
  bool after_wildcard = false;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].wildcard) {
      after_wildcard = true;
      continue;
    }
    std::string_view lit = parts[k].literal;
    if (!after_wildcard) {
      if (text.substr(pos, lit.size()) != lit) return false;
      pos += lit.size();
    } else if (k + 1 == parts.size()) {
      if (text.size() < pos + lit.size() || text.substr(text.size() - lit.size()) != lit) return false;
      pos = text.size();
    } else {
      std::size_t found = text.find(lit, pos);
      if (found == std::string_view::npos) return false;
      pos = found + lit.size();
    }
    after_wildcard = false;
  }
  return after_wildcard || pos == text.size();
}

void add_literal(Component& parts, char c) {
  if (parts.empty() || parts.back().wildcard) parts.push_back({false, {}});
  parts.back().literal += c;
}

void add_wildcard(Component& parts) {
  if (parts.empty() || !parts.back().wildcard) parts.push_back({true, {}});
}

// Reads one component of a pattern string. Syntax of the standard that the access rules
// do not use is refused rather than taken literally, so that no pattern silently means
// something other than what its author wrote.
std::optional<Component> parse_component(std::string_view text) {
  Component parts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      add_literal(parts, text[i]);
    } else if (c == '*') {
      add_wildcard(parts);
    } else if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+' || c == '?') {
      return std::nullopt;
    } else if (c == ':' && i + 1 < text.size() &&
               (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_' || text[i + 1] == '$')) {
      return std::nullopt;  // a named group
    } else {
      add_literal(parts, c);
    }
  }
  return parts;
}

Component wildcard() { return {{true, {}}}; }

// Where the first of `stops` stands in `text` outside an escape, or the text's end.
std::size_t find_unescaped(std::string_view text, std::string_view stops, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (stops.find(text[i]) != std::string_view::npos) return i;
  }
  return text.size();
}

std::size_t rfind_unescaped(std::string_view text, char stop) {
  std::size_t found = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == stop) found = i;
  }
  return found;
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Host text as the URL parser would give it, so that "*.Example.COM" and an IDN parent
// domain match the serialized hosts of parsed URLs.
bool canonicalize_host_literals(Component& host) {
  for (UrlPattern::Part& part : host) {
    if (part.wildcard) continue;
    auto url = parse_url("https://" + part.literal + "/");
    if (!url || !url->host || url->port || !url->username.empty() || url->path != "/") return false;
    part.literal = *url->host;
  }
  return true;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  Component parts;
  for (char c : pattern) {
    if (c == '*')
      add_wildcard(parts);
    else
      add_literal(parts, c);
  }
  return match_parts(parts, text);
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  std::size_t scheme_end = pattern.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  UrlPattern p;
  auto protocol = parse_component(pattern.substr(0, scheme_end));
  if (!protocol) return std::nullopt;
  for (Part& part : *protocol) part.literal = ascii_lower(part.literal);
  p.protocol_ = *protocol;

  std::string_view rest = pattern.substr(scheme_end + 3);
  std::size_t authority_end = find_unescaped(rest, "/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest.remove_prefix(authority_end);

  p.username_ = wildcard();
  p.password_ = wildcard();
  std::size_t at = rfind_unescaped(authority, '@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    std::size_t colon = find_unescaped(userinfo, ":");
    auto user = parse_component(userinfo.substr(0, colon));
    auto pass = parse_component(colon < userinfo.size() ? userinfo.substr(colon + 1) : std::string_view());
    if (!user || !pass) return std::nullopt;
    p.username_ = *user;
    p.password_ = *pass;
    authority.remove_prefix(at + 1);
  }
  std::size_t colon = find_unescaped(authority, ":");
  auto host = parse_component(authority.substr(0, colon));
  if (!host || host->empty() || !canonicalize_host_literals(*host)) return std::nullopt;
  p.hostname_ = *host;
  if (colon < authority.size()) {
    std::string_view port = authority.substr(colon + 1);
    auto parsed = parse_component(port);
    if (!parsed) return std::nullopt;
    bool digits = !port.empty() && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digits && p.protocol_.size() == 1 && !p.protocol_[0].wildcard) {
      auto fallback = default_port(p.protocol_[0].literal);
      if (port.size() > 5 || std::stoul(std::string(port)) > 65535) return std::nullopt;
      if (fallback && std::stoul(std::string(port)) == *fallback) parsed = Component{};
    }
    p.port_ = *parsed;
  }

  std::size_t search_at = find_unescaped(rest, "?#");
  bool has_path = search_at > 0;
  if (has_path) {
    auto path = parse_component(rest.substr(0, search_at));
    if (!path) return std::nullopt;
    p.pathname_ = *path;
  }
  rest.remove_prefix(search_at);
  bool has_search = !rest.empty() && rest.front() == '?';
  if (has_search) {
    std::size_t hash_at = find_unescaped(rest, "#", 1);
    auto search = parse_component(rest.substr(1, hash_at - 1));
    if (!search) return std::nullopt;
    p.search_ = *search;
    rest.remove_prefix(hash_at);
  }
  bool has_hash = !rest.empty() && rest.front() == '#';
  if (has_hash) {
    auto hash = parse_component(rest.substr(1));
    if (!hash) return std::nullopt;
    p.hash_ = *hash;
  }
  // What the pattern string leaves out after its last component matches anything; a path
  // or search skipped on the way to a later component must be empty ("/" for the path).
  if (!has_path) p.pathname_ = (has_search || has_hash) ? Component{{false, "/"}} : wildcard();
  if (!has_search) p.search_ = has_hash ? Component{} : wildcard();
  if (!has_hash) p.hash_ = wildcard();
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  return match_parts(protocol_, url.scheme) && match_parts(username_, url.username) &&
         match_parts(password_, url.password) && match_parts(hostname_, url.hostname()) &&
         match_parts(port_, url.port_string()) && match_parts(pathname_, url.pathname()) &&
         match_parts(search_, url.query.value_or("")) && match_parts(hash_, url.fragment.value_or(""));
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

std::string UrlPattern::spell(const Component& c) {
  std::string out;
  for (const Part& part : c) {
    if (part.wildcard) {
      out += '*';
      continue;
    }
    for (char ch : part.literal) {
      if (std::string_view("*\\(){}+?:").find(ch) != std::string_view::npos) out += '\\';
      out += ch;
    }
  }
  return out;
}

}  // namespace weft
