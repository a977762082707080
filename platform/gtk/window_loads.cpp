// The order in which a window's views make their first load at start-up: the window's own
// view first, then the child views on show, then the hidden ones, each step bounded in
// time so that one slow page holds none of the others back for long.
#include <algorithm>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

// How long child views wait for the window's own view to load before they start anyway,
// and how long hidden ones wait for one on show.
constexpr unsigned children_load_bound_ms = 3000;
constexpr unsigned hidden_load_bound_ms = 2000;

}  // namespace

void GtkWindowImpl::load_in_turn(GtkWebViewImpl& view) {
  if (main_view_ready_) {
    view.load();
    return;
  }
  waiting_loads_.push_back(&view);
  if (!load_bound_) bound_wait(children_load_bound_ms, &GtkWindowImpl::main_view_loaded);
}

void GtkWindowImpl::bound_wait(unsigned ms, void (GtkWindowImpl::*release)()) {
  // One bound at a time: the hidden views' starts only once the children's has ended.
  load_bound_ = after(ms, [this, release] { (this->*release)(); });
}

void GtkWindowImpl::main_view_loaded() {
  if (main_view_ready_) return;
  main_view_ready_ = true;
  load_bound_.cancel();
  std::vector<GtkWebViewImpl*> waiting;
  waiting.swap(waiting_loads_);
  bool any_on_show = false;
  for (GtkWebViewImpl* view : waiting) any_on_show = any_on_show || view->visible();
  for (GtkWebViewImpl* view : waiting) {
    if (!any_on_show || view->visible())
      view->load();
    else
      hidden_loads_.push_back(view);
  }
  if (!hidden_loads_.empty()) bound_wait(hidden_load_bound_ms, &GtkWindowImpl::child_view_loaded);
  // A window of one page: its page is the one on show.
  if (waiting.empty()) backend_.check_spelling_soon();
}

void GtkWindowImpl::child_view_loaded() {
  // Before the window's own view has loaded, the bound running is that view's.
  if (!main_view_ready_) return;
  // The page on show is up: the pages' dictionaries may take the UI thread now.
  backend_.check_spelling_soon();
  load_bound_.cancel();
  std::vector<GtkWebViewImpl*> waiting;
  waiting.swap(hidden_loads_);
  for (GtkWebViewImpl* view : waiting) view->load();
}

bool GtkWindowImpl::take_waiting(GtkWebViewImpl& view, bool hidden_only) {
  auto take = [&](std::vector<GtkWebViewImpl*>& list) {
    auto found = std::find(list.begin(), list.end(), &view);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
  };
  return take(hidden_loads_) || (!hidden_only && take(waiting_loads_));
}

}  // namespace weft::gtk
