// The main frame's check of a view whose engine decides navigations without saying which
// frame they are for: sequences of the engine's events, and what the check says at each.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "weft/main_frame_check.h"

namespace {

using weft::MainFrameCheck;
using weft::NavigationSource;

// One event of the engine's, and what the check must answer to it.
struct Step {
  enum Kind {
    let_through,  // the hook let `url` through for any frame, with `source` and `gesture`
    load,         // the main frame's load started or was redirected to `url`
    refuse,       // the hook refused what `load` asked about; the load is stopped
    commit,       // the main frame committed a document
    cannot_show,  // the main frame's load of `url` failed as an address the engine cannot show
    response,     // the decision on the main frame's response for `url`
    download,     // a download of `url` started
  } kind;
  std::string url;
  // For let_through, what the engine said; for the others, the answer expected: whether
  // there is one (the hook is asked; for a response, false means refused without asking),
  // and with what.
  bool answers = false;
  NavigationSource source = NavigationSource::unknown;
  bool gesture = false;
};

Step let(std::string url, NavigationSource source, bool gesture) {
  return {Step::let_through, std::move(url), false, source, gesture};
}
Step expect(Step::Kind kind, std::string url, NavigationSource source, bool gesture) {
  return {kind, std::move(url), true, source, gesture};
}
Step expect_none(Step::Kind kind, std::string url) { return {kind, std::move(url)}; }
Step plain(Step::Kind kind, std::string url = {}) { return {kind, std::move(url)}; }

constexpr auto page = NavigationSource::page;
constexpr auto other = NavigationSource::other;
constexpr auto unknown = NavigationSource::unknown;

const std::string a = "https://delivery.test/a", b = "https://delivery.test/b", x = "https://widget.test/x";

TEST(MainFrameCheck, AsksTheHookAgainWithWhatTheMainFramesOwnDecisionSaid) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a link the main frame follows is asked about again at its start, once",
       {let(a, page, true), expect(Step::load, a, page, true), expect(Step::response, a, unknown, false),
        plain(Step::commit)}},
      {"a load no decision came before has nothing to be asked about twice",
       {expect_none(Step::load, a), expect(Step::response, a, unknown, false)}},
      {"a frame's earlier decision for the same address is not the main frame's",
       {let(x, other, true), let(x, page, false), expect(Step::load, x, page, false)}},
      {"nor is it used at the main frame's response once the start took the main frame's",
       {let(x, other, true), let(x, page, false), expect(Step::load, x, page, false),
        expect(Step::response, x, unknown, false)}},
      {"the frames of a page the main frame has left leave nothing behind for a later load",
       {let(x, other, true), let(a, page, false), expect(Step::load, a, page, false), plain(Step::commit),
        expect_none(Step::load, x), expect(Step::response, x, unknown, false)}},
      {"nor for a response that no start of its own came before",
       {let(x, other, true), plain(Step::commit), expect(Step::response, x, unknown, false)}},
      {"a response the start did not see takes its own decision",
       {let(b, page, true), expect(Step::response, b, page, true)}},
      {"a load refused at its start is refused at its response without asking again",
       {let(x, other, true), expect(Step::load, x, other, true), plain(Step::refuse, x), expect_none(Step::response, x)}},
      {"the next load starts afresh: the refusal of the last one does not stand for it",
       {let(x, other, false), expect(Step::load, x, other, false), plain(Step::refuse, x), let(x, page, true),
        expect(Step::load, x, page, true), expect(Step::response, x, unknown, false)}},
      {"a redirect is asked about with its own decision",
       {let(a, page, true), expect(Step::load, a, page, true), let(b, unknown, false),
        expect(Step::load, b, unknown, false), expect(Step::response, b, unknown, false)}},
      {"an address the engine cannot show is asked about as the main frame's, once",
       {let("mailto:desk@delivery.test", page, true), expect(Step::cannot_show, "mailto:desk@delivery.test", page, true),
        expect_none(Step::cannot_show, "mailto:desk@delivery.test")}},
      {"a download carries the gesture of the navigation that led to it, once",
       {let(b, page, true), expect(Step::download, b, page, true), expect_none(Step::download, b)}},
      {"a download of a page left since carries nothing",
       {let(b, page, true), plain(Step::commit), expect_none(Step::download, b)}},
      {"a download takes the newest decision of its address",
       {let(b, other, false), let(b, page, true), expect(Step::download, b, page, true),
        expect(Step::download, b, other, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainFrameCheck check;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + s.url);
      std::optional<MainFrameCheck::LetThrough> got;
      switch (s.kind) {
        case Step::let_through: check.let_through({s.url, s.source, s.gesture}); continue;
        case Step::refuse: check.refused(s.url); continue;
        case Step::commit: check.committed(); continue;
        case Step::load: got = check.main_frame_load(s.url); break;
        case Step::cannot_show: got = check.cannot_show(s.url); break;
        case Step::response: got = check.main_frame_response(s.url); break;
        case Step::download: got = check.download(s.url); break;
      }
      ASSERT_EQ(got.has_value(), s.answers);
      if (!got) continue;
      EXPECT_EQ(got->url, s.url);
      EXPECT_EQ(got->source, s.source);
      EXPECT_EQ(got->user_gesture, s.gesture);
    }
  }
}

// A busy page's frames navigate often: the check keeps the newest few, and the main frame's
// decision among them is still found when its load starts.
TEST(MainFrameCheck, KeepsTheNewestDecisionsOfABusyPage) {
  MainFrameCheck check;
  check.let_through({a, page, true});
  for (std::size_t i = 0; i < MainFrameCheck::kept - 1; ++i)
    check.let_through({x + "?" + std::to_string(i), other, false});
  std::optional<MainFrameCheck::LetThrough> kept = check.main_frame_load(a);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->user_gesture);

  check.let_through({b, page, true});
  for (std::size_t i = 0; i < MainFrameCheck::kept; ++i) check.let_through({x + "#" + std::to_string(i), other, false});
  EXPECT_FALSE(check.main_frame_load(b)) << "the oldest decision goes first";
}

}  // namespace
