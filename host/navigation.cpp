#include "velmora/navigation.h"

#include <array>
#include <chrono>
#include <iostream>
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

// What the hook lets through while the engine has not said which frame asks: what a frame
// inside the page may load in place (http(s) addresses, which the engine asks about again
// for the main frame, and documents that make no request of any host: a blank page, a
// srcdoc frame, blob: and data: addresses), and mail and telephone addresses asked for
// without a gesture. A frame cannot load those (its load fails in the frame); the main
// frame's load of one is reported again when the engine fails it, and only then is it
// handed on, so that a frame gets no hand-off without the user.
bool wait_for_the_frame(const weft::Url& target, const weft::NavigationRequest& request) {
  const std::string& s = target.scheme;
  if (s == "https" || s == "http" || s == "about" || s == "blob" || s == "data") return true;
  return (s == "mailto" || s == "tel") && !request.user_gesture;
}

std::int64_t steady_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

NavigationGuard& guard(weft::App& app) {
  if (!app.state<NavigationGuard>()) app.manage(std::make_shared<NavigationGuard>());
  return *app.state<NavigationGuard>();
}

std::string_view refusal_words(Refusal refusal) {
  switch (refusal) {
    case Refusal::another_site: return "a document of another site may not move the portal's page without the user";
    case Refusal::not_the_page: return "only the portal's own page may switch portals, open the editor or send an action link";
    case Refusal::hidden: return "a portal that is not on show acts only with the user's click, and never switches";
    case Refusal::no_gesture: return "a frame hands an address to the desktop only with the user's click";
    case Refusal::too_often: return "at most one address a second goes to the desktop from one portal";
    case Refusal::none: break;
  }
  return "";
}

// Logs the first refusal of each view: a page that tries a thousand times fills no log.
void note_refusal(weft::App& app, std::string_view label, Refusal refusal, std::string_view address) {
  NavigationGuard& book = guard(app);
  if (!book.refusal_logged.insert(std::string(label)).second) return;
  constexpr std::size_t shown = 200;
  std::string line = "Velmora: " + std::string(label) + ": refused " +
                     std::string(address.substr(0, shown)) + (address.size() > shown ? "..." : "") + ": " +
                     std::string(refusal_words(refusal)) + " (further refusals of this view are not logged)";
  if (book.log)
    book.log(line);
  else
    std::cerr << line << std::endl;
}

// Hands `text` to the desktop for the view `label`, at most once a second per view.
void hand_off(weft::App& app, std::string_view label, const std::string& text) {
  NavigationGuard& book = guard(app);
  const std::int64_t now = book.clock ? book.clock() : steady_now_ms();
  auto last = book.last_hand_off_ms.find(label);
  if (last != book.last_hand_off_ms.end() && now - last->second < hand_off_interval_ms) {
    note_refusal(app, label, Refusal::too_often, text);
    return;
  }
  book.last_hand_off_ms[std::string(label)] = now;
  open_url(app, text);
}

// Percent-encodes everything but ASCII letters, digits and `keep`.
std::string percent_encode(std::string_view bytes, std::string_view keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || keep.find(c) != keep.npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// A mail address with its recipients and the five fields a mail is written with, each
// written again from its decoded bytes, so that nothing the page wrote reaches the mail
// program but text. A "+" stays a plus sign: mail addresses are not form data.
std::optional<std::string> safe_mail_address(const weft::Url& address) {
  // The marks of encodeURIComponent, and "@" and "," between recipients.
  constexpr std::string_view kept = "-_.!~*'()@,";
  // The recipients: what addresses are written with, and nothing a mail program might read
  // as the start of fields ("?", "&", "=") however it is encoded.
  const std::string recipients = weft::percent_decode(address.path);
  for (char c : recipients) {
    const auto b = static_cast<unsigned char>(c);
    const bool ascii_ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                          std::string_view("._+-@, ").find(c) != std::string_view::npos;
    if (b < 0x80 && !ascii_ok) return std::nullopt;
  }
  std::string out = "mailto:" + percent_encode(recipients, kept);
  char separator = '?';
  std::string_view query = address.query ? std::string_view(*address.query) : std::string_view();
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    const std::string name = lower_ascii(weft::percent_decode(pair.substr(0, eq)));
    if (name != "to" && name != "cc" && name != "bcc" && name != "subject" && name != "body") continue;
    const std::string value = eq == std::string_view::npos ? std::string() : weft::percent_decode(pair.substr(eq + 1));
    out += separator + name + "=" + percent_encode(value, kept);
    separator = '&';
  }
  return out;
}

// A telephone number's characters: a leading "+" and the digits, without the visual
// separators and the parameters; nothing for a number with anything else in it (a service
// code such as "*123#" would dial another number with its marks left out).
std::optional<std::string> safe_telephone_address(const weft::Url& address) {
  const std::string number = weft::percent_decode(address.path.substr(0, address.path.find(';')));
  std::string digits;
  for (char c : number) {
    if (c >= '0' && c <= '9')
      digits.push_back(c);
    else if (c == '+' && digits.empty())
      digits = "+";
    else if (std::string_view(" -.()").find(c) == std::string_view::npos)
      return std::nullopt;
  }
  if (digits.empty() || digits == "+") return std::nullopt;
  return "tel:" + digits;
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
  if (!own.empty() && target.host && host == own && !target.port) {
    if (target.scheme == "https") return {NavigationStep::allow, {}};
    // Plain http on the portal's own host is a page anyone on the network can write: the
    // view loads the same address over https instead.
    if (target.scheme == "http") return {NavigationStep::upgrade, "https" + target.href().substr(4)};
  }
  // Another port or scheme of the own host is another site.
  if (!host.empty() && host != own) {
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

Refusal gate(NavigationStep step, weft::NavigationTarget target, const Requester& who) {
  using weft::NavigationSource;
  using weft::NavigationTarget;
  const bool moves_the_page = target == NavigationTarget::main_frame || target == NavigationTarget::new_window;
  switch (step) {
    case NavigationStep::allow:
    case NavigationStep::upgrade:
      if (moves_the_page && who.source == NavigationSource::other && !who.user_gesture) return Refusal::another_site;
      return Refusal::none;
    case NavigationStep::switch_portal:
    case NavigationStep::open_admin_product_edit:
      // Not even with a gesture: a click in a frame is not a click on the portal's tabs.
      if (who.source != NavigationSource::page) return Refusal::not_the_page;
      if (!who.on_show) return Refusal::hidden;
      return Refusal::none;
    case NavigationStep::open_url:
      if (who.user_gesture) return Refusal::none;
      if (!who.on_show) return Refusal::hidden;
      // The engine names no document for a main-frame load of an address that carries no
      // referrer (a mail address): the main frame's own counts as the page's.
      if (who.source == NavigationSource::page ||
          (who.source == NavigationSource::unknown && target == NavigationTarget::main_frame))
        return Refusal::none;
      return Refusal::no_gesture;
    case NavigationStep::deny:
      return Refusal::none;
  }
  return Refusal::none;
}

std::optional<std::string> desktop_address(const weft::Url& address) {
  std::optional<std::string> text;
  if (address.scheme == "https" || address.scheme == "http")
    text = address.href();
  else if (address.scheme == "mailto")
    text = safe_mail_address(address);
  else if (address.scheme == "tel")
    text = safe_telephone_address(address);
  if (text && text->size() > max_hand_off_bytes) return std::nullopt;
  return text;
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
  const bool action = target->scheme == action_scheme;
  // A frame inside a portal page (a courier widget, a payment form, an editor's blank or
  // srcdoc frame) is the page's business: it loads in place.
  if (request.target == NavigationTarget::subframe && !action) return NavigationDecision::allow;
  NavigationVerdict verdict = decide_navigation(label, *target, host_names(app).view());
  if (verdict.step == NavigationStep::allow && request.target == NavigationTarget::any_frame)
    return NavigationDecision::allow;
  if (!action && verdict.step != NavigationStep::allow && request.target == NavigationTarget::any_frame &&
      wait_for_the_frame(*target, request))
    return NavigationDecision::allow;

  const weft::WebView* view = app.webview(label);
  const Requester who{request.source, request.user_gesture, view && view->visible()};
  // Action links are the portal page's own way to ask: the init script announces each one
  // it sends, and a frame cannot.
  Refusal refusal = action && request.source != weft::NavigationSource::page ? Refusal::not_the_page
                                                                              : gate(verdict.step, request.target, who);
  if (refusal != Refusal::none) {
    note_refusal(app, label, refusal, target->href());
    return NavigationDecision::deny;
  }
  switch (verdict.step) {
    case NavigationStep::allow: return NavigationDecision::allow;
    case NavigationStep::upgrade:
      // Loaded after the engine has dropped the refused load, which would take this one along.
      app.post([&app, label = std::string(label), address = verdict.argument] {
        if (weft::WebView* view = app.webview(label)) (void)view->load(address);
      });
      break;
    case NavigationStep::switch_portal: switch_portal(app, verdict.argument); break;
    case NavigationStep::open_admin_product_edit: open_admin_product_edit(app, verdict.argument); break;
    case NavigationStep::open_url: hand_off(app, label, verdict.argument); break;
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
  // addresses go, in their safe form.
  std::optional<weft::Url> address = weft::parse_url(trimmed);
  if (!address) return;
  if (std::optional<std::string> safe = desktop_address(*address)) (void)app.open_uri(*safe);
}

void open_admin_product_edit(weft::App& app, const std::string& target) {
  switch_portal(app, "admin");
  if (weft::WebView* view = app.webview("admin_view")) (void)view->evaluate(product_edit_script(target));
}

}  // namespace velmora
