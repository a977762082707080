// The platform's notice bars in the real window: drawn by GTK over one view's area, shown
// only with that view, pressed by the pointer as a user does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.h"
#include "velmora/commands.h"

namespace {

using engine::Harness;

// Quick Pay's band, under the top of its view.
constexpr engine::Rgb pay_band{0x05, 0x96, 0x69};

TEST(NoticeBar, LiesOverItsViewShowsWithItAndReportsTheButtonPressed) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    auto choices = std::make_shared<std::vector<std::string>>();
    auto notice = [&](std::string id, std::string text) {
      weft::Notice n;
      n.id = std::move(id);
      n.text = std::move(text);
      n.buttons = {{"first", "First"}, {"second", "Second"}};
      n.closable = true;
      n.kind = weft::NoticeKind::warning;
      n.on_choice = [choices](const std::string& choice) { choices->push_back(choice); };
      return n;
    };
    weft::WebView* pay = h.app.webview("pay_view");
    ASSERT_TRUE(pay->show_notice(notice("test", "Quick Pay says something.")));
    GtkWidget* bar = h.backend.native_notice("pay_view", "test");
    ASSERT_TRUE(bar);
    EXPECT_EQ(engine::notice_text(bar), "Quick Pay says something.");
    // The pay portal is hidden, and so is its bar.
    EXPECT_FALSE(gtk_widget_is_drawable(bar));

    velmora::switch_portal(h.app, "pay");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(bar) && gtk_widget_get_allocated_height(bar) > 1; }));
    // Along the top of the portal's area, under the title bar, as wide as the view.
    engine::Rect where = engine::content_rect(h, bar);
    weft::LogicalSize view = *pay->size();
    EXPECT_EQ(where.x, 0);
    EXPECT_EQ(where.y, 48);
    EXPECT_EQ(where.width, int(view.width));
    EXPECT_LT(where.height, 100);
    // Drawn over the page: the portal's band does not show through the bar, and shows
    // right below it.
    const int middle = where.y + where.height / 2;
    ASSERT_TRUE(h.wait([&] { return !h.pixel(where.width / 2, middle).near(pay_band); })) << h.pixel(where.width / 2, middle);

    // Another notice stacks below; one with the same id replaces it in place.
    ASSERT_TRUE(pay->show_notice(notice("other", "Another word.")));
    ASSERT_TRUE(pay->show_notice(notice("test", "Replaced.")));
    bar = h.backend.native_notice("pay_view", "test");
    GtkWidget* other = h.backend.native_notice("pay_view", "other");
    ASSERT_TRUE(bar && other);
    EXPECT_EQ(engine::notice_text(bar), "Replaced.");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(other) && gtk_widget_get_allocated_height(other) > 1; }));
    EXPECT_EQ(engine::content_rect(h, bar).y, 48);
    EXPECT_GE(engine::content_rect(h, other).y, 48 + engine::content_rect(h, bar).height);
    pay->remove_notice("other");
    EXPECT_EQ(h.backend.native_notice("pay_view", "other"), nullptr);
    EXPECT_TRUE(choices->empty()) << "a replaced or removed notice reports nothing";

    // A press on a button, as a user makes it: the bar goes and says which.
    h.click_widget(engine::notice_button(bar, "Second"));
    ASSERT_TRUE(h.wait([&] { return !choices->empty(); }));
    EXPECT_EQ(*choices, std::vector<std::string>{"second"});
    EXPECT_EQ(h.backend.native_notice("pay_view", "test"), nullptr);
    ASSERT_TRUE(h.wait([&] { return h.pixel(where.width / 2, middle).near(pay_band); })) << h.pixel(where.width / 2, middle);
    // The keyboard stays in the page.
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(h.backend.native_view("pay_view"))));

    // The close button says so with the empty choice.
    ASSERT_TRUE(pay->show_notice(notice("test", "Close me.")));
    h.click_widget(engine::notice_button(h.backend.native_notice("pay_view", "test"), ""));
    ASSERT_TRUE(h.wait([&] { return choices->size() == 2; }));
    EXPECT_EQ(choices->back(), std::string(weft::notice_closed));

    // Another portal on show takes the bar out of sight with its view.
    ASSERT_TRUE(pay->show_notice(notice("test", "Hidden with its view.")));
    bar = h.backend.native_notice("pay_view", "test");
    ASSERT_TRUE(h.wait([&] { return gtk_widget_is_drawable(bar); }));
    velmora::switch_portal(h.app, "delivery");
    ASSERT_TRUE(h.wait([&] { return !gtk_widget_is_drawable(bar); }));
    EXPECT_EQ(choices->size(), 2u);
  });
}

}  // namespace
