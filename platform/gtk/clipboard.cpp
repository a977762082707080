// The clipboard's text, read for the title bar's check for an order every few seconds.
//
// Measured with 40 MB of text on the clipboard: the transfer itself runs on the main loop
// in small pieces (about a quarter of a second in all, never more than 30 ms at a time);
// what held the loop for a second at every check was everything after it: GTK's
// conversion of the whole text, our copy, and the reply's JSON through the engine. So the
// text is taken as the bytes the clipboard's owner offers, and what is longer than the
// caller can use is answered with the empty text before anything is copied or converted;
// and the clipboard is read again only when its content has changed since.
#include <algorithm>
#include <cstring>
#include <utility>

#include "gtk_internal.h"

namespace weft::gtk {

ClipboardReader::ClipboardReader() : clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {
  notified_ = gdk_display_supports_selection_notification(gdk_display_get_default());
  owner_change_ = on<void(GtkClipboard*, GdkEvent*)>(clipboard_, "owner-change", [this](GtkClipboard*, GdkEvent*) {
    known_ = false;
    text_.clear();
    ++changes_;
  });
}

// The clipboard is the process's own and outlives the application's run: the handler goes
// with its connection.
ClipboardReader::~ClipboardReader() = default;

void ClipboardReader::read(std::size_t max_bytes, std::function<void(std::string)> done) {
  if (known_ && notified_) {
    if (length_ > max_bytes) return done(std::string());
    if (length_ <= held_up_to_) return done(text_);
  }
  waiting_.emplace_back(max_bytes, std::move(done));
  if (!reading_) start();
}

void ClipboardReader::start() {
  reading_ = true;
  changes_at_start_ = changes_;
  auto* weak = new std::weak_ptr<ClipboardReader>(weak_from_this());
  // The bytes as offered, without GTK's conversion of them: applications offer text as
  // UTF8_STRING (on Wayland GTK maps it to text/plain;charset=utf-8).
  gtk_clipboard_request_contents(
      clipboard_, gdk_atom_intern_static_string("UTF8_STRING"),
      +[](GtkClipboard* clipboard, GtkSelectionData* data, gpointer p) {
        std::unique_ptr<std::weak_ptr<ClipboardReader>> weak(static_cast<std::weak_ptr<ClipboardReader>*>(p));
        auto self = weak->lock();
        if (!self) return;
        gint length = gtk_selection_data_get_length(data);
        if (length >= 0) {
          return self->arrived(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), length, false);
        }
        // An owner that offers its text otherwise only: GTK's own conversion, whole.
        gtk_clipboard_request_text(
            clipboard,
            +[](GtkClipboard*, const gchar* text, gpointer p) {
              std::unique_ptr<std::weak_ptr<ClipboardReader>> weak(static_cast<std::weak_ptr<ClipboardReader>*>(p));
              if (auto self = weak->lock()) self->arrived(text, text ? gssize(strlen(text)) : 0, true);
            },
            weak.release());
      },
      weak);
}

void ClipboardReader::arrived(const char* data, gssize length, bool utf8_checked) {
  reading_ = false;
  // The empty text where there is none, and where the bytes are not valid UTF-8 (a NUL
  // byte included), as GTK would have it.
  bool text = data && length > 0 && (utf8_checked || g_utf8_validate(data, length, nullptr));
  std::size_t size = text ? std::size_t(length) : 0;
  std::size_t largest_wanted = 0;
  for (const auto& [max_bytes, done] : waiting_) largest_wanted = std::max(largest_wanted, max_bytes);
  std::string kept = size > 0 && size <= largest_wanted ? std::string(data, size) : std::string();
  auto waiting = std::exchange(waiting_, {});
  for (auto& [max_bytes, done] : waiting) done(size <= max_bytes ? kept : std::string());
  // Kept while the clipboard does not change; a change that came during the read makes
  // the next read fetch it again.
  if (changes_ == changes_at_start_) {
    known_ = true;
    length_ = size;
    held_up_to_ = largest_wanted;
    text_ = std::move(kept);
  }
}

}  // namespace weft::gtk
