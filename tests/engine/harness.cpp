#include "harness.h"

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <map>
#include <sstream>

namespace engine {

// Lives in the same namespace as Rgb, so that argument-dependent lookup finds it when a failed
// expectation prints a colour.
std::ostream& operator<<(std::ostream& os, Rgb c) {
  return os << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

// The main loop runs between checks of the condition, so callbacks can fire during a wait and a
// condition may itself wait, as wait_js does. False means the time ran out.
bool Harness::wait(const std::function<bool()>& done, unsigned timeout_ms) {
  return weft::gtk::iterate_until(done, timeout_ms);
}

// No single sign is enough: the address can change before the content is there, and a view that
// has not started yet is not loading either. Address, idle state and full progress must therefore
// agree. An unknown label fails at once.
bool Harness::wait_loaded(const std::string& label, const std::string& prefix) {
  WebKitWebView* view = backend.native_view(label);
  if (!view) return false;
  return wait([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && uri && g_str_has_prefix(uri, prefix.c_str()) &&
           webkit_web_view_get_estimated_load_progress(view) >= 1.0;
  });
}

// Call this before touching any page. A failed ASSERT leaves only this function, not the test that
// called it.
void Harness::wait_all_loaded() {
  ASSERT_TRUE(wait_loaded("main", "velmora://app/"));
  for (const char* label : {"delivery_view", "admin_view", "pay_view"})
    ASSERT_TRUE(wait_loaded(label, "https://")) << label;
  // The stand-ins set up their hooks when their scripts have run.
  for (const char* label : {"delivery_view", "admin_view", "pay_view"})
    ASSERT_TRUE(wait_js(label, "window.__standin && document.readyState === 'complete'")) << label;
}

std::optional<weft::Json> Harness::eval(const std::string& label, const std::string& body, unsigned timeout_ms) {
  return eval(backend.native_view(label), body, timeout_ms);
}

// The body is that of an async function, so it needs a return and may await. The page turns the
// result into JSON text and this side parses it: "return 0;" travels as "0" and becomes Json(0). A
// body that returns nothing gives a JSON null, while a script error, a timeout or a missing view
// gives an empty optional.
std::optional<weft::Json> Harness::eval(WebKitWebView* view, const std::string& body, unsigned timeout_ms) {
  if (!view) return std::nullopt;
  // Shared with the callback: a page that never answers (a script in an endless loop whose
  // process is left running) fails this call after the wait, and the answer, if it ever
  // comes, lands in the callback's own copy.
  struct Outcome {
    bool done = false;
    std::optional<weft::Json> value;
  };
  auto outcome = std::make_shared<Outcome>();
  std::string wrapped = "const __r = await (async () => { " + body + " })(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The C callback can carry only a raw pointer, so it carries a heap-allocated shared_ptr.
        // Taking it over here releases it on return; after a timeout it is the last owner of the
        // outcome.
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // JSON.stringify gives undefined for something like a function. That is not a string, so
        // the optional stays empty.
        if (value && jsc_value_is_string(value)) {
          g_autofree char* text = jsc_value_to_string(value);
          // Parsing with exceptions turned off keeps a C++ exception from passing through the C
          // code that called this callback.
          out.value = weft::Json::parse(text, nullptr, false);
        } else if (error) {
          std::cerr << "script failed: " << error->message << std::endl;
        }
        if (value) g_object_unref(value);
        g_clear_error(&error);
        // Set on success and on error alike, so a failing script ends the wait at once instead of
        // using up the timeout.
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait([&] { return outcome->done; }, timeout_ms)) {
    std::cerr << "script unanswered after " << timeout_ms << " ms" << std::endl;
    return std::nullopt;
  }
  return outcome->value;
}

// The expression is reduced to true or false in the page, so any truthy value counts. An
// evaluation that fails or goes unanswered counts as not yet and is tried again. A poll already
// under way is not cut short, so the call can last somewhat longer than timeout_ms.
bool Harness::wait_js(const std::string& label, const std::string& expression, unsigned timeout_ms) {
  return wait(
      [&] {
        // A page going away may drop the question: asked again after a few seconds.
        auto v = eval(label, "return !!(" + expression + ");", 5000);
        if (v && v->is_boolean() && v->get<bool>()) return true;
        // Poll gently: give the engine a turn between evaluations.
        bool tick = false;
        // A one-shot timer: it raises the flag after 20 ms and removes itself, while the loop
        // below serves the engine.
        g_timeout_add(20, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &tick);
        weft::gtk::iterate_until([&] { return tick; }, 1000);
        return false;
      },
      timeout_ms);
}

// Reads the screen itself, so it sees what is really displayed, including anything that covers the
// window. With the window's origin at (100, 80) and its content at (0, 30), pixel(300, 50) reads
// screen point (400, 160). If no picture can be taken, the default Rgb comes back.
Rgb Harness::pixel(int x, int y) {
  // The content starts inside the window's own border: offset by where it is allocated.
  GtkWidget* window = backend.native_window("main");
  GtkAllocation content;
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
  ox += content.x;
  oy += content.y;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), ox + x, oy + y, 1, 1);
  Rgb c;
  if (shot) {
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    c = {p[0], p[1], p[2]};
    g_object_unref(shot);
  }
  return c;
}

// The frame extents include the window manager's decoration. A missing or unrealized window is
// passed over silently, because this also runs after a test has already failed.
void Harness::screenshot(const std::string& path) {
  GtkWidget* window = backend.native_window("main");
  if (!window || !gtk_widget_get_window(window)) return;
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), frame.x, frame.y, frame.width, frame.height);
  if (shot) {
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
}

// Scrolling comes before measuring, because the rectangle is relative to the visible part of the
// page. An element at left 10 with width 80 gives x = 50. The selector is written as a JSON string
// so that its quotes survive inside the script.
void Harness::click_element(const std::string& label, const std::string& selector) {
  auto r = eval(label, "const e = document.querySelector(" + weft::Json(selector).dump() +
                           "); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];");
  // A selector that matches nothing throws in the page, so eval returns no value and the test
  // fails here with the selector in the message.
  ASSERT_TRUE(r && r->is_array()) << selector;
  click_at(label, (*r)[0].get<double>(), (*r)[1].get<double>());
}

// Sends a real pointer click through the display server, so the event takes the same way as a
// user's. x and y count from the top left corner of the view.
void Harness::click_at(const std::string& label, double x, double y) {
  WebKitWebView* view = backend.native_view(label);
  ASSERT_TRUE(view) << label;
  // A view put on show is on screen only once its container has laid it out, at the next
  // frame; until then a press there reaches no page. A user clicks what is shown: so does
  // this, after the display server has mapped it.
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
  ASSERT_TRUE(window && wait([&] { return gdk_window_is_viewable(window) != FALSE; })) << label << " is not on screen";
  // xdotool talks to the display over a connection of its own. The sync makes sure the requests
  // sent from here have been handled before it moves the pointer.
  gdk_display_sync(gdk_window_get_display(window));
  // Each view has a window of its own, so its origin is where its page starts on the screen.
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  ASSERT_EQ(command("xdotool mousemove " + std::to_string(ox + int(x)) + " " + std::to_string(oy + int(y)) + " click 1"), 0);
}

// A widget may share its window with others, so its centre is first translated to the toplevel and
// then to the screen. A button of 80 by 30 at (200, 10) in a window at (100, 50) is clicked at
// (340, 75).
void Harness::click_widget(GtkWidget* widget) {
  ASSERT_TRUE(widget);
  // On screen once laid out: a widget just added has no place of its own until the next frame.
  ASSERT_TRUE(wait([&] {
    // GTK gives a widget that has not been laid out a size of 1 by 1, hence the test for more than
    // 1.
    return gtk_widget_get_mapped(widget) && gtk_widget_is_drawable(widget) && gtk_widget_get_allocated_width(widget) > 1 &&
           gtk_widget_get_allocated_height(widget) > 1;
  })) << "not on screen";
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  ASSERT_TRUE(window);
  gdk_display_sync(gdk_window_get_display(window));
  int x = 0, y = 0, ox = 0, oy = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
                                               gtk_widget_get_allocated_height(widget) / 2, &x, &y));
  gdk_window_get_origin(window, &ox, &oy);
  ASSERT_EQ(command("xdotool mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1"), 0);
}

void Harness::force_load(const std::string& label, const std::string& url) {
  WebKitWebView* view = backend.native_view(label);
  ASSERT_TRUE(view) << label;
  // The view's navigation decisions are no longer asked for: GLib blocks by a signal only
  // one handler at a time.
  guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  // Searching for unblocked handlers only makes each blocked one drop out of the next search, so
  // the loop ends when none is left. Nothing unblocks them again: later navigations of this view
  // go unasked too.
  while (gulong handler = g_signal_handler_find(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                                decide, 0, nullptr, nullptr, nullptr))
    g_signal_handler_block(view, handler);
  webkit_web_view_load_uri(view, url.c_str());
}

// The engine remembers hosts that asked to be reached over https only and upgrades plain http
// addresses for them. Clearing that memory lets a test load such a host over http again.
void Harness::forget_https_only() {
  WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(backend.web_context());
  bool cleared = false;
  // The time span of 0 covers entries of every age. The work is asynchronous, so the flag is
  // waited for below.
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_HSTS_CACHE, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        *static_cast<bool*>(p) = true;
      },
      &cleared);
  EXPECT_TRUE(wait([&] { return cleared; }));
}

// The window's id on the X server, by which outside tools can address it. The window must be
// realized and the display must be X11.
unsigned long Harness::xid() {
  GtkWidget* window = backend.native_window("main");
  return GDK_WINDOW_XID(gtk_widget_get_window(window));
}

// The command runs through a shell, so callers may use redirection and must quote their own
// arguments. The main loop keeps turning meanwhile, which lets the application react to the
// command while it runs. The result is the exit status, or -1 if the command did not start, was
// ended by a signal or timed out.
int Harness::command(const std::string& command_line, unsigned timeout_ms) {
  const char* argv[] = {"/bin/sh", "-c", command_line.c_str(), nullptr};
  GError* error = nullptr;
  GSubprocess* process = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
  if (!process) {
    ADD_FAILURE() << "cannot run " << command_line << ": " << error->message;
    g_error_free(error);
    return -1;
  }
  bool done = false;
  g_subprocess_wait_async(process, nullptr,
                          [](GObject*, GAsyncResult*, gpointer p) { *static_cast<bool*>(p) = true; }, &done);
  if (!wait([&] { return done; }, timeout_ms)) {
    g_subprocess_force_exit(process);
    // The callback writes to the local flag, so after the kill it gets time to run before this
    // function returns.
    wait([&] { return done; }, 5000);
    g_object_unref(process);
    ADD_FAILURE() << "timed out: " << command_line;
    return -1;
  }
  int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
  g_object_unref(process);
  return status;
}

// The bytes go through a file rather than the command line, which could not carry 30 MiB. Their
// length is passed explicitly, so invalid UTF-8 and zero bytes arrive unchanged.
void Harness::set_clipboard(const std::string& bytes) {
  std::string dir = temp_dir("clip");
  std::string file = dir + "/text";
  g_file_set_contents(file.c_str(), bytes.data(), gssize(bytes.size()), nullptr);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  int owner_changes = 0;
  // Connected before xclip starts, so that the change of owner cannot slip by unseen.
  gulong handler = g_signal_connect(clipboard, "owner-change",
                                    G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer p) { ++*static_cast<int*>(p); }),
                                    &owner_changes);
  // xclip stays behind as the clipboard's owner until another program takes it over. It
  // may return before it has taken the clipboard, while the text copied before is still
  // offered: the new owner is waited for, then its text.
  int status = command("xclip -selection clipboard -t UTF8_STRING -i " + file + " >/dev/null 2>&1");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(wait([&] { return owner_changes > 0; }, 5000)) << "xclip did not take the clipboard";
  // The handler points at a local counter and the clipboard object outlives this call, so it has
  // to be disconnected.
  g_signal_handler_disconnect(clipboard, handler);
  // Having an owner does not yet mean that text is on offer. Empty input has no text to wait for.
  wait([&] { return gtk_clipboard_wait_is_text_available(clipboard) || bytes.empty(); }, 5000);
}

namespace {

// Walks the widget tree depth first, so buttons come out in container order. A button is a
// container too, and its children are searched as well. The child list is freed here, but the
// widgets in it still belong to their container.
void collect_buttons(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  if (GTK_IS_BUTTON(widget)) out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_buttons(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

// Stops at buttons, so their captions stay out of the message. Texts are joined without a
// separator: labels "A" and "B" give "AB".
void collect_labels(GtkWidget* widget, std::string& out) {
  if (GTK_IS_BUTTON(widget)) return;
  if (GTK_IS_LABEL(widget)) out += gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

}  // namespace

// The first match wins. An empty label asks for the close button, meaning a visible button without
// text; a named button is matched by its exact label, whether visible or not.
GtkWidget* notice_button(GtkWidget* bar, const std::string& label) {
  if (!bar) return nullptr;
  std::vector<GtkWidget*> buttons;
  collect_buttons(bar, buttons);
  for (GtkWidget* button : buttons) {
    const char* text = gtk_button_get_label(GTK_BUTTON(button));
    // The close button carries an icon and no label.
    if (label.empty() ? !text && gtk_widget_get_visible(button) : text && label == text) return button;
  }
  return nullptr;
}

std::string notice_text(GtkWidget* bar) {
  std::string text;
  if (bar) collect_labels(bar, text);
  return text;
}

// Measured from the same corner as Harness::pixel, so a point of the result can be passed straight
// to it. A null widget, or one whose position cannot be translated, gives a default Rect.
Rect content_rect(Harness& h, GtkWidget* widget) {
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(h.backend.native_window("main")));
  int x = 0, y = 0;
  if (!widget || !gtk_widget_translate_coordinates(widget, content, 0, 0, &x, &y)) return {};
  return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// Uses the same shared outcome as eval, so an answer after the timeout still has somewhere to go.
// Cookies are keyed by name, so of two with one name and different paths the later in the list
// remains. An empty map means either no cookies or no answer in time.
std::map<std::string, std::string> Harness::cookies_for(const std::string& uri) {
  struct Outcome {
    bool done = false;
    std::map<std::string, std::string> cookies;
  };
  auto outcome = std::make_shared<Outcome>();
  WebKitCookieManager* manager =
      webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(backend.web_context()));
  webkit_cookie_manager_get_cookies(manager, uri.c_str(), nullptr,
                                    [](GObject* source, GAsyncResult* result, gpointer p) {
                                      std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(p));
                                      GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                                             result, nullptr);
                                      for (GList* l = list; l; l = l->next) {
                                        auto* cookie = static_cast<SoupCookie*>(l->data);
                                        (*out)->cookies[soup_cookie_get_name(cookie)] = soup_cookie_get_value(cookie);
                                      }
                                      // Both the list and its cookies belong to the caller; the
                                      // map holds its own strings by now.
                                      g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                                      (*out)->done = true;
                                    },
                                    new std::shared_ptr<Outcome>(outcome));
  wait([&] { return outcome->done; });
  return outcome->cookies;
}

namespace {

// The script that writes the log and the functions that read and delete it all take the path from
// here.
std::string browser_log() {
  return std::string(g_get_user_data_dir()) + "/fake-browser.log";
}

std::string mail_log() {
  return std::string(g_get_user_data_dir()) + "/fake-mail.log";
}

// A default browser for https and http that writes what it is given to a file, installed
// in the private XDG folders the tests run with.
void install_fake_browser() {
  // The files stay in place for the whole process, so writing them once is enough.
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::string data = g_get_user_data_dir(), config = g_get_user_config_dir();
  std::string apps = data + "/applications";
  g_mkdir_with_parents(apps.c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  std::string script = data + "/fake-browser.sh";
  std::string body = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + browser_log() + "'; done\n";
  g_file_set_contents(script.c_str(), body.c_str(), -1, nullptr);
  // The desktop entry starts the script directly, so it needs the executable bit.
  g_chmod(script.c_str(), 0755);
  std::string desktop = "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + script +
                        " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  g_file_set_contents((apps + "/fake-browser.desktop").c_str(), desktop.c_str(), -1, nullptr);
  // And a mail and telephone program that does the same into a log of its own.
  std::string mail_script = data + "/fake-mail.sh";
  std::string mail_body = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + mail_log() + "'; done\n";
  g_file_set_contents(mail_script.c_str(), mail_body.c_str(), -1, nullptr);
  g_chmod(mail_script.c_str(), 0755);
  std::string mail_desktop = "[Desktop Entry]\nType=Application\nName=Fake Mail\nExec=" + mail_script +
                             " %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n";
  g_file_set_contents((apps + "/fake-mail.desktop").c_str(), mail_desktop.c_str(), -1, nullptr);
  // Being listed under a MIME type only makes a program a candidate; this section makes it the
  // default for the scheme.
  std::string mime = "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                     "x-scheme-handler/http=fake-browser.desktop\nx-scheme-handler/mailto=fake-mail.desktop\n"
                     "x-scheme-handler/tel=fake-mail.desktop\n";
  g_file_set_contents((config + "/mimeapps.list").c_str(), mime.c_str(), -1, nullptr);
}

// The view is kept only to be compared with another pointer. No reference is held, so it must not
// be dereferenced later.
struct NavigationRequest {
  WebKitWebView* view;
  std::string uri;
};
// One list for the process, filled by the emission hook for all views and emptied at the start of
// each run.
std::vector<NavigationRequest> navigation_log;

// An emission hook runs before any handler of the signal, so it sees the navigations that
// the view's own handler refuses as well; it changes nothing.
gboolean record_navigation(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  // The values are the view, the decision and its type, in that order. Returning TRUE keeps the
  // hook installed; FALSE would remove it after the first emission.
  if (count < 3) return TRUE;
  auto type = WebKitPolicyDecisionType(g_value_get_enum(&values[2]));
  // The third kind of decision, about a response, is an object of another class, so the cast below
  // is valid only for these two.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  navigation_log.push_back({view, uri ? uri : ""});
  return TRUE;
}

// The log is emptied on each call but the hook is added only once, since a second hook would
// record every navigation twice.
void record_navigations() {
  navigation_log.clear();
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  // The signal exists once the class does; the class stays for the whole process.
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, record_navigation, nullptr,
                             nullptr);
}

}  // namespace

// Gives the addresses in the order they were asked for, refused ones included. Entries are matched
// by the label's present view, so those of another view object are left out.
std::vector<std::string> navigation_requests(Harness& h, const std::string& label) {
  std::vector<std::string> uris;
  WebKitWebView* view = h.backend.native_view(label);
  for (const NavigationRequest& request : navigation_log)
    if (request.view == view) uris.push_back(request.uri);
  return uris;
}

// No log file means that nothing has been opened yet, and gives an empty list. The browser is a
// separate process, so callers wait for its line instead of reading once.
std::vector<std::string> opened_in_browser() {
  std::vector<std::string> lines;
  g_autofree char* text = nullptr;
  if (!g_file_get_contents(browser_log().c_str(), &text, nullptr, nullptr)) return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Removes the mail log as well, so both lists start empty.
void clear_opened_in_browser() {
  g_unlink(browser_log().c_str());
  g_unlink(mail_log().c_str());
}

// The counterpart for mailto and tel addresses, read from the second program's log in the same
// way.
std::vector<std::string> opened_in_mail() {
  std::vector<std::string> lines;
  g_autofree char* text = nullptr;
  if (!g_file_get_contents(mail_log().c_str(), &text, nullptr, nullptr)) return lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a PDF whose name starts with the prefix and returns its text. An empty string means
// that no readable file appeared in time.
std::string printed_text(Harness& h, const std::string& folder, const std::string& prefix) {
  std::string found;
  auto find = [&] {
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return false;
    while (const char* name = g_dir_read_name(dir)) {
      // Among several matches the last one read is taken, in directory order and not by age, so a
      // test should use a fresh folder.
      if (g_str_has_prefix(name, prefix.c_str()) && g_str_has_suffix(name, ".pdf")) found = folder + "/" + name;
    }
    g_dir_close(dir);
    if (found.empty()) return false;
    // The file is complete once pdftotext can read it.
    return h.command("pdftotext -q '" + found + "' '" + found + ".txt'") == 0;
  };
  if (!h.wait(find)) return "";
  g_autofree char* text = nullptr;
  // The text was written next to the PDF under a name ending in ".pdf.txt", which the ".pdf"
  // suffix test in the search does not take for another print.
  g_file_get_contents((found + ".txt").c_str(), &text, nullptr, nullptr);
  return text ? text : "";
}

// ---- the print dialog

GtkPrintUnixDialog* find_print_dialog() {
  // The toolkit's own list of windows is searched, because the dialog is not created here and no
  // pointer to it is handed out. If several are visible, the last in the list is returned.
  GList* toplevels = gtk_window_list_toplevels();
  GtkPrintUnixDialog* found = nullptr;
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_PRINT_UNIX_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_PRINT_UNIX_DIALOG(l->data);
  g_list_free(toplevels);
  return found;
}

// in_dialog sets the dialog up and returns the response that closes it, so it must not send a
// response itself.
void print_with_dialog(Harness& h, const std::string& label, const std::function<int(GtkPrintUnixDialog*)>& in_dialog) {
  bool handled = false;
  // The dialog opens from a task on the main loop and runs its own loop there: the test acts
  // from a task queued after it, which runs on the dialog's loop.
  ASSERT_TRUE(h.app.webview(label)->print());
  h.app.post([&] {
    GtkPrintUnixDialog* dialog = nullptr;
    // This wait runs inside the posted task. If no dialog appears, the ASSERT leaves only the
    // lambda, handled stays false and the outer wait fails the test.
    ASSERT_TRUE(h.wait([&] { return (dialog = find_print_dialog()) != nullptr; }));
    int response = in_dialog(dialog);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    handled = true;
  });
  ASSERT_TRUE(h.wait([&] { return handled; }));
}

// Meant to be called within print_with_dialog: it fills in the dialog and returns the response
// that starts printing.
int print_to_file(Harness& h, GtkPrintUnixDialog* dialog, const std::string& pdf, const char* paper, bool landscape) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  // The output setting takes a URI, not a path, so special characters in the file name have to be
  // encoded.
  g_autofree char* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_unix_dialog_set_settings(dialog, settings);
  // The dialog keeps a reference of its own, so the one made here is dropped. The same goes for
  // the page setup below.
  g_object_unref(settings);
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* size = gtk_paper_size_new(paper);
  gtk_page_setup_set_paper_size_and_default_margins(setup, size);
  gtk_page_setup_set_orientation(setup, landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_paper_size_free(size);
  gtk_print_unix_dialog_set_page_setup(dialog, setup);
  g_object_unref(setup);
  // The printer list fills in as the print backends answer.
  EXPECT_TRUE(h.wait([&] {
    // No printer is selected until the list has filled in, and another may be selected first.
    // Answering OK before "Print to File" is chosen would not print to the wanted file.
    GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
    return printer && g_strcmp0(gtk_printer_get_name(printer), "Print to File") == 0;
  }));
  return GTK_RESPONSE_OK;
}

namespace {
// The type check accepts subclasses, and hidden windows are not counted.
int visible_toplevels_of(GType type) {
  GList* toplevels = gtk_window_list_toplevels();
  int count = 0;
  for (GList* l = toplevels; l; l = l->next)
    count += G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data)) ? 1 : 0;
  g_list_free(toplevels);
  return count;
}
}  // namespace

int print_dialogs() { return visible_toplevels_of(GTK_TYPE_PRINT_UNIX_DIALOG); }

// GtkPrintUnixDialog derives from GtkDialog, so an open print dialog is included in this count
// too.
int dialogs_on_screen() { return visible_toplevels_of(GTK_TYPE_DIALOG); }

namespace {

// GDBus checks incoming calls against these signatures before the handler sees them. The argument
// types of Notify must stay in step with the format string that unpacks them in the constructor.
constexpr char notifications_interface[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

}  // namespace

// Created on first use and never deleted, so the pointer registered with the bus stays valid for
// the whole process.
NotificationService& NotificationService::get() {
  static NotificationService* service = new NotificationService();
  return *service;
}

// The object is registered before the name is requested, so a call that arrives as soon as the
// name is owned already finds its handler.
NotificationService::NotificationService() {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) {
    ADD_FAILURE() << "no session bus";
    return;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(notifications_interface, nullptr);
  // The entries are plain C function pointers, so the lambda can capture nothing and gets the
  // service through the user data.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
         GDBusMethodInvocation* invocation, gpointer p) {
        auto* self = static_cast<NotificationService*>(p);
        if (g_strcmp0(method, "Notify") == 0) {
          const char *app, *icon, *summary, *body;
          guint32 replaces;
          GVariantIter* actions;
          GVariant* hints;
          gint32 timeout;
          // Strings read with & are borrowed from the parameters and not freed. The action
          // iterator and the hints are owned here and are released below.
          g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                        &timeout);
          // A nonzero replaces id is used again and only a new notification takes the next number.
          // Either way an entry is appended, so an earlier version stays in the list.
          DesktopNotification shown{replaces ? replaces : self->next_id_++, summary, body, {}};
          // The protocol sends actions as a flat list of key and label in turn. Both are stored,
          // so ["default", "Open"] adds two strings.
          const char* action;
          while (g_variant_iter_next(actions, "&s", &action)) shown.actions.push_back(action);
          g_variant_iter_free(actions);
          g_variant_unref(hints);
          self->shown.push_back(shown);
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
        } else if (g_strcmp0(method, "GetCapabilities") == 0) {
          GVariantBuilder caps;
          g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
          // Read on each request, so a change to the list shows in the next answer.
          for (const std::string& cap : self->capabilities) g_variant_builder_add(&caps, "s", cap.c_str());
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else if (g_strcmp0(method, "GetServerInformation") == 0) {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "velmora", "1", "1.2"));
        } else {
          // CloseNotification ends up here. It gets an empty reply, and the entry stays in shown.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        }
      },
      nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                    nullptr, nullptr);
  g_dbus_node_info_unref(node);
  GVariant* owned = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 reply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  // A reply of 1 means that this connection became the owner. If another service holds the name,
  // or the call fails and leaves 0, the notifications would not come here, so the test fails.
  if (reply != 1) ADD_FAILURE() << "cannot own the notification service's name";
}

// Returns the oldest entry with this title, or null. The pointer leads into the vector and may
// dangle once another notification arrives, so copy the entry to keep it.
const DesktopNotification* NotificationService::titled(const std::string& title) const {
  for (const DesktopNotification& note : shown)
    if (note.title == title) return &note;
  return nullptr;
}

// The action goes out before the closing signal, because a client may forget the notification once
// it is closed. Reason 2 in the protocol means dismissed by the user. Both signals are broadcast,
// with no destination.
void NotificationService::click(unsigned id) {
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
}

// Started on first use and shared by all later runs in the process. Since each run depends on it,
// a failed start ends the whole process instead of failing test after test.
portals::StandInServer& stand_in() {
  static std::unique_ptr<portals::StandInServer> server = [] {
    portals::StartResult started = portals::start_stand_in("velmora.test", portals::PlainHttp::serve, portals::TestPages::serve);
    if (!started) {
      std::cerr << "the stand-in portals cannot start: " << started.error << std::endl;
      std::abort();
    }
    return std::move(started.server);
  }();
  return *server;
}

// Each call makes a new folder, with the X's of the template replaced by a unique suffix. If that
// fails, the general temporary folder is returned. Nothing here deletes the folder again.
std::string temp_dir(const std::string& name) {
  std::string base = g_get_tmp_dir();
  g_autofree char* dir = g_mkdtemp(g_build_filename(base.c_str(), ("velmora-" + name + "-XXXXXX").c_str(), nullptr));
  return dir ? dir : base;
}

// The environment variable wins if it is set and not empty. Otherwise all calls share one
// temporary folder, made on the first call.
std::string screenshot_dir() {
  const char* dir = g_getenv("VELMORA_SCREENSHOTS");
  static std::string temp = temp_dir("screens");
  return dir && *dir ? dir : temp;
}

namespace {

// Runs `start_app` with a backend whose drive calls `drive`, and leaves a screenshot when
// the test failed.
int run_with_backend(const std::function<void(Harness&)>& drive, const RunOptions& options, bool& drove,
                     const std::function<int(weft::gtk::GtkBackend&)>& start_app) {
  weft::gtk::Options backend_options;
  backend_options.single_instance = options.single_instance;
  backend_options.print_to_folder = options.print_folder;
  weft::gtk::GtkBackend backend(backend_options);
  backend.before_engine = options.before_engine;
  backend.drive = [&](weft::App& app) {
    // Set before the test body runs, so it tells that the application got this far even if the
    // body then fails.
    drove = true;
    Harness harness(backend, app);
    drive(harness);
    // Done while still inside the drive callback, when the window is open and can be captured.
    if (testing::Test::HasFailure()) {
      const char* dir = g_getenv("VELMORA_TEST_ARTIFACTS");
      const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
      // Parameterized tests have slashes in their names, which would read as folders:
      // "Sizes/Print.Fits/0" becomes "Sizes_Print.Fits_0".
      std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "failure";
      for (char& ch : name)
        if (ch == '/') ch = '_';
      std::string path = std::string(dir ? dir : g_get_tmp_dir()) + "/" + name + ".png";
      harness.screenshot(path);
      std::cerr << "screenshot: " << path << std::endl;
    }
  };
  return start_app(backend);
}

// Runs before the application starts, so the default programs are registered and the navigation
// hook is in place before the first page loads.
void prepare_run() {
  install_fake_browser();
  record_navigations();
  // Tests share the display: each starts with an empty clipboard, not with what the one
  // before it copied.
  gint cleared = -1;
  // A synchronous spawn will do here, as no application is running yet that has to respond. The
  // status stays at -1 if the shell cannot be started, which fails the check below.
  g_spawn_command_line_sync("sh -c 'printf \"\" | xclip -selection clipboard -i >/dev/null 2>&1'", nullptr, nullptr,
                            &cleared, nullptr);
  EXPECT_EQ(cleared, 0) << "could not empty the clipboard";
}

}  // namespace

int run_product(const std::function<void(Harness&)>& drive, velmora::ProductStart start, RunOptions options,
                std::string* err) {
  prepare_run();
  portals::StandInServer& server = stand_in();
  start.network.proxy_url = server.proxy_url();
  start.network.certificate_pem = server.certificate_pem();
  start.network.trusted_hosts = server.hosts();
  bool drove = false;
  std::ostringstream out, said;
  int status = run_with_backend(drive, options, drove, [&](weft::gtk::GtkBackend& backend) {
    return velmora::run_product(backend, start, out, said);
  });
  if (err) *err = said.str();
  return status;
}

// For tests that expect an ordinary run: besides returning the status, it fails the test if the
// application did not start or ended with anything but 0.
int run_app(const std::function<void(Harness&)>& drive, RunOptions options) {
  prepare_run();
  portals::StandInServer& server = stand_in();
  velmora::LaunchOptions launch;
  launch.edition = options.edition;
  launch.portals = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                    "https://pay.velmora.test"};
  launch.network.proxy_url = server.proxy_url();
  launch.network.certificate_pem = server.certificate_pem();
  launch.network.trusted_hosts = server.hosts();
  // Without a folder each run starts with empty data. A test that passes the same folder to two
  // runs lets the second find what the first left behind.
  if (options.data_dir.empty()) options.data_dir = temp_dir("data");
  launch.data_dir = options.data_dir + "/data";
  launch.cache_dir = options.data_dir + "/cache";
  launch.config_dir = options.data_dir + "/config";

  bool drove = false;
  std::ostringstream err;
  int status = run_with_backend(drive, options, drove,
                                [&](weft::gtk::GtkBackend& backend) { return velmora::run(backend, launch, err); });
  if (!err.str().empty()) std::cerr << err.str();
  // Without this check, a test whose body was never called would have no failed expectation and
  // would pass.
  EXPECT_TRUE(drove) << "the application did not start";
  EXPECT_EQ(status, 0);
  return status;
}

weft::PhysicalSize inner_size(Harness& h) { return h.app.window("main")->inner_size().value_or({}); }

// A variable on window disappears when the page is loaded anew. Setting it here and asking marked
// later tells whether the same document is still there.
void mark(Harness& h, const std::string& label) {
  ASSERT_TRUE(h.eval(label, "window.__kept = true; return true;")) << label;
}

// A page that gives no answer counts as not marked.
bool marked(Harness& h, const std::string& label) {
  auto kept = h.eval(label, "return window.__kept === true;");
  return kept && *kept == weft::Json(true);
}

// The exception is caught in the page, so a refused command returns ok false and its message
// instead of a failed script. Command and arguments are inserted as JSON, which is valid script;
// bridge is inserted as it stands and must name a property of window.
weft::Json invoke(Harness& h, const std::string& label, const std::string& command, const weft::Json& args,
                  const std::string& bridge) {
  auto r = h.eval(label, "try { return {ok: true, value: await window." + bridge + ".invoke(" + weft::Json(command).dump() +
                             ", " + args.dump() + ")}; } catch (e) { return {ok: false, error: String(e.message)}; }");
  // A plain string instead of an object, so comparing it with an expected reply fails and shows
  // the reason.
  return r ? *r : weft::Json("no answer");
}

// The web processes of the application's views, the shell page's among them: descendants
// of this process, directly or through the engine's sandbox.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> pids;
  g_autofree char* out = nullptr;
  // The equals signs suppress the column headings, so each line is a process. If ps cannot be run,
  // the list is empty.
  if (!g_spawn_command_line_sync("ps -e -o pid=,ppid=,comm=", &out, nullptr, nullptr, nullptr) || !out) return pids;
  std::map<pid_t, std::pair<pid_t, std::string>> table;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    pid_t pid = 0, parent = 0;
    std::string name;
    if (row >> pid >> parent >> name) table[pid] = {parent, name};
  }
  for (auto& [pid, entry] : table) {
    // Linux cuts a process name to 15 characters, so the last s is missing from the name compared
    // here.
    if (entry.second.rfind("WebKitWebProces", 0) != 0) continue;
    // Climbs from parent to parent until it meets this process, reaches process 1 or finds a
    // parent that is not in the snapshot. With web process 300 under sandbox 200 under test 100,
    // it visits 200, then 100, and adds 300. The count check also keeps the lookup from inserting
    // rows while the table is being walked.
    for (pid_t up = entry.first; up > 1 && table.count(up); up = table[up].first)
      if (up == getpid()) {
        pids.push_back(pid);
        break;
      }
  }
  return pids;
}

}  // namespace engine
