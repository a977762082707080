// A notice bar: a short message across the top of one web view's area, with a few buttons,
// drawn by the platform itself over the view (GTK widgets here, AppKit views on macOS). It is
// never part of the page: a page can neither draw one, nor read, move or press it, so what
// a bar says is the application's own word, even while the page under it is stuck.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/result.h"

namespace weft {

struct NoticeButton {
  std::string id;     // what Notice::on_choice receives when it is pressed; never empty
  std::string label;  // what the button says
};

// How a bar reads at a glance; each platform draws the kinds in its own style.
enum class NoticeKind {
  info,      // something happened that the user should know of
  warning,   // something is wrong and may need the user
  question,  // the application waits for the user's answer
};

struct Notice {
  // Names the bar within its view: showing another with the same id replaces it in place.
  std::string id;
  // Plain text, never markup; the platform wraps it to the view's width.
  std::string text;
  // In the order they are shown, at the bar's end. A bar may have none.
  std::vector<NoticeButton> buttons;
  // Whether the bar has a close button (and closes by the platform's usual key for it).
  bool closable = false;
  NoticeKind kind = NoticeKind::info;
  // Runs on the main thread, once, when the user presses one of the bar's buttons (with
  // its id) or closes the bar (with notice_closed); the bar is gone by then. A bar that the
  // application replaces or removes reports nothing.
  std::function<void(const std::string& choice)> on_choice;
};

// What Notice::on_choice receives when the user closes the bar.
inline constexpr std::string_view notice_closed = "";

// Whether a backend can show the notice: it has an id, and so has each of its buttons.
Status check_notice(const Notice& notice);

}  // namespace weft
