// Which page process a view that has lost sight of its own may take: only one nothing else
// could be.
#include "page_process.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using weft::gtk::unclaimed_page_process;

// The page processes of ours running now, those the other views hold, and the one the view
// takes (0: none). The engine may keep a process aside for a page left in the history or
// for a view to come; the view cannot tell it from its own, so two candidates are none.
TEST(PageProcess, AViewTakesOnlyTheOneProcessNoOtherViewHolds) {
  struct Case {
    const char* what;
    std::set<pid_t> running, held;
    pid_t taken;
  } cases[] = {
      {"none runs", {}, {}, 0},
      {"none runs, others hold ended ones", {}, {40, 41}, 0},
      {"the only one, held by nobody", {40}, {}, 40},
      {"the only one left once the other views' are set aside", {40, 41, 42}, {40, 42}, 41},
      {"every one is another view's", {40, 41}, {40, 41}, 0},
      {"two left over", {40, 41, 42}, {40}, 0},
      {"two left over, none held", {40, 41}, {}, 0},
      {"what others hold that has ended changes nothing", {41}, {39, 40}, 41},
  };
  for (const Case& c : cases) EXPECT_EQ(unclaimed_page_process(c.running, c.held), c.taken) << c.what;
}

}  // namespace
