// Key presses that a web view's engine gives back to the window after its page let them
// pass, and whose view they belong to.
//
// The engine hands a key press to its page in another process and answers later. A press
// the page left alone comes back: the engine marks its view so that the view lets the next
// press it sees go by, and sends the press through the window again, meaning it for the
// same view. When the keyboard has moved meanwhile (a portal switch by Control with a
// digit, the find bar) the window gives that press to the widget that has the keyboard
// now: another page receives a key the user typed elsewhere, and the mark stays on the
// first view, where it swallows the first key typed once that view has the keyboard
// again (a scanner's first digit after switching back). The window therefore recognises
// such a press and gives it to the view it came from.
//
// Plain state with no toolkit in it, so that the unit tier drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace weft::gtk {

class ReturnedKeys {
 public:
  // A key press as the window system tells it: its time stamp, key code, key and
  // modifiers. The engine gives back a copy of the very press, so all four are equal.
  struct Key {
    std::uint32_t time = 0;
    std::uint32_t keycode = 0;
    std::uint32_t keyval = 0;
    std::uint32_t state = 0;
    bool operator==(const Key&) const = default;
  };

  // Presses handed to engines that may still come back; the oldest goes first. A view's
  // engine answers its presses in order, so only those typed just before the keyboard
  // moved can still be on their way.
  static constexpr std::size_t kept = 64;

  // `key` reached the view `view` before its engine. Remembered as handed to that view's
  // engine; a press it knows already is one coming back, and false says so.
  bool handed(const Key& key, const void* view);

  // `key` reaches the window while the keyboard is in `focus` (a widget, or null): the view
  // whose engine gives it back when that is not `focus`, otherwise null (a fresh press, or
  // one coming back to the view that still has the keyboard).
  const void* returned_elsewhere(const Key& key, const void* focus) const;

 private:
  std::deque<std::pair<Key, const void*>> keys_;
};

inline bool ReturnedKeys::handed(const Key& key, const void* view) {
  for (const auto& [known, owner] : keys_)
    if (known == key) return false;
  keys_.emplace_back(key, view);
  if (keys_.size() > kept) keys_.pop_front();
  return true;
}

inline const void* ReturnedKeys::returned_elsewhere(const Key& key, const void* focus) const {
  for (const auto& [known, owner] : keys_)
    if (known == key) return owner == focus ? nullptr : owner;
  return nullptr;
}

}  // namespace weft::gtk
