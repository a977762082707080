// Which view a key press belongs to when an engine gives it back through the window:
// sequences of presses as the window and its views see them, and what the window is told.
#include "returned_keys.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using weft::gtk::ReturnedKeys;

// Stand-ins for the window's widgets.
const int widgets[3] = {};
const void* const admin = &widgets[0];
const void* const pay = &widgets[1];
const void* const entry = &widgets[2];

constexpr ReturnedKeys::Key control{1000, 37, 0xffe3, 0};
constexpr ReturnedKeys::Key digit_one{1200, 10, '1', 0};

TEST(ReturnedKeys, APressGivenBackAfterTheKeyboardMovedGoesToTheViewItWasTypedIn) {
  const struct {
    const char* what;
    const void* focus_when_back;  // where the keyboard is when the press comes back
    const void* goes_to;          // the view the window gives it to itself, or null
  } cases[] = {
      // The switch moved the keyboard to another portal before the engine answered.
      {"another portal's view", pay, admin},
      // Control with F opened the find bar meanwhile.
      {"the find bar's entry", entry, admin},
      {"no widget at all", nullptr, admin},
      // The ordinary case: the engine's own second pass, left to the window.
      {"the view it was typed in", admin, nullptr},
  };
  for (const auto& c : cases) {
    ReturnedKeys keys;
    EXPECT_TRUE(keys.handed(control, admin)) << c.what;
    EXPECT_EQ(keys.returned_elsewhere(control, c.focus_when_back), c.goes_to) << c.what;
  }
}

TEST(ReturnedKeys, AFreshPressIsNeverTakenForAReturnedOne) {
  ReturnedKeys keys;
  // Seen by the window before any view: it belongs to whoever has the keyboard.
  EXPECT_EQ(keys.returned_elsewhere(digit_one, pay), nullptr);
  keys.handed(control, admin);
  // The same key at another moment is another press.
  ReturnedKeys::Key later = control;
  later.time += 1;
  EXPECT_EQ(keys.returned_elsewhere(later, pay), nullptr);
  // A press coming back to its own view is not handed again: the view notes no new input.
  EXPECT_FALSE(keys.handed(control, admin));
  EXPECT_TRUE(keys.handed(later, pay));
  EXPECT_EQ(keys.returned_elsewhere(control, pay), admin);
  EXPECT_EQ(keys.returned_elsewhere(later, admin), pay);
}

TEST(ReturnedKeys, OnlyTheLatestPressesAreKept) {
  ReturnedKeys keys;
  keys.handed(control, admin);
  for (std::uint32_t i = 1; i <= ReturnedKeys::kept; ++i) keys.handed({control.time + i, 10, '1', 0}, pay);
  // The oldest went first; the newest are all still known.
  EXPECT_EQ(keys.returned_elsewhere(control, pay), nullptr);
  EXPECT_EQ(keys.returned_elsewhere({control.time + 1, 10, '1', 0}, admin), pay);
  EXPECT_EQ(keys.returned_elsewhere({control.time + ReturnedKeys::kept, 10, '1', 0}, admin), pay);
}

}  // namespace
