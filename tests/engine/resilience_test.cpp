// The workstation under trouble, in the real engine: a portal that cannot be reached shows
// our page and comes back with the network; a page whose process ends is reloaded alone (a
// portal that stops answering: pages_test.cpp); the portals' notifications reach the
// desktop; the print dialog keeps each portal's setup.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "harness.h"
#include "velmora/desktop.h"
#include "velmora/commands.h"

namespace {

using engine::Harness;
using engine::NotificationService;

std::string view_uri(Harness& h, const std::string& label) {
  const char* uri = webkit_web_view_get_uri(h.backend.native_view(label));
  return uri ? uri : "";
}

std::string active_portal(Harness& h) { return h.app.state<velmora::ActivePortal>()->get(); }

// ---- a portal that cannot be reached

// Plays a portal that is down for as long as it lives, whatever the test's outcome.
struct PortalDown {
  explicit PortalDown(std::string host) : host(std::move(host)) { engine::stand_in().set_refused(this->host, true); }
  ~PortalDown() { up(); }
  void up() { engine::stand_in().set_refused(host, false); }
  std::string host;
};

TEST(UnreachablePortal, ShowsOurPageUnderThePortalsAddressAndComesBackWithTheNetwork) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    velmora::switch_portal(h.app, "admin");
    for (const char* label : {"main", "delivery_view", "pay_view"}) mark(h, label);
    PortalDown down("admin.velmora.test");
    ASSERT_TRUE(h.app.webview("admin_view")->reload());
    ASSERT_TRUE(h.wait_js("admin_view", "document.getElementById('velmora-unreachable')"));
    auto text = h.eval("admin_view", "return document.body.innerText;");
    ASSERT_TRUE(text);
    const std::string shown = text->get<std::string>();
    EXPECT_NE(shown.find("Store Admin cannot be reached"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Try again"), std::string::npos) << shown;
    // The address stays the portal's, so a reload or a restart goes back to it.
    EXPECT_EQ(view_uri(h, "admin_view"), "https://admin.velmora.test/");
    // The page is drawn in the shell's colours (its light background) under the band.
    ASSERT_TRUE(h.wait([&] { return h.pixel(30, 200).near({0xf8, 0xf9, 0xfa}, 4); })) << h.pixel(30, 200);
    // Under the portal's address, yet not the portal's document: it reaches nothing of the
    // portal's origin, and the bridge grants it nothing, not even what the portal may call.
    EXPECT_EQ(h.eval("admin_view", "return self.origin;"), weft::Json("null"));
    EXPECT_EQ(h.eval("admin_view", "try { await window.__WEFT_INTERNAL__.invoke('webview.size', {}); return 'answered'; }"
                                   " catch (e) { return String(e.message); }"),
              weft::Json("command webview.size is not allowed for this page"));

    // "Try again" while the portal is still down: our page again, a new document.
    ASSERT_TRUE(h.eval("admin_view", "window.__tried = true; document.getElementById('velmora-retry').click(); return true;"));
    ASSERT_TRUE(h.wait_js("admin_view", "!window.__tried && document.getElementById('velmora-unreachable')"));

    // The network comes back: the portal loads by itself.
    down.up();
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
    ASSERT_TRUE(h.wait_js("admin_view", "window.__standin && window.__standin.portal === 'admin'"));
    EXPECT_EQ(view_uri(h, "admin_view"), "https://admin.velmora.test/");
    for (const char* label : {"main", "delivery_view", "pay_view"}) EXPECT_TRUE(marked(h, label)) << label;
    EXPECT_EQ(active_portal(h), "admin");
  });
}

// ---- a page whose process ends or stops answering

TEST(PageRecovery, AnEndedPortalReloadsAloneAndNothingTypedElsewhereIsLost) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    velmora::switch_portal(h.app, "admin");
    ASSERT_TRUE(h.eval("pay_view", "const i = document.createElement('input'); i.id = 'typed'; "
                                   "document.body.append(i); i.value = 'bKash 01712345678'; return true;"));
    for (const char* label : {"main", "admin_view", "pay_view"}) mark(h, label);
    mark(h, "delivery_view");

    // Ended twice in a row: reloaded at once, then after a pause; it comes back both times.
    for (int round = 0; round < 2; ++round) {
      webkit_web_view_terminate_web_process(h.backend.native_view("delivery_view"));
      ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin && !window.__kept")) << "round " << round;
      mark(h, "delivery_view");
    }
    EXPECT_EQ(view_uri(h, "delivery_view"), "https://delivery.velmora.test/");
    auto typed = h.eval("pay_view", "return document.getElementById('typed').value;");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->get<std::string>(), "bKash 01712345678");
    for (const char* label : {"main", "admin_view", "pay_view"}) EXPECT_TRUE(marked(h, label)) << label;
    EXPECT_EQ(active_portal(h), "admin");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("admin_view"))));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("delivery_view"))));
  });
}

TEST(PageRecovery, AnEndedShellPageReloadsOnTheSamePortal) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    velmora::switch_portal(h.app, "pay");
    for (const char* label : {"main", "delivery_view", "admin_view", "pay_view"}) mark(h, label);
    webkit_web_view_terminate_web_process(h.backend.native_view("main"));
    ASSERT_TRUE(h.wait_js("main", "document.readyState === 'complete' && !window.__kept"));
    ASSERT_TRUE(h.wait_js("main", "document.querySelector('.portal-tab[data-portal=pay]').classList.contains('is-active')"));
    EXPECT_EQ(active_portal(h), "pay");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("pay_view"))));
    for (const char* label : {"delivery_view", "admin_view", "pay_view"}) EXPECT_TRUE(marked(h, label)) << label;
  });
}

// ---- notifications

TEST(PortalNotifications, ReachTheDesktopAndAClickBringsTheirPortalForward) {
  NotificationService& service = NotificationService::get();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    auto outcome = h.eval("pay_view", "return await window.__standin.notify('Payment received', "
                                      "{ body: '৳ 1,200 from 01712345678', tag: 'payment-7' });");
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["permission"], "granted");
    ASSERT_TRUE(h.wait([&] { return service.titled("Payment received") != nullptr; }));
    const engine::DesktopNotification shown = *service.titled("Payment received");
    EXPECT_EQ(shown.body, "৳ 1,200 from 01712345678");
    EXPECT_EQ(active_portal(h), "delivery");

    service.click(shown.id);
    ASSERT_TRUE(h.wait([&] { return active_portal(h) == "pay"; }));
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("pay_view"))));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(h.backend.native_view("delivery_view"))));
    ASSERT_TRUE(h.wait_js("main", "document.querySelector('.portal-tab[data-portal=pay]').classList.contains('is-active')"));
  });
}

TEST(PortalNotifications, AFrameFromAnotherHostMayNotNotify) {
  // The desktop's notification service is on the bus before the application starts.
  NotificationService::get();
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin.frameReports.some(r => r.event === 'load')"));
    ASSERT_TRUE(h.eval("delivery_view", "window.__standin.askFrameToNotify('From the courier frame'); return true;"));
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__standin.frameReports.some(r => r.event === 'notify')"));
    auto permission = h.eval("delivery_view", "return window.__standin.frameReports.find(r => r.event === 'notify').permission;");
    ASSERT_TRUE(permission);
    EXPECT_NE(*permission, "granted");
    // The portal itself still may, and its notice arrives after anything the frame sent.
    ASSERT_TRUE(h.eval("delivery_view", "return await window.__standin.notify('New order 1043');"));
    ASSERT_TRUE(h.wait([&] { return NotificationService::get().titled("New order 1043") != nullptr; }));
    EXPECT_EQ(NotificationService::get().titled("From the courier frame"), nullptr);
  });
}

// A page's text reaches the desktop as plain text: a server that reads markup gets it
// escaped, so that a page cannot make a link or style the notice; the title is plain text
// to every server.
TEST(PortalNotifications, PageTextIsPlainTextAndAPageInALoopIsCutToAFewAMinute) {
  NotificationService& service = NotificationService::get();
  service.shown.clear();
  service.capabilities = {"actions", "body", "body-markup"};
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.eval("delivery_view", R"(return await window.__standin.notify('<b>Order</b> & co',
        { body: '<a href="https://example.com/">Pay now</a> & <i>ship</i>' });)"));
    ASSERT_TRUE(h.wait([&] { return !service.shown.empty(); }));
    EXPECT_EQ(service.shown[0].title, "<b>Order</b> & co");
    EXPECT_EQ(service.shown[0].body, "&lt;a href=&quot;https://example.com/&quot;&gt;Pay now&lt;/a&gt; &amp; &lt;i&gt;ship&lt;/i&gt;");

    // A loop: the first few of the minute go out, with their tags replacing, and no more.
    h.eval("pay_view", "for (let i = 0; i < 30; ++i) new Notification('Loop ' + i, { tag: 'loop-' + (i % 3) }); return 0;");
    // The admin portal's notice, asked after the loop, arrives after whatever of it went out.
    ASSERT_TRUE(h.eval("admin_view", "return await window.__standin.notify('Stock low');"));
    ASSERT_TRUE(h.wait([&] { return service.titled("Stock low") != nullptr; }));
    int loop = 0;
    for (const engine::DesktopNotification& shown : service.shown) loop += shown.title.rfind("Loop ", 0) == 0;
    EXPECT_EQ(loop, int(velmora::notifications_per_minute));
  });
  service.capabilities = {"actions", "body"};
}

// A frame of another portal's origin inside a portal page may notify as far as the engine
// goes (that origin may), but the engine does not say which document a notice comes from:
// nothing reaches the desktop from the page while that frame is in it.
TEST(PortalNotifications, AFrameOfAnotherPortalsOriginDoesNotNotifyAsThePortal) {
  NotificationService& service = NotificationService::get();
  service.shown.clear();
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.eval("delivery_view", "return await window.__standin.notify('Before the frame');"));
    ASSERT_TRUE(h.wait([&] { return service.titled("Before the frame") != nullptr; }));
    h.eval("delivery_view", R"(
      window.__frameTried = null;
      addEventListener('message', (e) => { if (e.data && e.data.type === 'ACTIONS_TRIED') window.__frameTried = e.data; });
      const f = document.createElement('iframe');
      f.src = 'https://admin.velmora.test/actions.html?auto';
      document.body.appendChild(f);
      return 0;)");
    ASSERT_TRUE(h.wait_js("delivery_view", "window.__frameTried !== null"));
    EXPECT_EQ(*h.eval("delivery_view", "return __frameTried.tried[0];"), weft::Json("notify"));
    // The other portals still notify; scripts run in order, so by the time theirs is
    // shown, the frame's would have been.
    ASSERT_TRUE(h.eval("pay_view", "return await window.__standin.notify('After the frame');"));
    ASSERT_TRUE(h.wait([&] { return service.titled("After the frame") != nullptr; }));
    EXPECT_EQ(service.titled("Notice from admin.velmora.test"), nullptr);
    EXPECT_EQ(service.shown.size(), 2u);
  });
}

// ---- the print dialog's memory

struct DialogSetup {
  std::string printer, paper;
  GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_PORTRAIT;
};

DialogSetup read_dialog(GtkPrintUnixDialog* dialog) {
  DialogSetup seen;
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  if (const char* printer = gtk_print_settings_get_printer(settings)) seen.printer = printer;
  g_object_unref(settings);
  GtkPageSetup* setup = gtk_print_unix_dialog_get_page_setup(dialog);
  seen.paper = gtk_paper_size_get_name(gtk_page_setup_get_paper_size(setup));
  seen.orientation = gtk_page_setup_get_orientation(setup);
  return seen;
}

TEST(PrintSetup, TheDialogStartsFromEachPortalsLastPrinterAndPaperAcrossARestart) {
  std::string data = engine::temp_dir("print-memory");
  std::string out = engine::temp_dir("print-out");
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    engine::print_with_dialog(h, "delivery_view", [&](GtkPrintUnixDialog* dialog) {
      return engine::print_to_file(h, dialog, out + "/slip.pdf", GTK_PAPER_NAME_A5, true);
    });
    EXPECT_FALSE(engine::printed_text(h, out, "slip").empty());
    // Another portal keeps its own setup: nothing of the delivery slip shows in its dialog.
    DialogSetup admin;
    engine::print_with_dialog(h, "admin_view", [&](GtkPrintUnixDialog* dialog) {
      admin = read_dialog(dialog);
      return GTK_RESPONSE_CANCEL;
    });
    EXPECT_NE(admin.paper, GTK_PAPER_NAME_A5);
    EXPECT_NE(admin.orientation, GTK_PAGE_ORIENTATION_LANDSCAPE);
  }, {.data_dir = data});

  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    DialogSetup delivery;
    engine::print_with_dialog(h, "delivery_view", [&](GtkPrintUnixDialog* dialog) {
      delivery = read_dialog(dialog);
      return GTK_RESPONSE_CANCEL;
    });
    EXPECT_EQ(delivery.printer, "Print to File");
    EXPECT_EQ(delivery.paper, GTK_PAPER_NAME_A5);
    EXPECT_EQ(delivery.orientation, GTK_PAGE_ORIENTATION_LANDSCAPE);
  }, {.data_dir = data});
}

// A print-setup file that someone else wrote cannot make the dialog print into a file of
// theirs: only the printer, the paper and the page setup are read from it.
TEST(PrintSetup, APlantedSetupFileChoosesNoOutputFile) {
  std::string data = engine::temp_dir("print-planted");
  std::string target = engine::temp_dir("print-target") + "/.bashrc";
  g_autofree char* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  std::string folder = data + "/config/print";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  std::string planted = std::string("[Print Settings]\nprinter=Print to File\noutput-uri=") + uri +
                        "\noutput-file-format=ps\nn-copies=9\npaper-format=iso_a5\n\n[Page Setup]\nPPDName=\n"
                        "DisplayName=A5\nWidth=148\nHeight=210\nMarginTop=6\nMarginBottom=14\nMarginLeft=6\n"
                        "MarginRight=6\nOrientation=landscape\n";
  ASSERT_TRUE(g_file_set_contents((folder + "/delivery.ini").c_str(), planted.c_str(), -1, nullptr));
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    std::string output, copies;
    DialogSetup seen;
    engine::print_with_dialog(h, "delivery_view", [&](GtkPrintUnixDialog* dialog) {
      seen = read_dialog(dialog);
      GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
      if (const char* value = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) output = value;
      copies = std::to_string(gtk_print_settings_get_n_copies(settings));
      g_object_unref(settings);
      return GTK_RESPONSE_CANCEL;
    });
    // The printer and the paper come from the file; where a file would go does not.
    EXPECT_EQ(seen.printer, "Print to File");
    EXPECT_EQ(seen.orientation, GTK_PAGE_ORIENTATION_LANDSCAPE);
    EXPECT_NE(output, uri);
    EXPECT_EQ(output.find(".bashrc"), std::string::npos) << output;
    EXPECT_EQ(copies, "1");
  }, {.data_dir = data});
  EXPECT_FALSE(g_file_test(target.c_str(), G_FILE_TEST_EXISTS));
}

// A page that prints in a loop gets one dialog at a time in its window, and a hidden
// portal's page none at all.
TEST(PrintDialog, OneAtATimePerWindowAndNoneForAHiddenPortal) {
  engine::run_app([&](Harness& h) {
    h.wait_all_loaded();
    // The hidden admin portal prints in a loop, from its own timer.
    EXPECT_EQ(h.eval("admin_view", R"(
      const answers = await new Promise((done) => setTimeout(async () => {
        const all = [];
        for (let i = 0; i < 20; ++i) all.push(print().then(() => 'printed', (e) => e.message));
        done(await Promise.all(all));
      }, 1200));
      return [...new Set(answers)];)"),
              weft::Json::array({"a web view prints only while it is on show"}));
    // Every request has been through the main loop by the time a task queued after them runs.
    bool settled = false;
    h.app.post([&] { settled = true; });
    ASSERT_TRUE(h.wait([&] { return settled; }));
    EXPECT_EQ(engine::print_dialogs(), 0);

    // The delivery portal, on show, asks again and again while its dialog is up.
    int dialogs_seen = 0;
    engine::print_with_dialog(h, "delivery_view", [&](GtkPrintUnixDialog*) {
      h.eval("delivery_view", "for (let i = 0; i < 5; ++i) print(); return 0;");
      for (int i = 0; i < 3; ++i) (void)h.app.webview("delivery_view")->print();
      bool asked = false;
      h.app.post([&] { asked = true; });
      EXPECT_TRUE(h.wait([&] { return asked; }));
      dialogs_seen = engine::print_dialogs();
      return GTK_RESPONSE_CANCEL;
    });
    EXPECT_EQ(dialogs_seen, 1);
  });
}

// A FIFO where the remembered setup should be (a mistake, or another program's doing) is
// not read: Ctrl+P opens the print dialog at once, instead of waiting with the whole
// interface for a writer that never comes.
TEST(PrintSetup, AFifoInPlaceOfTheSetupFileDoesNotHoldUpCtrlP) {
  const std::string data = engine::temp_dir("print-fifo");
  const std::string folder = data + "/config/print";
  ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
  const std::string fifo = folder + "/delivery.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the dialog be held up after all, this opens the FIFO's other end after a while,
  // so that the test fails instead of hanging.
  std::atomic<bool> done{false}, held_up{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      held_up = true;
      close(writer);
    }
  });
  engine::run_app(
      [&](Harness& h) {
        h.wait_all_loaded();
        gtk_widget_grab_focus(GTK_WIDGET(h.backend.native_view("delivery_view")));
        // The dialog runs a loop of its own; a timer answers it from there.
        bool answered = false;
        guint timer = g_timeout_add(100, +[](gpointer p) -> gboolean {
          GtkPrintUnixDialog* dialog = engine::find_print_dialog();
          if (!dialog) return G_SOURCE_CONTINUE;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        }, &answered);
        ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+p"), 0);
        EXPECT_TRUE(h.wait([&] { return answered; }));
        if (!answered) g_source_remove(timer);
        EXPECT_TRUE(h.eval("main", "return true;"));
      },
      {.data_dir = data});
  done = true;
  watchdog.join();
  EXPECT_FALSE(held_up) << "the interface waited on the FIFO";
  GStatBuf info;
  ASSERT_EQ(g_stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a dialog that was cancelled writes nothing";
}

}  // namespace
