// A child view's context menu, built from the engine's own: only the items that work in the
// workstation stay, and ours join them. No item opens a window, saves a file or shows the
// engine's developer tools; Open Link is the engine's, so the view's navigation hook decides
// it as it decides a click.
#include <algorithm>
#include <functional>
#include <vector>

#include "gtk_internal.h"

namespace weft::gtk {

// One action of a view's menu. The engine's menu items hold on to the actions and may
// outlive the view: the handler, which points at the view, is disconnected when the menu
// goes (declared after the reference, it goes first), and our reference with it.
struct MenuAction {
  Ref<GSimpleAction> action;
  Connection activated;
  operator GSimpleAction*() const { return action.get(); }
};

struct PageMenu {
  GtkWebViewImpl* view = nullptr;
  MenuAction back;
  MenuAction forward;
  MenuAction reload;
  MenuAction find;
  MenuAction print;
  MenuAction open_in_browser;  // the link's address as its parameter
  MenuAction search;           // the selected text as its parameter
  // The text the page had selected when the pointer last asked for the menu.
  std::string selection;
};

namespace {

// The script world that reads the page's selection: the page's own script cannot change
// what it finds there.
constexpr const char* menu_world = "weft-menu";

// The engine's items kept in a text field: its spelling suggestions, what it can do with
// a misspelt word, and the editing items.
bool is_guess(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS || action == WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND;
}

bool is_spelling(WebKitContextMenuAction action) {
  return action == WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING || action == WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
}

bool is_editing(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

// A label shown as it is: menu labels read an underscore as the mark of a mnemonic.
std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

MenuAction new_action(const char* name, const GVariantType* parameter, GCallback activate, GtkWebViewImpl& view) {
  MenuAction made{adopt(g_simple_action_new(name, parameter)), {}};
  made.activated = Connection(made.action.get(), g_signal_connect(made.action.get(), "activate", activate, &view));
  return made;
}

// Reads the page's selected text in a script world of our own, where nothing of the page's
// script can change what it finds. `done` runs only while the view's menu is still there.
void read_selection(GtkWebViewImpl& view, std::function<void(std::string)> done) {
  struct Pending {
    std::weak_ptr<PageMenu> menu;
    std::function<void(std::string)> done;
  };
  webkit_web_view_evaluate_javascript(
      view.native(), "getSelection().toString()", -1, menu_world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        Ref<JSCValue> value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (!value) return;
        Owned<char> text(jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
        if (text && !pending->menu.expired()) pending->done(text.get());
      },
      new Pending{view.page_menu(), std::move(done)});
}

void report(GtkWebViewImpl& view, PageMenuRequest request) {
  if (view.options().on_page_menu) view.options().on_page_menu(request);
}

// Groups of items with a separator between each two.
class MenuBuilder {
 public:
  explicit MenuBuilder(WebKitContextMenu* menu) : menu_(menu) {}
  void add(WebKitContextMenuItem* item) {
    if (separate_) webkit_context_menu_append(menu_, webkit_context_menu_item_new_separator());
    separate_ = false;
    any_ = true;
    webkit_context_menu_append(menu_, item);
  }
  void add(GSimpleAction* action, const std::string& label, GVariant* target = nullptr) {
    add(webkit_context_menu_item_new_from_gaction(G_ACTION(action), literal(label).c_str(), target));
  }
  void add(WebKitContextMenuAction stock, const char* label) {
    add(webkit_context_menu_item_new_from_stock_action_with_label(stock, label));
  }
  void end_group() { separate_ = any_; }

 private:
  WebKitContextMenu* menu_;
  bool separate_ = false;
  bool any_ = false;
};

gboolean on_context_menu(WebKitWebView* native, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer p) {
  auto& view = *static_cast<GtkWebViewImpl*>(p);
  std::shared_ptr<PageMenu> kept = view.page_menu();
  if (!kept) return FALSE;
  PageMenu& actions = *kept;
  const bool link = webkit_hit_test_result_context_is_link(hit);
  const bool image = webkit_hit_test_result_context_is_image(hit);
  const bool editable = webkit_hit_test_result_context_is_editable(hit);
  const bool selection = webkit_hit_test_result_context_is_selection(hit) && !editable;

  // The engine's items for spelling and editing keep the state it gave them.
  std::vector<Ref<WebKitContextMenuItem>> guesses, spelling, editing;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    if (!editable) continue;
    if (is_guess(action)) guesses.push_back(retain(item));
    if (is_spelling(action)) spelling.push_back(retain(item));
    if (is_editing(action)) editing.push_back(retain(item));
  }
  webkit_context_menu_remove_all(menu);
  MenuBuilder out(menu);
  auto take = [&](std::vector<Ref<WebKitContextMenuItem>>& items) {
    for (const Ref<WebKitContextMenuItem>& item : items) out.add(item.get());
    items.clear();
    out.end_group();
  };

  if (!link && !image && !selection && !editable) {
    g_simple_action_set_enabled(actions.back, webkit_web_view_can_go_back(native));
    g_simple_action_set_enabled(actions.forward, webkit_web_view_can_go_forward(native));
    out.add(actions.back, "Back");
    out.add(actions.forward, "Forward");
    out.add(actions.reload, "Reload");
    out.end_group();
  }
  if (link) {
    const char* uri = webkit_hit_test_result_get_link_uri(hit);
    out.add(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "_Open Link");
    out.add(actions.open_in_browser, "Open Link in Browser", g_variant_new_string(uri ? uri : ""));
    out.add(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Copy Link _Address");
    out.end_group();
  }
  if (image) {
    out.add(WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "Cop_y Image");
    out.end_group();
  }
  if (selection) {
    out.add(WEBKIT_CONTEXT_MENU_ACTION_COPY, "_Copy");
    // Read as the pointer asked for the menu; when it was asked for from the keyboard, the
    // selection is read when the item is chosen.
    out.add(actions.search, actions.selection.empty() ? "Search the Web for Selection" : search_label(actions.selection),
            g_variant_new_string(actions.selection.c_str()));
    out.end_group();
  }
  // Only a text field has them (see above).
  take(guesses);
  take(spelling);
  take(editing);
  out.add(actions.find, "Find\u2026");
  out.add(actions.print, "Print\u2026");
  return FALSE;
}

}  // namespace

std::shared_ptr<PageMenu> watch_page_menu(GtkWebViewImpl& view) {
  auto menu = std::make_shared<PageMenu>();
  menu->view = &view;
  using Activate = void (*)(GSimpleAction*, GVariant*, gpointer);
  auto cb = [](Activate f) { return G_CALLBACK(f); };
  menu->back = new_action("back", nullptr, cb([](GSimpleAction*, GVariant*, gpointer p) {
                            webkit_web_view_go_back(static_cast<GtkWebViewImpl*>(p)->native());
                          }),
                          view);
  menu->forward = new_action("forward", nullptr, cb([](GSimpleAction*, GVariant*, gpointer p) {
                               webkit_web_view_go_forward(static_cast<GtkWebViewImpl*>(p)->native());
                             }),
                             view);
  menu->reload = new_action("reload", nullptr, cb([](GSimpleAction*, GVariant*, gpointer p) {
                              report(*static_cast<GtkWebViewImpl*>(p), {PageMenuChoice::reload});
                            }),
                            view);
  menu->find = new_action("find", nullptr, cb([](GSimpleAction*, GVariant*, gpointer p) {
                            (void)static_cast<GtkWebViewImpl*>(p)->open_find_bar();
                          }),
                          view);
  menu->print = new_action("print", nullptr, cb([](GSimpleAction*, GVariant*, gpointer p) {
                             report(*static_cast<GtkWebViewImpl*>(p), {PageMenuChoice::print});
                           }),
                           view);
  menu->open_in_browser = new_action("open-in-browser", G_VARIANT_TYPE_STRING,
                                     cb([](GSimpleAction*, GVariant* link, gpointer p) {
                                       report(*static_cast<GtkWebViewImpl*>(p),
                                              {PageMenuChoice::open_link_in_browser, g_variant_get_string(link, nullptr)});
                                     }),
                                     view);
  menu->search = new_action("search", G_VARIANT_TYPE_STRING, cb([](GSimpleAction*, GVariant* text, gpointer p) {
                              auto* view = static_cast<GtkWebViewImpl*>(p);
                              std::string selected = g_variant_get_string(text, nullptr);
                              if (!selected.empty()) return report(*view, {PageMenuChoice::search_web, {}, selected});
                              read_selection(*view, [view](std::string read) {
                                if (!read.empty()) report(*view, {PageMenuChoice::search_web, {}, std::move(read)});
                              });
                            }),
                            view);
  g_simple_action_set_enabled(menu->find, view.options().find_bar);

  connect(view.widget(), "context-menu", on_context_menu, &view);
  // The engine gives the menu no word of the selected text, so it is read as the pointer
  // asks for the menu: the script runs before the engine handles the press, and its answer
  // comes back before the menu does.
  connect(view.widget(), "button-press-event", +[](GtkWidget* widget, GdkEventButton* event, gpointer p) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY) return FALSE;
            auto* self = static_cast<GtkWebViewImpl*>(p);
            std::shared_ptr<PageMenu> menu = self->page_menu();
            if (!menu) return FALSE;
            menu->selection.clear();
            read_selection(*self, [owner = std::weak_ptr<PageMenu>(menu)](std::string text) {
              if (std::shared_ptr<PageMenu> menu = owner.lock()) menu->selection = std::move(text);
            });
            return FALSE;
          },
          &view);
  return menu;
}

}  // namespace weft::gtk
