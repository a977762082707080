// The product started as the program `velmora` starts: its configuration file, its page for
// a build with no portal address, and what a second launch may hand the running window.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.h"
#include "weft/small_file.h"

namespace {

using engine::Harness;

// A start as the program makes it, with its files in a folder of the test's own: the
// system's file is never the machine's /etc/velmora/portals.conf.
velmora::ProductStart product_start(const std::string& folder) {
  velmora::ProductStart start;
  start.user_file = velmora::user_portal_file(folder + "/config");
  start.system_file = folder + "/etc/portals.conf";
  // Built with the shop's real-looking origins: only a file can send the views to the stand-ins.
  start.built_in = {"shop.example.com", "https://delivery.shop.example.com", "https://admin.shop.example.com",
                    "https://pay.shop.example.com"};
  start.read_file = [](const std::string& path) {
    return weft::read_small_file(path, velmora::max_portal_file_bytes);
  };
  return start;
}

void write_file(const std::string& path, const std::string& text) {
  g_autofree char* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  ASSERT_TRUE(g_file_set_contents(path.c_str(), text.c_str(), -1, nullptr)) << path;
}

std::string page_text(Harness& h, const std::string& label) {
  auto text = h.eval(label, "return document.body ? document.body.innerText : '';");
  return text && text->is_string() ? text->get<std::string>() : "";
}

TEST(Product, LoadsThePortalsItsConfigurationFileNames) {
  const std::string folder = engine::temp_dir("product");
  velmora::ProductStart start = product_start(folder);
  write_file(start.system_file,
             "# the stand-in portals\n[Portals]\nParentDomain=velmora.test\nDelivery=https://delivery.velmora.test\n"
             "Admin=https://admin.velmora.test\nPay=https://pay.velmora.test\n");
  int status = engine::run_product(
      [&](Harness& h) {
        h.wait_all_loaded();
        // The stand-ins answer on these origins only: the pages came from them.
        EXPECT_EQ(*h.eval("delivery_view", "return location.origin;"), "https://delivery.velmora.test");
        EXPECT_EQ(*h.eval("admin_view", "return location.origin;"), "https://admin.velmora.test");
        EXPECT_EQ(*h.eval("pay_view", "return location.origin;"), "https://pay.velmora.test");
        EXPECT_EQ(*h.eval("delivery_view", "return window.__VELMORA_APP__ === true;"), true);
        // Orders are typed in English and Bengali: the pages check both spellings, from
        // once the page on show is up.
        WebKitWebContext* context = h.backend.web_context();
        EXPECT_TRUE(h.wait([&] { return webkit_web_context_get_spell_checking_enabled(context); }));
        const gchar* const* languages = webkit_web_context_get_spell_checking_languages(context);
        std::string checked;
        for (int i = 0; languages && languages[i]; ++i) checked += std::string(languages[i]) + " ";
        EXPECT_EQ(checked, "en_US bn_BD ") << "the dictionaries of hunspell-en-us and hunspell-bn";
      },
      start);
  EXPECT_EQ(status, 0);
}

TEST(Product, AFileThatFailsItsCheckStopsTheStartBeforeAnyWindow) {
  const std::string folder = engine::temp_dir("product");
  velmora::ProductStart start = product_start(folder);
  write_file(start.user_file, "[Portals]\nParentDomain=velmora.test\nDelivery=https://delivery.velmora.test\n"
                              "Admin=https://admin.velmora.test/\nPay=https://pay.velmora.test\n");
  // The system's file is valid, and is not taken in the user's place.
  write_file(start.system_file, "[Portals]\nParentDomain=velmora.test\nDelivery=https://delivery.velmora.test\n"
                                "Admin=https://admin.velmora.test\nPay=https://pay.velmora.test\n");
  bool drove = false;
  std::string err;
  int status = engine::run_product([&](Harness&) { drove = true; }, start, {}, &err);
  EXPECT_EQ(status, 101);
  EXPECT_FALSE(drove);
  EXPECT_EQ(err, "error while running Velmora application: " + start.user_file +
                     ": Admin: is \"https://admin.velmora.test/\": it must not have a path or a trailing slash\n");
}

TEST(Product, WithNoPortalAddressEachPortalShowsOurPageNamingTheFiles) {
  const std::string folder = engine::temp_dir("product");
  velmora::ProductStart start = product_start(folder);
  start.built_in = {"velmora.test", "https://delivery.velmora.test", "https://admin.velmora.test",
                    "https://pay.velmora.test"};
  int status = engine::run_product(
      [&](Harness& h) {
        ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
        for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
          SCOPED_TRACE(label);
          ASSERT_TRUE(h.wait_js(label, "document.getElementById('velmora-no-portal-address')"));
          const std::string text = page_text(h, label);
          EXPECT_NE(text.find("No portal address is set up"), std::string::npos) << text;
          EXPECT_NE(text.find(start.system_file), std::string::npos) << text;
          EXPECT_NE(text.find(start.user_file), std::string::npos) << text;
          EXPECT_NE(text.find("Delivery=https://delivery.example-shop.com"), std::string::npos) << text;
          EXPECT_EQ(text.find("cannot be reached"), std::string::npos) << text;
        }
        // Nothing was asked of the network: the stand-ins, which answer for velmora.test, saw
        // no page of theirs load.
        for (const char* label : {"delivery_view", "admin_view", "pay_view"})
          EXPECT_EQ(*h.eval(label, "return typeof window.__standin;"), "undefined") << label;
        // A reload shows the same page again, and still asks nothing of the network (which in
        // this test would reach the stand-ins).
        ASSERT_TRUE(h.eval("admin_view", "window.__beforeReload = true; return 0;"));
        ASSERT_TRUE(h.app.webview("admin_view")->reload());
        ASSERT_TRUE(h.wait_js("admin_view", "!window.__beforeReload && document.getElementById('velmora-no-portal-address')"));
        EXPECT_EQ(*h.eval("admin_view", "return typeof window.__standin;"), "undefined");
      },
      start);
  EXPECT_EQ(status, 0);
}

// A second launch of the product, while it runs, hands over nothing but "come forward":
// an address or an option on its command line never reaches the running window.
TEST(Product, ASecondLaunchNeverHandsTheRunningWindowAnAddressOrAnAction) {
  const std::string folder = engine::temp_dir("product");
  velmora::ProductStart start = product_start(folder);
  write_file(start.user_file, "[Portals]\nParentDomain=velmora.test\nDelivery=https://delivery.velmora.test\n"
                              "Admin=https://admin.velmora.test\nPay=https://pay.velmora.test\n");
  engine::clear_opened_in_browser();
  int status = engine::run_product(
      [&](Harness& h) {
        h.wait_all_loaded();
        GtkWidget* window = h.backend.native_window("main");
        ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
        const std::string out = folder + "/second";
        const std::string program = std::string(VELMORA_PROGRAM);
        auto launch = [&](const std::string& args) {
          return h.command("'" + program + "' " + args + " >'" + out + ".out' 2>'" + out + ".err'");
        };
        auto said = [&](const char* suffix) {
          g_autofree char* text = nullptr;
          g_file_get_contents((out + suffix).c_str(), &text, nullptr, nullptr);
          return std::string(text ? text : "");
        };
        const std::size_t asked_before = engine::navigation_requests(h, "delivery_view").size();
        for (const std::string args : {"https://foreign.velmora.test/", "--gapplication-service",
                                       "-- https://admin.velmora.test/#orders/delete-all", "--display=:0 --sync"}) {
          SCOPED_TRACE(args);
          EXPECT_EQ(launch(args), 2);
          EXPECT_EQ(said(".out"), "");
          const std::string err = said(".err");
          EXPECT_EQ(err.rfind("velmora: ", 0), 0u) << err;
          EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        // A plain second launch only brings the window forward.
        gtk_window_iconify(GTK_WINDOW(window));
        GdkWindow* gdk = gtk_widget_get_window(window);
        ASSERT_TRUE(h.wait([&] { return gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED; }));
        EXPECT_EQ(launch(""), 0) << said(".err");
        EXPECT_TRUE(h.wait([&] { return !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED); }));

        for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
          const std::string url = h.app.webview(label)->url();
          EXPECT_EQ(url.find("foreign"), std::string::npos) << label << " " << url;
          EXPECT_EQ(url.find("delete-all"), std::string::npos) << label << " " << url;
        }
        EXPECT_EQ(engine::navigation_requests(h, "delivery_view").size(), asked_before);
        EXPECT_TRUE(engine::opened_in_browser().empty());
        EXPECT_TRUE(h.app.webview("delivery_view")->visible());
      },
      start, {.single_instance = true});
  EXPECT_EQ(status, 0);
}

}  // namespace
