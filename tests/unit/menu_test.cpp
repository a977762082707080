// The application menu and the tray against the in-memory backend: their items, what each
// choice does, and how they are installed.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "test_app.h"
#include "velmora/menus.h"
#include "velmora/scripts.h"

namespace {

using weft::MenuEntry;
using weft::StandardItem;
using weft::testing::TestBackend;

MenuEntry item(const char* id, const char* label, const char* key) {
  return MenuEntry::item(id, label, weft::command_key(key));
}
MenuEntry standard(StandardItem role, const char* label = "") { return MenuEntry::standard(role, label); }

TEST(Menus, TheMenuBarHasItsSixSubmenusInOrder) {
  // Find… names its key but leaves it to what has the focus: a portal page's find bar, or
  // the title bar page's full screen.
  MenuEntry find = item("menu_find", "Find…", "f");
  find.accelerator_named_only = true;
  // Control with "=" zooms in too, the key of "+" without Shift.
  MenuEntry zoom_in = item("menu_zoom_in", "Zoom In", "+");
  zoom_in.more_accelerators = {weft::command_key("=")};
  const weft::MenuBar expected{{
      {"Velmora",
       true,
       {standard(StandardItem::about, "About Velmora"), MenuEntry::separator(), standard(StandardItem::services),
        MenuEntry::separator(), standard(StandardItem::hide, "Hide Velmora"),
        standard(StandardItem::hide_others, "Hide Others"), standard(StandardItem::show_all, "Show All"),
        MenuEntry::separator(), standard(StandardItem::quit, "Quit Velmora")}},
      {"File",
       true,
       {item("menu_print", "🖨️ Print Slips / Page", "p"),
        MenuEntry::check("menu_print_without_asking", "Print Without Asking")}},
      {"Edit",
       true,
       {standard(StandardItem::undo), standard(StandardItem::redo), MenuEntry::separator(), standard(StandardItem::cut),
        standard(StandardItem::copy), standard(StandardItem::paste), standard(StandardItem::select_all),
        MenuEntry::separator(), find, item("menu_find_next", "Find Next", "g"),
        MenuEntry::item("menu_find_previous", "Find Previous", weft::Accelerator{"g", true})}},
      {"View",
       true,
       {standard(StandardItem::toggle_full_screen, "Toggle Full Screen"), MenuEntry::separator(), zoom_in,
        item("menu_zoom_out", "Zoom Out", "-"), item("menu_zoom_reset", "Actual Size", "0"), MenuEntry::separator(),
        item("menu_reload", "🔄 Reload Active Tab", "r")}},
      {"Portals",
       true,
       {item("menu_delivery", "🚚 Order & Delivery Desk", "1"), item("menu_admin", "👑 Shop Admin & Analytics", "2"),
        item("menu_pay", "💳 Quick Pay Hub", "3")}},
      {"Window",
       true,
       {standard(StandardItem::minimize), standard(StandardItem::zoom), standard(StandardItem::toggle_full_screen),
        standard(StandardItem::close_window)}},
  }};
  EXPECT_EQ(velmora::application_menu(), expected);
}

TEST(Menus, TheTrayHasFourPlainItemsWithTheMenusPortalLabels) {
  weft::TrayIcon tray = velmora::tray_icon();
  EXPECT_EQ(tray.items, (std::vector<MenuEntry>{MenuEntry::item("tray_delivery", "🚚 Order & Delivery Desk"),
                                                MenuEntry::item("tray_admin", "👑 Shop Admin & Analytics"),
                                                MenuEntry::item("tray_pay", "💳 Quick Pay Hub"),
                                                MenuEntry::item("quit", "Quit Velmora")}));
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.on_menu_event);
  // Each emoji label is one pictograph (and the print label's presentation selector), then a space.
  const std::pair<std::string, std::string> leads[] = {
      {velmora::application_menu().submenus[1].entries[0].label, "\xF0\x9F\x96\xA8\xEF\xB8\x8F "},
      {velmora::application_menu().submenus[3].entries.back().label, "\xF0\x9F\x94\x84 "},
      {tray.items[0].label, "\xF0\x9F\x9A\x9A "},
      {tray.items[1].label, "\xF0\x9F\x91\x91 "},
      {tray.items[2].label, "\xF0\x9F\x92\xB3 "}};
  for (const auto& [label, lead] : leads) EXPECT_EQ(label.rfind(lead, 0), 0u) << label;
}

// What one choice does, given to every menu handler as the platform does: each id is
// acted on once, by its own menu, and is compared exactly.
struct ChoiceCase {
  const char* id;
  std::vector<std::string> effects;  // backend operations other than geometry and posts
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

std::vector<std::string> effects(const TestBackend& backend) {
  std::vector<std::string> out;
  for (const std::string& line : backend.log) {
    for (const char* kind : {"show ", "hide ", "focus ", "evaluate ", "print ", "reload ", "exit "}) {
      if (line.rfind(kind, 0) == 0) out.push_back(line);
    }
  }
  return out;
}

TEST_P(Choice, RunsItsOwnItemOnce) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
    // The admin portal is on show, so the print and reload items act on it.
    app.state<velmora::ActivePortal>()->set("admin");
    b.choose(GetParam().id);
    b.run_pending();
    EXPECT_EQ(effects(b), GetParam().effects);
  });
}

std::vector<std::string> switch_to(const std::string& key) {
  const std::string target = key + "_view";
  std::vector<std::string> out;
  for (const char* label : {"delivery_view", "admin_view", "pay_view"}) {
    if (target == label) {
      out.push_back(std::string("show ") + label);
      out.push_back(std::string("focus ") + label);
      out.push_back(std::string("evaluate ") + label + " " + std::string(velmora::activation_script));
    } else {
      out.push_back(std::string("hide ") + label);
    }
  }
  out.push_back("evaluate main " + velmora::tab_sync_script(key));
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Choice,
    testing::Values(ChoiceCase{"menu_print", {"print admin_view"}},
                    ChoiceCase{"menu_reload", {"reload admin_view"}},
                    ChoiceCase{"menu_delivery", switch_to("delivery")}, ChoiceCase{"menu_admin", switch_to("admin")},
                    ChoiceCase{"menu_pay", switch_to("pay")}, ChoiceCase{"tray_delivery", switch_to("delivery")},
                    ChoiceCase{"tray_admin", switch_to("admin")}, ChoiceCase{"tray_pay", switch_to("pay")},
                    ChoiceCase{"quit", {"exit 0"}},
                    // Ids that are nobody's: near misses in case, spacing and prefix.
                    ChoiceCase{"MENU_PAY", {}}, ChoiceCase{"menu_pay ", {}}, ChoiceCase{"pay", {}},
                    ChoiceCase{"Quit", {}}, ChoiceCase{"tray_quit", {}}, ChoiceCase{"", {}}),
    [](const auto& info) {
      std::string name = info.param.id;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name.empty() ? std::string("empty") : name + "_" + std::to_string(info.index);
    });

TEST(Menus, EachHandlerIgnoresTheOtherMenusIds) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
    for (const char* id : {"menu_print", "menu_reload", "menu_delivery", "menu_admin", "menu_pay"})
      velmora::on_tray_menu_event(app, id);
    for (const char* id : {"tray_delivery", "tray_admin", "tray_pay", "quit"})
      velmora::on_application_menu_event(app, id);
    b.run_pending();
    EXPECT_EQ(effects(b), std::vector<std::string>{});
  });
}

TEST(Menus, SetupInstallsTheMenuThenTheTrayThenTheMenusHandler) {
  TestBackend backend;
  std::size_t handlers = 0;
  backend.drive = [&](weft::App& app, TestBackend&) { handlers = app.menu_handler_count(); };
  std::ostringstream err;
  ASSERT_EQ(velmora::run(backend, unit::launch_options(), err), 0) << err.str();
  std::vector<std::string> order;
  for (const std::string& line : backend.log)
    if (line == "show delivery_view" || line == "menu set" || line == "tray create") order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{"show delivery_view", "menu set", "tray create"}));
  ASSERT_TRUE(backend.menu && backend.tray);
  EXPECT_EQ(*backend.menu, velmora::application_menu());
  EXPECT_EQ(backend.tray->items, velmora::tray_icon().items);
  // The tray's handler came first; the menu's was registered after it.
  EXPECT_EQ(backend.handlers_before_tray, 0u);
  EXPECT_EQ(handlers, 2u);
}

// Without a status bar the application starts all the same and says so once.
TEST(Menus, WithoutAStatusBarTheApplicationStartsAndSaysSoOnce) {
  for (weft::TrayPlacement placement : {weft::TrayPlacement::no_status_bar, weft::TrayPlacement::shown}) {
    TestBackend backend;
    backend.tray_placement = placement;
    std::ostringstream captured;
    std::streambuf* old = std::cerr.rdbuf(captured.rdbuf());
    bool drove = false;
    unit::with_app(backend, [&](weft::App&, TestBackend& b) {
      drove = true;
      b.choose("tray_pay");
    });
    std::cerr.rdbuf(old);
    EXPECT_TRUE(drove);
    const std::string said = captured.str();
    if (placement == weft::TrayPlacement::shown) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said, "Velmora: no status notifier host is running on this desktop, so the tray icon is not shown\n");
    }
  }
}

// The platform's side: every handler gets every event, in the order of registration, and a
// tray that cannot be created registers no handler.
TEST(MenuEvents, GoToEveryHandlerInOrder) {
  TestBackend backend;
  std::vector<std::string> seen;
  backend.drive = [&](weft::App& app, TestBackend& b) {
    const std::size_t before = app.menu_handler_count();
    app.on_menu_event([&](weft::App&, const std::string& id) { seen.push_back("first " + id); });
    app.on_menu_event([&](weft::App& a, const std::string& id) {
      seen.push_back("second " + id);
      // One registered while an event is delivered gets the next event, not this one.
      if (a.menu_handler_count() == before + 2) a.on_menu_event([&](weft::App&, const std::string& i) { seen.push_back("third " + i); });
    });
    b.choose("x");
    b.choose("y");
    b.fail_tray = true;
    weft::TrayIcon tray;
    tray.on_menu_event = [&](weft::App&, const std::string&) { seen.push_back("tray"); };
    EXPECT_FALSE(app.create_tray(tray));
    b.choose("z");
  };
  std::ostringstream err;
  ASSERT_EQ(velmora::run(backend, unit::launch_options(), err), 0) << err.str();
  EXPECT_EQ(seen, (std::vector<std::string>{"first x", "second x", "first y", "second y", "third y", "first z",
                                            "second z", "third z"}));
}

TEST(BundleInfo, ReadsStringValuesByKey) {
  const std::string plist = R"(<plist version="1.0"><dict>
  <key>CFBundleName</key>
  <string>Velmora &amp; Co</string>
  <key>CFBundleVersion</key><integer>3</integer>
  <key>Empty</key><string></string>
</dict></plist>)";
  const std::pair<const char*, const char*> cases[] = {
      {"CFBundleName", "Velmora & Co"}, {"CFBundleVersion", ""}, {"Empty", ""}, {"Missing", ""}, {"CFBundle", ""}};
  for (auto [key, value] : cases) EXPECT_EQ(weft::bundle_value(plist, key), value) << key;
}

}  // namespace
