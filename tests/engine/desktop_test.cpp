// The workstation on the desktop: notifications through the desktop's notification
// service.
#include <gtk/gtk.h>

#include "harness.h"

namespace {

using engine::Harness;
using engine::NotificationService;

TEST(DesktopNotifications, ReachTheDesktopServiceAndAClickRunsTheirAction) {
  NotificationService& service = NotificationService::get();
  engine::run_app([&](Harness& h) {
    int activated = 0;
    weft::Notification note{"service-test", "Order 1042 is ready", "Rahim, Dhaka", [&] { ++activated; }};
    ASSERT_TRUE(h.app.show_notification(note));
    ASSERT_TRUE(h.wait([&] { return service.titled("Order 1042 is ready") != nullptr; }));
    const engine::DesktopNotification shown = *service.titled("Order 1042 is ready");
    EXPECT_EQ(shown.body, "Rahim, Dhaka");
    // A click on the body is the desktop's "default" action.
    EXPECT_NE(std::find(shown.actions.begin(), shown.actions.end(), "default"), shown.actions.end());
    service.click(shown.id);
    ASSERT_TRUE(h.wait([&] { return activated == 1; }));
  });
}

}  // namespace
