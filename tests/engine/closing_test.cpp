// Closing the window and quitting in the real engine: every way of ending asks the portal
// pages through the engine's own close path, a page with unsaved work gets one question
// naming its portal, and "Stay" keeps everything as it was. Signals end cleanly with the
// sessions saved, and the application ends cleanly while its pages talk to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "tray_watcher.h"
#include "velmora/commands.h"

namespace {

using engine::Harness;

// Our question, when one is on the screen.
GtkMessageDialog* leave_question() {
  GList* all = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_MESSAGE_DIALOG(l->data);
  g_list_free(all);
  return found;
}

std::string property(GtkMessageDialog* dialog, const char* name) {
  g_autofree char* text = nullptr;
  g_object_get(dialog, name, &text, nullptr);
  return text ? text : "";
}

std::string button_label(GtkMessageDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

std::string active_portal(Harness& h) { return h.app.state<velmora::ActivePortal>()->get(); }

GtkWindow* main_window(Harness& h) { return GTK_WINDOW(h.backend.native_window("main")); }

// The Quick Pay page holds a half-typed payment, typed by the user, and says so when it is
// about to be left, as such a page does. Then the delivery desk comes back on show.
void leave_unsaved_work_in_pay(Harness& h) {
  h.wait_all_loaded();
  ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(main_window(h)); }));
  velmora::switch_portal(h.app, "pay");
  GtkWidget* pay = GTK_WIDGET(h.backend.native_view("pay_view"));
  gtk_widget_grab_focus(pay);
  ASSERT_TRUE(h.wait([&] { return gtk_widget_has_focus(pay) && gtk_window_is_active(main_window(h)); }));
  ASSERT_TRUE(h.eval("pay_view", R"(
    addEventListener('beforeunload', e => {
      if (document.getElementById('pay-customer').value) { e.preventDefault(); e.returnValue = ''; }
    });
    document.getElementById('pay-customer').focus();
    return true;)"));
  ASSERT_EQ(h.command("xdotool type --delay 20 'Karim Uddin'"), 0);
  ASSERT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-customer').value === 'Karim Uddin'"));
  velmora::switch_portal(h.app, "delivery");
  gtk_widget_grab_focus(GTK_WIDGET(h.backend.native_view("delivery_view")));
}

// Waits for the question and checks that it names Quick Pay, which is put on show.
GtkMessageDialog* expect_question_for_pay(Harness& h) {
  GtkMessageDialog* dialog = nullptr;
  EXPECT_TRUE(h.wait([&] { return (dialog = leave_question()) != nullptr; })) << "no question was asked";
  if (!dialog) return nullptr;
  EXPECT_EQ(property(dialog, "text"), "Leave Quick Pay?");
  EXPECT_EQ(property(dialog, "secondary-text"), "Changes you made may not be saved.");
  EXPECT_EQ(button_label(dialog, GTK_RESPONSE_CANCEL), "Stay");
  EXPECT_EQ(button_label(dialog, GTK_RESPONSE_ACCEPT), "Leave");
  EXPECT_EQ(active_portal(h), "pay");
  EXPECT_TRUE(h.app.webview("pay_view")->visible());
  return dialog;
}

// After "Stay": the application runs on, its window on the screen, the typed text in place.
void expect_everything_kept(Harness& h, const std::string& after) {
  SCOPED_TRACE(after);
  EXPECT_TRUE(h.wait([] { return leave_question() == nullptr; }));
  EXPECT_FALSE(h.backend.exiting());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_window(h))));
  EXPECT_TRUE(h.wait_js("pay_view", "document.getElementById('pay-customer').value === 'Karim Uddin'"));
  EXPECT_TRUE(h.wait_js("main", "document.readyState === 'complete'"));
}

void choose(GtkMessageDialog* dialog, int response) {
  if (dialog) gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

TEST(Closing, APageWithUnsavedWorkKeepsTheWindowOnStayFromEveryWayOfQuittingAndQuitsOnLeave) {
  engine::Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  engine::run_app([&](Harness& h) {
    leave_unsaved_work_in_pay(h);
    ASSERT_TRUE(h.wait([&] { return !watcher.items.empty(); })) << "the tray item did not register";
    GActionGroup* actions = G_ACTION_GROUP(gtk_window_get_application(main_window(h)));

    struct Way {
      const char* what;
      std::function<void()> ask;
    };
    const Way ways[] = {
        {"Ctrl+Q", [&] { ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+q"), 0); }},
        {"Ctrl+W", [&] { ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+w"), 0); }},
        // The window's own close button, at the band's left.
        {"the close button", [&] { h.click_at("main", 20, 24); }},
        // The Quit item of the application menu, which the F10 menu shows as well.
        {"the menu's Quit", [&] { g_action_group_activate_action(actions, "quit", nullptr); }},
        {"the tray's Quit", [&] { ASSERT_TRUE(watcher.click(watcher.items.back(), "Quit Velmora")); }},
    };
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      way.ask();
      choose(expect_question_for_pay(h), GTK_RESPONSE_CANCEL);
      expect_everything_kept(h, way.what);
      velmora::switch_portal(h.app, "delivery");
      gtk_window_present(main_window(h));
      gtk_widget_grab_focus(GTK_WIDGET(h.backend.native_view("delivery_view")));
    }
    // Return answers "Stay" too: it is the question's default.
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+q"), 0);
    ASSERT_TRUE(expect_question_for_pay(h));
    ASSERT_EQ(h.command("xdotool key Return"), 0);
    expect_everything_kept(h, "Return");

    // "Leave": the application ends, with status 0 (run_app checks it).
    ASSERT_TRUE(watcher.click(watcher.items.back(), "Quit Velmora"));
    choose(expect_question_for_pay(h), GTK_RESPONSE_ACCEPT);
    EXPECT_TRUE(h.wait([&] { return h.backend.exiting(); }));
  });
}

// Where no page objects nothing is asked, and the window goes at once.
TEST(Closing, NothingIsAskedWhereNoPageObjects) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(main_window(h)); }));
    // Pages the user has touched, with nothing to keep: their handlers let them go.
    for (const char* label : {"delivery_view", "admin_view", "pay_view"})
      ASSERT_TRUE(h.eval(label, "addEventListener('beforeunload', () => {}); return true;"));
    h.click_at("delivery_view", 5, 5);
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+w"), 0);
    bool asked = false;
    EXPECT_TRUE(h.wait([&] {
      asked = asked || leave_question() != nullptr;
      return h.backend.exiting();
    }));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(main_window(h))));
  });
}

// The engine gives a page a few dozen milliseconds to answer before it closes it anyway.
// A page busy in script at that moment may hold work all the same: the user is asked, and
// the page's own late answer to the engine changes nothing of what the user chose.
TEST(Closing, APageBusyInScriptIsNotLeftWithoutTheUsersWord) {
  engine::run_app([](Harness& h) {
    leave_unsaved_work_in_pay(h);
    // Busy for four seconds from now; the question goes to the page after that script.
    ASSERT_TRUE(h.app.webview("pay_view")->evaluate("const until = Date.now() + 4000; while (Date.now() < until) {}"));
    h.app.quit(0);
    choose(expect_question_for_pay(h), GTK_RESPONSE_CANCEL);
    expect_everything_kept(h, "a busy page");
    // The page's confirmation, late, was answered for it: it runs on.
    ASSERT_TRUE(h.eval("pay_view", "window.__after = true; return true;"));
    EXPECT_FALSE(h.backend.exiting());
  });
}

// SIGTERM from the system ends the application as its own Quit does, without asking,
// and the session cookie set a moment before is there at the next start.
TEST(Closing, SigtermSavesTheSessionsAndTheNextStartRestoresThem) {
  std::string data = engine::temp_dir("sigterm");
  engine::run_app(
      [&](Harness& h) {
        leave_unsaved_work_in_pay(h);
        h.eval("pay_view", "document.cookie = 'till=open-7; Secure; SameSite=Lax'; return 0;");
        // Once the engine holds it, and before the application's own save would come.
        ASSERT_TRUE(h.wait([&] { return h.cookies_for("https://pay.velmora.test/").contains("till"); }));
        ASSERT_EQ(kill(getpid(), SIGTERM), 0);
        EXPECT_TRUE(h.wait([&] { return h.backend.exiting(); }));
        EXPECT_EQ(leave_question(), nullptr);
      },
      {.data_dir = data});
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("pay_view", "https://"));
        EXPECT_TRUE(h.wait_js("pay_view", "document.cookie.split('; ').includes('till=open-7')"));
      },
      {.data_dir = data});
}

// The pages keep calling the host while the application ends: none of their messages
// reaches a view of ours that has gone, even where the engine keeps the web view itself
// alive a while longer (here the test holds it), nor does the end of a download that was
// under way, and a run that follows in the same process is not touched by the pages of the
// one before. (Run under AddressSanitizer, a use after free here is reported.)
TEST(Closing, TheApplicationEndsCleanlyWhilePagesCallTheBridgeInALoop) {
  const std::string loop = R"(
    window.__calls = 0;
    const bridge = window.__WEFT__ || window.__WEFT_INTERNAL__;
    (async () => {
      for (;;) {
        await Promise.all([0, 1, 2, 3].map(() => bridge.invoke('get_app_version').catch(() => 0)));
        window.__calls += 4;
      }
    })();
    return true;)";
  // A panel hosts the tray item, as on most desktops.
  engine::Watcher watcher;
  ASSERT_TRUE(watcher.ready());
  std::vector<WebKitWebView*> held;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    engine::run_app([&](Harness& h) {
      h.wait_all_loaded();
      for (const char* label : {"main", "delivery_view", "admin_view", "pay_view"}) ASSERT_TRUE(h.eval(label, loop)) << label;
      for (const char* label : {"main", "delivery_view", "pay_view"})
        ASSERT_TRUE(h.wait_js(label, "window.__calls > 200")) << label;
      if (round == 0) {
        // A download under way as well, whose body the server holds back for a second: the
        // engine keeps it, and reports its end, after the run has gone.
        bool started = false;
        gulong watching = g_signal_connect(h.backend.web_context(), "download-started",
                                           G_CALLBACK(+[](WebKitWebContext*, WebKitDownload*, gpointer p) {
                                             *static_cast<bool*>(p) = true;
                                           }),
                                           &started);
        h.eval("pay_view", "const a = document.createElement('a'); a.href = '/slow-download'; document.body.appendChild(a);"
                           "a.click(); a.remove(); return 0;");
        EXPECT_TRUE(h.wait([&] { return started; }));
        g_signal_handler_disconnect(h.backend.web_context(), watching);
        for (const char* label : {"main", "delivery_view", "admin_view", "pay_view"})
          held.push_back(WEBKIT_WEB_VIEW(g_object_ref(h.backend.native_view(label))));
        h.app.quit(0);
      } else {
        h.app.exit(0);
      }
      EXPECT_TRUE(h.wait([&] { return h.backend.exiting(); }));
    });
    // The views of the run that ended live on, their pages still calling.
    bool later = false;
    g_timeout_add(1000, +[](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &later);
    weft::gtk::iterate_until([&] { return later; }, engine::wait_ms);
  }
  for (WebKitWebView* view : held) g_object_unref(view);
}

}  // namespace

namespace {

// GNOME's session manager, as far as an application sees it, on the tests' private bus: it
// lets an application register, asks it before the session ends, and records what the
// application holds the end up with. It answers from a thread of its own, as the real one
// is a process of its own: GTK calls it synchronously from the main thread.
class SessionManager {
 public:
  SessionManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~SessionManager() {
    g_main_context_invoke(context_, +[](gpointer p) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(p));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }

  struct Inhibitor {
    unsigned cookie;
    std::string reason;
    bool held;
  };
  std::string client() {
    std::lock_guard lock(mutex_);
    return client_;
  }
  std::vector<Inhibitor> inhibitors() {
    std::lock_guard lock(mutex_);
    return inhibitors_;
  }
  // What the session's end is held up by now.
  std::vector<std::string> holding() {
    std::vector<std::string> out;
    for (const Inhibitor& i : inhibitors())
      if (i.held) out.push_back(i.reason);
    return out;
  }
  // Tells the registered client the session is about to end, or ends it.
  void send(const char* signal) {
    auto* call = new std::pair<SessionManager*, std::string>(this, signal);
    g_main_context_invoke(context_, +[](gpointer p) -> gboolean {
      std::unique_ptr<std::pair<SessionManager*, std::string>> call(static_cast<std::pair<SessionManager*, std::string>*>(p));
      SessionManager& self = *call->first;
      g_dbus_connection_emit_signal(self.bus_, nullptr, client_path, "org.gnome.SessionManager.ClientPrivate",
                                    call->second.c_str(), g_variant_new("(u)", 0u), nullptr);
      return G_SOURCE_REMOVE;
    }, call);
  }

 private:
  static constexpr const char* client_path = "/org/gnome/SessionManager/Client1";

  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    static const char* xml = R"(<node>
      <interface name="org.gnome.SessionManager">
        <method name="RegisterClient"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
        <method name="UnregisterClient"><arg type="o" direction="in"/></method>
        <method name="Inhibit"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
        <method name="Uninhibit"><arg type="u" direction="in"/></method>
        <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
      </interface>
      <interface name="org.gnome.SessionManager.ClientPrivate">
        <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
        <signal name="QueryEndSession"><arg type="u"/></signal>
        <signal name="EndSession"><arg type="u"/></signal>
        <signal name="CancelEndSession"/>
        <signal name="Stop"/>
      </interface></node>)";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable table = {
        +[](GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* args,
            GDBusMethodInvocation* call, gpointer p) {
          auto* self = static_cast<SessionManager*>(p);
          std::lock_guard lock(self->mutex_);
          if (g_strcmp0(method, "RegisterClient") == 0) {
            self->client_ = sender;
            return g_dbus_method_invocation_return_value(call, g_variant_new("(o)", client_path));
          }
          if (g_strcmp0(method, "Inhibit") == 0) {
            const char* reason = nullptr;
            g_variant_get(args, "(&su&su)", nullptr, nullptr, &reason, nullptr);
            unsigned cookie = unsigned(self->inhibitors_.size()) + 1;
            self->inhibitors_.push_back({cookie, reason, true});
            return g_dbus_method_invocation_return_value(call, g_variant_new("(u)", cookie));
          }
          if (g_strcmp0(method, "Uninhibit") == 0) {
            guint32 cookie = 0;
            g_variant_get(args, "(u)", &cookie);
            for (Inhibitor& i : self->inhibitors_)
              if (i.cookie == cookie) i.held = false;
          }
          if (g_strcmp0(method, "IsInhibited") == 0) return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        nullptr, nullptr, {nullptr}};
    if (bus_) {
      g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info->interfaces[0], &table, this, nullptr, nullptr);
      g_dbus_connection_register_object(bus_, client_path, info->interfaces[1], &table, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                    "RequestName", g_variant_new("(su)", "org.gnome.SessionManager", 4u),
                                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
      }
      owned_ = answer == 1;
    }
    g_dbus_node_info_unref(info);
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::atomic<bool> owned_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string client_;
  std::vector<Inhibitor> inhibitors_;
};

// Logging out asks the pages as Quit does. While they are asked the session's end is held
// up; a page the user stays with keeps it held up, and says why; once the pages agree it
// is let go, and the application ends when the session manager ends the session.
TEST(Closing, TheSessionsEndWaitsForThePagesAndTheUsersWord) {
  SessionManager manager;
  ASSERT_TRUE(manager.owned());
  engine::run_app(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait([&] { return !manager.client().empty(); })) << "the application did not register";
        leave_unsaved_work_in_pay(h);

        manager.send("QueryEndSession");
        choose(expect_question_for_pay(h), GTK_RESPONSE_CANCEL);
        expect_everything_kept(h, "the session's end");
        EXPECT_EQ(manager.holding(), std::vector<std::string>{"Quick Pay: Changes you made may not be saved."});
        EXPECT_EQ(manager.inhibitors().front().reason, "Asking its pages whether they hold unsaved changes.");

        manager.send("QueryEndSession");
        choose(expect_question_for_pay(h), GTK_RESPONSE_ACCEPT);
        EXPECT_TRUE(h.wait([&] { return manager.holding().empty(); }));
        EXPECT_FALSE(h.backend.exiting()) << "the session has not ended yet";
        manager.send("EndSession");
        EXPECT_TRUE(h.wait([&] { return h.backend.exiting(); }));
      },
      {.single_instance = true});
}

}  // namespace
