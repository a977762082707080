#include "velmora/navigation.h"

#include <array>
#include <optional>

#include "velmora/commands.h"
#include "velmora/scripts.h"

namespace velmora {
namespace {

constexpr std::string_view action_scheme = "velmora-action";
constexpr std::string_view product_edit_marker = "product-edit";

std::string_view own_host(std::string_view label, const PortalHosts& hosts) {
  if (label == "delivery_view") return hosts.delivery;
  if (label == "admin_view") return hosts.admin;
  if (label == "pay_view") return hosts.pay;
  return {};
}

// The value of the first pair named "url" in a form-encoded query, or the empty text.
std::string action_parameter(const weft::Url& link) {
  if (!link.query) return {};
  for (auto& [name, value] : weft::parse_form_urlencoded(*link.query))
    if (name == "url") return std::move(value);
  return {};
}

NavigationVerdict decide_action(const weft::Url& link) {
  struct Action {
    std::string_view name;
    NavigationStep step;
  };
  static constexpr std::array<Action, 3> actions = {{
      {"open-url", NavigationStep::open_url},
      {"product-edit", NavigationStep::open_admin_product_edit},
      {"switch-portal", NavigationStep::switch_portal},
  }};
  const std::string_view name = link.host ? std::string_view(*link.host) : std::string_view();
  for (const Action& action : actions) {
    if (action.name != name) continue;
    std::string parameter = action_parameter(link);
    if (parameter.empty()) break;
    return {action.step, std::move(parameter)};
  }
  return {NavigationStep::deny, {}};
}

// Decodes one UTF-8 code point at `text[i]`; nullopt for a byte that starts no valid one.
std::optional<char32_t> code_point_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > text.size()) return std::nullopt;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  return value;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty()) {
    auto c = code_point_at(text, 0, length);
    if (!c || !is_white_space(*c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Step back to the lead byte of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto c = code_point_at(text, start, length);
    if (!c || start + length != text.size() || !is_white_space(*c)) break;
    text.remove_suffix(length);
  }
  return text;
}

// What the main frame may not load but a frame inside the page may: http(s) addresses,
// which the engine asks about again for the main frame, and documents that make no
// request of any host (a blank page, a srcdoc frame, blob: and data: addresses).
bool loads_in_a_frame(const weft::Url& target) {
  const std::string& s = target.scheme;
  return s == "https" || s == "http" || s == "about" || s == "blob" || s == "data";
}

const PortalHostNames& host_names(weft::App& app) {
  if (const PortalHostNames* names = app.state<PortalHostNames>()) return *names;
  static const PortalHostNames none;
  return none;
}

}  // namespace

NavigationVerdict decide_navigation(std::string_view label, const weft::Url& target, const PortalHosts& hosts) {
  if (target.scheme == action_scheme) return decide_action(target);
  const std::string_view host = target.host ? std::string_view(*target.host) : std::string_view();
  const std::string_view own = own_host(label, hosts);
  // A portal that is not configured has no host, and an address without one is nobody's.
  if (!own.empty() && target.host && host == own) return {NavigationStep::allow, {}};
  if (!host.empty()) {
    if (host == hosts.delivery) return {NavigationStep::switch_portal, "delivery"};
    if (host == hosts.pay) return {NavigationStep::switch_portal, "pay"};
    if (host == hosts.admin) {
      std::string address = target.href();
      if (address.find(product_edit_marker) != std::string::npos)
        return {NavigationStep::open_admin_product_edit, std::move(address)};
      return {NavigationStep::switch_portal, "admin"};
    }
  }
  return {NavigationStep::open_url, target.href()};
}

PortalHostNames portal_host_names(const PortalTable& table) {
  const auto host_of = [&](std::string_view key) {
    for (const Portal& portal : table) {
      if (portal.key != key) continue;
      auto origin = weft::parse_url(portal.origin);
      return origin && origin->host ? *origin->host : std::string();
    }
    return std::string();
  };
  return {host_of("delivery"), host_of("admin"), host_of("pay")};
}

weft::NavigationDecision handle_portal_navigation(weft::App& app, std::string_view label,
                                                  const weft::NavigationRequest& request) {
  using weft::NavigationDecision;
  using weft::NavigationTarget;
  std::optional<weft::Url> target = weft::parse_url(request.url);
  if (!target) return NavigationDecision::deny;
  // A frame inside a portal page (a courier widget, a payment form, an editor's blank or
  // srcdoc frame) is the page's business: it loads in place.
  if (request.target == NavigationTarget::subframe && target->scheme != action_scheme) return NavigationDecision::allow;
  NavigationVerdict verdict = decide_navigation(label, *target, host_names(app).view());
  if (verdict.step == NavigationStep::allow) return NavigationDecision::allow;
  if (request.target == NavigationTarget::any_frame && loads_in_a_frame(*target)) return NavigationDecision::allow;
  switch (verdict.step) {
    case NavigationStep::switch_portal: switch_portal(app, verdict.argument); break;
    case NavigationStep::open_admin_product_edit: open_admin_product_edit(app, verdict.argument); break;
    case NavigationStep::open_url: open_url(app, verdict.argument); break;
    case NavigationStep::allow:
    case NavigationStep::deny: break;
  }
  return NavigationDecision::deny;
}

void open_url(weft::App& app, const std::string& text) {
  const std::string_view trimmed = trim_white_space(text);
  // Never an option to the opener.
  if (trimmed.empty() || trimmed.front() == '-') return;
  // The text may come from a remote page; the desktop's default opener would open a local
  // file or start a local program for other schemes, so only web, mail and telephone
  // addresses go, and they go as the parser writes them.
  std::optional<weft::Url> address = weft::parse_url(trimmed);
  if (!address) return;
  const std::string& scheme = address->scheme;
  if (scheme != "https" && scheme != "http" && scheme != "mailto" && scheme != "tel") return;
  (void)app.open_uri(address->href());
}

void open_admin_product_edit(weft::App& app, const std::string& target) {
  switch_portal(app, "admin");
  if (weft::WebView* view = app.webview("admin_view")) (void)view->evaluate(product_edit_script(target));
}

}  // namespace velmora
