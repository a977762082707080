// The application menu and the tray against the in-memory backend: their items, what each
// choice does, and how they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>

#include "test_app.h"
#include "velmora/menus.h"
#include "velmora/scripts.h"

namespace {

using weft::MenuEntry;
using weft::testing::TestBackend;


// Every item the user can choose, in the menu bar and in the tray, is one that a handler acts
// on: an item whose id no handler knows (a typo, an item added to the menu but not to its
// handler) would do nothing when chosen. The menus' words and order, as the user meets
// them, are proven in the engine tier (Menu.F10OpensTheMenuUnderTheBandAndItClosesWhenUsed).
TEST(Menus, EveryItemTheUserCanChooseDoesSomething) {
  std::vector<MenuEntry> choosable = velmora::tray_icon().items;
  for (const weft::Submenu& submenu : velmora::application_menu().submenus)
    for (const MenuEntry& entry : submenu.entries)
      if (entry.kind == MenuEntry::Kind::item || entry.kind == MenuEntry::Kind::check) choosable.push_back(entry);
  ASSERT_FALSE(choosable.empty());
  for (const MenuEntry& entry : choosable) {
    SCOPED_TRACE(entry.label + " (" + entry.id + ")");
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      // Another portal than the first is on show, so that a switch to any portal shows.
      app.state<velmora::ActivePortal>()->set("admin");
      b.choose(entry.id);
      b.run_pending();
      std::vector<std::string> done;
      for (const std::string& line : b.log)
        if (line.rfind("choose ", 0) != 0 && line.rfind("post ", 0) != 0) done.push_back(line);
      EXPECT_FALSE(done.empty()) << "choosing it did nothing";
    });
  }
}

// A key chooses one item only: two items named with the same key would leave one of them
// out of reach of the keyboard, whichever the platform picked.
TEST(Menus, NoKeyIsGivenToTwoItems) {
  std::map<std::pair<std::string, bool>, std::string> taken;
  for (const weft::Submenu& submenu : velmora::application_menu().submenus)
    for (const MenuEntry& entry : submenu.entries) {
      std::vector<weft::Accelerator> keys = entry.more_accelerators;
      if (entry.accelerator) keys.push_back(*entry.accelerator);
      for (const weft::Accelerator& key : keys) {
        auto [at, fresh] = taken.emplace(std::pair{key.key, key.shift}, entry.label);
        EXPECT_TRUE(fresh) << (key.shift ? "Shift+" : "") << key.key << " is given to " << at->second << " and "
                           << entry.label;
      }
    }
  EXPECT_GE(taken.size(), 10u) << "the menu names its keys";
}

// The Portals submenu's keys follow the tabs from left to right, as the title bar shows them
// (delivery, admin, pay), and each item says what the tray's item for the same portal says.
TEST(Menus, ThePortalKeysFollowTheTabsAndTheLabelsMatchTheTrays) {
  const weft::MenuBar bar = velmora::application_menu();
  const auto portals = std::find_if(bar.submenus.begin(), bar.submenus.end(),
                                    [](const weft::Submenu& s) { return s.title == "Portals"; });
  ASSERT_NE(portals, bar.submenus.end());
  const std::pair<const char*, const char*> tabs[] = {{"1", "delivery"}, {"2", "admin"}, {"3", "pay"}};
  for (const auto& [key, portal] : tabs) {
    SCOPED_TRACE(key);
    const auto entry = std::find_if(portals->entries.begin(), portals->entries.end(), [&](const MenuEntry& e) {
      return e.accelerator == weft::command_key(key);
    });
    ASSERT_NE(entry, portals->entries.end());
    auto shown_after = [&](const std::string& id) {
      std::string shown;
      TestBackend backend;
      unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
        app.state<velmora::ActivePortal>()->set(std::string(portal) == "pay" ? "delivery" : "pay");
        b.choose(id);
        b.run_pending();
        shown = app.state<velmora::ActivePortal>()->get();
      });
      return shown;
    };
    EXPECT_EQ(shown_after(entry->id), portal);
    // The tray's item that shows the same portal has the same words.
    bool found = false;
    for (const MenuEntry& tray_item : velmora::tray_icon().items) {
      if (tray_item.id == "quit" || shown_after(tray_item.id) != portal) continue;
      found = true;
      EXPECT_EQ(tray_item.label, entry->label);
    }
    EXPECT_TRUE(found) << "no tray item shows " << portal;
  }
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
