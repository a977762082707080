// The notice bars of one web view: GtkInfoBars in a column of the window's overlay, laid
// at the top of the view's area by the window (see "get-child-position" in window.cpp) and
// shown only while the view is.
#include <algorithm>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

GtkMessageType message_type(NoticeKind kind) {
  switch (kind) {
    case NoticeKind::warning: return GTK_MESSAGE_WARNING;
    case NoticeKind::question: return GTK_MESSAGE_QUESTION;
    case NoticeKind::info: break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

NoticeArea::NoticeArea(GtkWidget* overlay, GtkWidget* view) : overlay_(overlay), view_(view) {
  column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The window shows its overlay's other children all at once when it first appears; the
  // column keeps to its own rule, shown only with bars and with its view.
  gtk_widget_set_no_show_all(column_, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), column_);
  view_visible_ = on<void(GObject*, GParamSpec*)>(view_, "notify::visible", [this](GObject*, GParamSpec*) { follow_view(); });
}

NoticeArea::~NoticeArea() {
  view_visible_.disconnect();
  // The bars' handlers point here; they go with the column.
  gtk_widget_destroy(column_);
}

Status NoticeArea::show(Notice notice) {
  if (Status valid = check_notice(notice); !valid) return valid;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), message_type(notice.kind));
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), notice.closable);
  // Plain text: a label never reads markup from it.
  GtkWidget* text = gtk_label_new(nullptr);
  gtk_label_set_text(GTK_LABEL(text), notice.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_xalign(GTK_LABEL(text), 0);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), text);
  for (std::size_t i = 0; i < notice.buttons.size(); ++i) {
    // Labels are taken as they are, with no mnemonic underscores.
    GtkWidget* button = gtk_button_new_with_label(notice.buttons[i].label.c_str());
    // A press leaves the keyboard where it was, in the page: the bar goes away at once.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_info_bar_add_action_widget(GTK_INFO_BAR(bar), button, int(i));
  }
  connect(bar, "response", +[](GtkInfoBar* bar, int response, gpointer p) {
            static_cast<NoticeArea*>(p)->respond(GTK_WIDGET(bar), response);
          },
          this);
  gtk_widget_show_all(bar);

  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.notice.id == notice.id; });
  gtk_box_pack_start(GTK_BOX(column_), bar, FALSE, FALSE, 0);
  if (same != entries_.end()) {
    gtk_box_reorder_child(GTK_BOX(column_), bar, int(same - entries_.begin()));
    gtk_widget_destroy(same->bar);
    *same = Entry{std::move(notice), bar};
  } else {
    entries_.push_back(Entry{std::move(notice), bar});
  }
  follow_view();
  return Status::success();
}

void NoticeArea::remove(std::string_view id) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.notice.id == id; });
  if (found == entries_.end()) return;
  gtk_widget_destroy(found->bar);
  entries_.erase(found);
  follow_view();
}

GtkWidget* NoticeArea::bar(std::string_view id) const {
  for (const Entry& entry : entries_)
    if (entry.notice.id == id) return entry.bar;
  return nullptr;
}

GdkRectangle NoticeArea::placement(GdkRectangle area) const {
  int least = 0, natural = 0;
  gtk_widget_get_preferred_height_for_width(column_, area.width, &least, &natural);
  return GdkRectangle{area.x, area.y, area.width, std::min(std::max(least, natural), area.height)};
}

void NoticeArea::respond(GtkWidget* bar, int response) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.bar == bar; });
  if (found == entries_.end()) return;
  std::string choice;
  if (response >= 0 && std::size_t(response) < found->notice.buttons.size())
    choice = found->notice.buttons[std::size_t(response)].id;
  else if (!found->notice.closable || (response != GTK_RESPONSE_CLOSE && response != GTK_RESPONSE_CANCEL))
    return;
  // The bar is gone before its owner hears of the choice, which may show another.
  auto on_choice = std::move(found->notice.on_choice);
  entries_.erase(found);
  gtk_widget_destroy(bar);
  follow_view();
  if (on_choice) on_choice(choice);
}

void NoticeArea::add_tool(GtkWidget* tool) {
  gtk_box_pack_end(GTK_BOX(column_), tool, FALSE, FALSE, 0);
  tools_.push_back(tool);
  follow_view();
}

void NoticeArea::follow_view() {
  bool any = !entries_.empty() ||
             std::any_of(tools_.begin(), tools_.end(), [](GtkWidget* tool) { return gtk_widget_get_visible(tool); });
  bool shown = any && gtk_widget_get_visible(view_);
  gtk_widget_set_visible(column_, shown);
  if (!shown) return;
  // Over every view, also one added after the column.
  gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), column_, -1);
  gtk_widget_queue_resize(column_);
}

}  // namespace weft::gtk
