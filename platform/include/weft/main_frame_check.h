// Which navigation decision the main frame's own load belongs to, for an engine whose
// navigation decisions do not say which frame they are for.
//
// Such an engine asks about every navigation before it says which frame it is for; the
// view's hook is asked then with NavigationTarget::any_frame, and what it lets through is
// remembered here. Only the main frame's own events say that an address is the main
// frame's: its load starting or being redirected, its failure for an address the engine
// cannot show, and the decision on its response. At each of these the check says whether
// the hook is asked again, now for the main frame, and with what the engine said of the
// navigation when it was decided (its source, whether the user started it).
//
// Plain state with no engine in it, so that the unit tier drives it with sequences of events.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/app.h"

namespace weft {

class MainFrameCheck {
 public:
  // An address the hook let through for any frame, with what the engine said of it.
  struct LetThrough {
    std::string url;
    NavigationSource source = NavigationSource::unknown;
    bool user_gesture = false;
  };

  // Frames of a busy page navigate too; this many addresses are enough to find the main
  // frame's among them when its load starts. The oldest goes first.
  static constexpr std::size_t kept = 16;

  // The hook let a navigation through before the engine said which frame it is for.
  void let_through(LetThrough entry);

  // The main frame's load started, or was redirected, to `url`. Returns what the decision
  // that let `url` through said, for asking the hook again, now for the main frame; nothing
  // when no decision came before (nothing to ask twice). Either way a refusal of an earlier
  // load no longer stands.
  std::optional<LetThrough> main_frame_load(std::string_view url);

  // The hook refused what main_frame_load asked about and the load was stopped: its
  // response, should it still come, is refused without asking the hook twice.
  void refused(std::string_view url);

  // The main frame committed a document. The frames of the page it replaced are gone, so
  // whatever they were let through to no longer stands; the frames of the new page are
  // decided after this.
  void committed();

  // The engine failed the main frame's load of `url` as an address it cannot show (a mail
  // address): what the decision that let it through said, for asking the hook again.
  std::optional<LetThrough> cannot_show(std::string_view url);

  // The engine's decision on the main frame's response for `url`: what to ask the hook with
  // (the source and gesture unknown unless a decision said so), or nothing when the load was
  // refused at its start (refused without asking twice). What a decision said of the
  // navigation is used only when the load's start did not take it already, and never an
  // entry of another load of the same address.
  std::optional<LetThrough> main_frame_response(std::string_view url);

  // A download of `url` started: what the engine said of the navigation that led to it.
  std::optional<LetThrough> download(std::string_view url);

 private:
  // The newest entry for `url`, taken off the list: an older one of the same address is a
  // frame's, or an earlier navigation's.
  std::optional<LetThrough> take(std::string_view url);

  std::vector<LetThrough> let_through_;
  // The address of the main frame's load that was last stopped.
  std::string refused_;
  // The address the main frame's load was at when it last started or was redirected, until
  // it commits: its response takes no entry, the start took what there was.
  std::optional<std::string> loading_;
};

}  // namespace weft
