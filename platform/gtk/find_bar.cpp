// A web view's find bar: a GtkInfoBar in the view's notice column (notice.cpp), so that it
// lies over the top of the page like the notices, shown only with its view. The engine's
// find controller marks the matches; the bar keeps count of which one is marked.
#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The engine starts a search after the page's selection. Without one it starts at the top of
// the page, where the bar counts from: the selection is dropped first, in a script world of
// our own, so that nothing the page defines is called.
constexpr const char* drop_selection = "getSelection().removeAllRanges();";
constexpr const char* find_world = "weft-find";

// The theme draws a bar of no message type without a background of its own; the find bar
// takes the window's, so the page does not show through it.
constexpr const char* bar_css = R"CSS(
.weft-find-bar, .weft-find-bar > revealer > box {
  background-color: @theme_bg_color;
}
.weft-find-bar {
  border-bottom: 1px solid @borders;
}
)CSS";

void style_bar(GtkWidget* bar) {
  static GtkCssProvider* css = [] {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, bar_css, -1, nullptr);
    return provider;
  }();
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "weft-find-bar");
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* icon_button(const char* icon, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace

FindBar::FindBar(GtkWebViewImpl& view) : view_(view) {
  finder_ = webkit_web_view_get_find_controller(view_.native());
  bar_ = sink(gtk_info_bar_new());
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar_.get()), GTK_MESSAGE_OTHER);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar_.get()), TRUE);
  style_bar(bar_.get());
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 28);
  gtk_entry_set_max_length(GTK_ENTRY(entry_), 512);
  status_ = gtk_label_new(nullptr);
  gtk_label_set_width_chars(GTK_LABEL(status_), 12);
  gtk_label_set_xalign(GTK_LABEL(status_), 0);
  GtkWidget* previous = icon_button("go-up-symbolic", "Find Previous (Shift+Ctrl+G)");
  GtkWidget* next = icon_button("go-down-symbolic", "Find Next (Ctrl+G)");
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 6);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar_.get()))), row);
  gtk_widget_show_all(row);
  gtk_widget_set_no_show_all(bar_.get(), TRUE);

  // Finds as the user types.
  handlers_.push_back(on<void(GtkEditable*)>(entry_, "changed", [this](GtkEditable*) { search(); }));
  handlers_.push_back(on<void(GtkEntry*)>(entry_, "activate", [this](GtkEntry*) { step(FindDirection::next); }));
  // The search entry's own keys: Escape, and Control with G (with Shift) when no
  // application key takes them first.
  handlers_.push_back(on<void(GtkSearchEntry*)>(entry_, "stop-search", [this](GtkSearchEntry*) { close(); }));
  handlers_.push_back(
      on<void(GtkSearchEntry*)>(entry_, "next-match", [this](GtkSearchEntry*) { step(FindDirection::next); }));
  handlers_.push_back(
      on<void(GtkSearchEntry*)>(entry_, "previous-match", [this](GtkSearchEntry*) { step(FindDirection::previous); }));
  handlers_.push_back(on<gboolean(GtkWidget*, GdkEventKey*)>(
      entry_, "key-press-event", [this](GtkWidget* entry, GdkEventKey* event) -> gboolean {
        const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
        const bool enter =
            event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
        if (enter && mods == GDK_SHIFT_MASK) {
          step(FindDirection::previous);
          return TRUE;
        }
        // The find key again, in the bar: its text is selected for a new search.
        if ((event->keyval == GDK_KEY_f || event->keyval == GDK_KEY_F) && mods == GDK_CONTROL_MASK) {
          gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
          return TRUE;
        }
        return FALSE;
      }));
  handlers_.push_back(on<void(GtkButton*)>(previous, "clicked", [this](GtkButton*) { step(FindDirection::previous); }));
  handlers_.push_back(on<void(GtkButton*)>(next, "clicked", [this](GtkButton*) { step(FindDirection::next); }));
  handlers_.push_back(on<void(GtkInfoBar*, int)>(bar_.get(), "response", [this](GtkInfoBar*, int) { close(); }));

  // The engine answers each search and each step once, in the order they were asked. A
  // search's answer counts the matches; a step's says only whether it found one. The
  // controller is the view's and outlives the bar.
  handlers_.push_back(
      on<void(WebKitFindController*, guint)>(finder_, "found-text", [this](WebKitFindController*, guint count) { answered(count); }));
  handlers_.push_back(
      on<void(WebKitFindController*)>(finder_, "failed-to-find-text", [this](WebKitFindController*) { answered(0); }));
}

void FindBar::answered(unsigned count) {
  if (asked_.empty()) return;
  const Asked asked = asked_.front();
  asked_.pop_front();
  // Only the newest search's answers count: an earlier one's count, arriving late, would
  // undo the steps the user has taken since.
  if (asked.number != search_) return;
  if (asked.search) {
    count_ = count;
    index_ = count ? 1 : 0;
  } else if (count == 0) {
    // The page changed under a step: nothing is marked now.
    count_ = 0;
    index_ = 0;
  } else {
    return;
  }
  show_status();
}

FindBar::~FindBar() {
  *alive_ = false;
  // No handler reaches this object while the bar is destroyed; our reference to the bar
  // goes with its member.
  handlers_.clear();
  gtk_widget_destroy(bar_.get());
}

bool FindBar::is_open() const { return gtk_widget_get_visible(bar_.get()); }

void FindBar::open() {
  const bool was_open = is_open();
  gtk_widget_show(bar_.get());
  view_.notice_area().follow_view();
  gtk_widget_grab_focus(entry_);
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // Reopened, the bar marks its text's matches again.
  if (!was_open) search();
}

void FindBar::close() {
  if (!is_open()) return;
  ++search_;
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(bar_.get());
  view_.notice_area().follow_view();
  // The keyboard goes back to the page, to the element that had it.
  gtk_widget_grab_focus(view_.widget());
}

void FindBar::search() {
  const std::uint64_t search = ++search_;
  const std::string text = gtk_entry_get_text(GTK_ENTRY(entry_));
  count_.reset();
  index_ = 0;
  if (text.empty()) {
    webkit_find_controller_search_finish(finder_);
    show_status();
    return;
  }
  show_status();
  struct Pending {
    FindBar* bar;
    std::weak_ptr<bool> alive;
    std::uint64_t search;
    std::string text;
  };
  // The search goes out once the selection is gone, so that it starts at the top.
  webkit_web_view_evaluate_javascript(
      view_.native(), drop_selection, -1, find_world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (pending->alive.expired() || pending->search != pending->bar->search_) return;
        pending->bar->asked_.push_back({true, pending->search});
        webkit_find_controller_search(pending->bar->finder_, pending->text.c_str(), find_options, find_match_limit);
      },
      new Pending{this, alive_, search, text});
}

void FindBar::step(FindDirection direction) {
  if (!is_open()) {
    open();
    return;
  }
  if (!count_ || *count_ == 0) {
    // Nothing counted yet, or nothing found: the page may have changed since.
    if (count_) search();
    return;
  }
  index_ = step_match(index_, std::min(*count_, find_match_limit), direction);
  asked_.push_back({false, search_});
  if (direction == FindDirection::next)
    webkit_find_controller_search_next(finder_);
  else
    webkit_find_controller_search_previous(finder_);
  show_status();
}

void FindBar::show_status() {
  std::string text = find_status_text(gtk_entry_get_text(GTK_ENTRY(entry_)), index_, count_);
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry_);
  if (count_ && *count_ == 0 && gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0)
    gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  else
    gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
}

}  // namespace weft::gtk
