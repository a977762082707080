// What waits in each portal: the count its page puts at the start of its title, and a mark
// for a notification that came while it was hidden. Shown on its tab, summed on the
// desktop's launcher and in the tray's tooltip.
#include <algorithm>
#include <limits>

#include "velmora/commands.h"
#include "velmora/portal_tools.h"
#include "velmora/scripts.h"

namespace velmora {
namespace {

PortalMarks& marks_of(weft::App& app) {
  if (!app.state<PortalMarks>()) app.manage(std::make_shared<PortalMarks>());
  return *app.state<PortalMarks>();
}

std::string tab_text(const PortalMarks& marks, const std::string& key) {
  auto it = marks.counts.find(key);
  return badge_text(it == marks.counts.end() ? 0 : it->second);
}

// The tab of `key` in the title bar, and the totals on the desktop.
void show_marks(weft::App& app, const PortalMarks& marks, const std::string& key) {
  if (weft::WebView* shell = shell_view(app))
    (void)shell->evaluate(portal_badge_script(key, tab_text(marks, key), marks.notified.count(key) > 0));
  const unsigned total = waiting_total(marks);
  (void)app.set_launcher_count(total);
  (void)app.set_tray_tooltip(tray_tooltip_text(total));
}

}  // namespace

std::optional<unsigned> title_count(std::string_view title) {
  if (title.size() < 3 || title.front() != '(') return std::nullopt;
  std::size_t i = 1;
  unsigned long long count = 0;
  while (i < title.size() && title[i] >= '0' && title[i] <= '9') {
    count = std::min<unsigned long long>(count * 10 + unsigned(title[i] - '0'), std::numeric_limits<unsigned>::max());
    ++i;
  }
  if (i == 1 || i >= title.size() || title[i] != ')') return std::nullopt;
  return unsigned(count);
}

std::string badge_text(unsigned count) {
  if (count == 0) return {};
  if (count > 99) return "99+";
  return std::to_string(count);
}

unsigned waiting_total(const PortalMarks& marks) {
  unsigned long long total = 0;
  for (const auto& [key, count] : marks.counts) total += count;
  for (const std::string& key : marks.notified)
    if (!marks.counts.count(key)) total += 1;
  return unsigned(std::min<unsigned long long>(total, std::numeric_limits<unsigned>::max()));
}

std::string tray_tooltip_text(unsigned total) {
  if (total == 0) return "Velmora";
  return "Velmora: " + std::to_string(total) + " waiting";
}

void on_portal_title(weft::App& app, std::string_view label) {
  const std::string key(portal_key_of(label));
  if (key.empty()) return;
  // The page says what its title is, but only a page of the portal's own site speaks for it.
  weft::WebView* view = own_page_view(app, label);
  unsigned count = view ? title_count(view->title()).value_or(0) : 0;
  PortalMarks& marks = marks_of(app);
  auto it = marks.counts.find(key);
  if ((it == marks.counts.end() ? 0 : it->second) == count) return;
  if (count)
    marks.counts[key] = count;
  else
    marks.counts.erase(key);
  show_marks(app, marks, key);
}

void on_portal_notification(weft::App& app, std::string_view label) {
  const std::string key(portal_key_of(label));
  weft::WebView* view = app.webview(label);
  if (key.empty() || !view || view->visible()) return;
  PortalMarks& marks = marks_of(app);
  if (!marks.notified.insert(key).second) return;
  show_marks(app, marks, key);
}

void on_portal_shown(weft::App& app, std::string_view label) {
  const std::string key(portal_key_of(label));
  PortalMarks* marks = app.state<PortalMarks>();
  if (key.empty() || !marks || !marks->notified.erase(key)) return;
  show_marks(app, *marks, key);
}

void sync_title_bar(weft::App& app) {
  weft::WebView* shell = shell_view(app);
  if (!shell) return;
  // A fresh page shows no count, mark or zoom: only what differs from that is sent.
  const PortalMarks* marks = app.state<PortalMarks>();
  for (const Portal& portal : portal_table(app)) {
    const std::string key(portal.key);
    if (marks && (marks->counts.count(key) || marks->notified.count(key)))
      (void)shell->evaluate(portal_badge_script(key, tab_text(*marks, key), marks->notified.count(key) > 0));
    weft::WebView* view = app.webview(portal.view_label);
    if (view && !zoom_label(view->zoom()).empty())
      (void)shell->evaluate(portal_zoom_script(key, zoom_label(view->zoom())));
  }
}

}  // namespace velmora
