// Closing the window and quitting: which ends ask the portals first, in what order, and
// what the user's answer does. The real engine's side is in tests/engine/closing_test.cpp.
#include <gtest/gtest.h>

#include "test_app.h"
#include "velmora/desktop.h"

namespace {

using weft::EndRequest;
using weft::testing::TestBackend;

// What the user does asks the pages; what nobody can answer (a signal, the host's own exit)
// does not, and still ends cleanly.
TEST(Closing, WhichEndsAskThePagesFirst) {
  const std::pair<EndRequest, bool> cases[] = {
      {EndRequest::close_window, true},  // the close button, Ctrl+W, Close Window
      {EndRequest::quit, true},          // Ctrl+Q, either menu's Quit, the tray's Quit
      {EndRequest::session_end, true},   // logging out, where the desktop lets us delay it
      {EndRequest::terminate, false},    // SIGTERM, SIGINT
      {EndRequest::exit, false},         // App::exit, a failed start
  };
  for (auto [request, asks] : cases) EXPECT_EQ(weft::asks_pages_first(request), asks) << int(request);
}

std::vector<std::string> asking(const TestBackend& backend) {
  std::vector<std::string> out;
  for (const std::string& line : backend.log)
    for (const char* kind : {"ask ", "prompt ", "stay", "exit "})
      if (line.rfind(kind, 0) == 0) out.push_back(line);
  return out;
}

struct EndCase {
  const char* what;
  EndRequest request;
  std::vector<const char*> objecting;  // views whose page objects
  std::vector<bool> answers;           // the user's answers to the prompts, in turn: true leaves
  std::vector<std::string> expected;
  std::string on_show;                 // the portal on show afterwards
};

TEST(Closing, ThePortalsAreAskedInTurnAndAStayKeepsEverything) {
  const std::vector<std::string> ask_all = {"ask delivery_view", "ask admin_view", "ask pay_view"};
  auto with = [&](std::vector<std::string> tail, std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const EndCase cases[] = {
      // Nothing is asked of the user where no page objects: a plain Quit ends at once.
      {"no page objects", EndRequest::quit, {}, {}, with({"exit 0"}, ask_all), "admin"},
      // The page that objects comes on show with its question; staying keeps the application.
      {"pay objects, the user stays", EndRequest::quit, {"pay_view"}, {false},
       with({"prompt Leave Quick Pay?", "stay"}, ask_all), "pay"},
      {"delivery objects, the user stays: the others are not asked", EndRequest::close_window, {"delivery_view"}, {false},
       {"ask delivery_view", "prompt Leave Delivery Hub?", "stay"}, "delivery"},
      {"two object, the user leaves one and stays with the other", EndRequest::quit, {"admin_view", "pay_view"},
       {true, false}, {"ask delivery_view", "ask admin_view", "prompt Leave Store Admin?", "ask pay_view",
                       "prompt Leave Quick Pay?", "stay"}, "pay"},
      {"the user leaves every page that objects", EndRequest::close_window, {"delivery_view", "pay_view"}, {true, true},
       {"ask delivery_view", "prompt Leave Delivery Hub?", "ask admin_view", "ask pay_view", "prompt Leave Quick Pay?",
        "exit 0"}, "pay"},
      {"the session ends", EndRequest::session_end, {"admin_view"}, {false},
       {"ask delivery_view", "ask admin_view", "prompt Leave Store Admin?", "stay"}, "admin"},
      // Ends that ask nobody, whatever the pages hold.
      {"SIGTERM", EndRequest::terminate, {"delivery_view", "pay_view"}, {}, {"exit 0"}, "admin"},
      {"the host's exit", EndRequest::exit, {"pay_view"}, {}, {"exit 0"}, "admin"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestBackend backend;
    unit::with_app(backend, [&](weft::App& app, TestBackend& b) {
      app.state<velmora::ActivePortal>()->set("admin");
      for (const char* label : c.objecting) b.test_webview(label)->objects_to_leaving = true;
      std::size_t answered = 0;
      b.answer_prompt = [&](const weft::LeavePrompt&) { return answered < c.answers.size() && c.answers[answered++]; };
      b.end(c.request, 0);
      EXPECT_EQ(asking(b), c.expected);
      EXPECT_EQ(answered, c.answers.size());
      EXPECT_EQ(app.state<velmora::ActivePortal>()->get(), c.on_show);
    });
  }
}

// The tray's "Quit Velmora" asks as the menus' Quit does, and ends with status 0.
TEST(Closing, TheTraysQuitAsksThePortalsFirst) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App&, TestBackend& b) {
    b.test_webview("admin_view")->objects_to_leaving = true;
    b.choose("quit");
    EXPECT_EQ(asking(b), (std::vector<std::string>{"ask delivery_view", "ask admin_view", "prompt Leave Store Admin?", "stay"}));
    EXPECT_FALSE(b.exit_status);
    b.answer_prompt = [](const weft::LeavePrompt&) { return true; };
    b.clear_log();
    b.choose("quit");
    EXPECT_EQ(asking(b).back(), "exit 0");
  });
  EXPECT_EQ(backend.exit_status, 0);
}

// Each portal's page is asked under the name the title bar gives it; the title bar page is
// ours and holds nothing of the user's, so it is never asked.
TEST(Closing, EachPortalIsNamedInItsQuestionAndTheTitleBarIsNeverAsked) {
  TestBackend backend;
  unit::with_app(backend, [&](weft::App&, TestBackend& b) {
    const std::pair<const char*, const char*> portals[] = {
        {"delivery_view", "Delivery Hub"}, {"admin_view", "Store Admin"}, {"pay_view", "Quick Pay"}};
    for (auto [label, name] : portals) {
      const std::optional<weft::LeavePrompt>& prompt = b.test_webview(label)->options().leave_prompt;
      ASSERT_TRUE(prompt) << label;
      EXPECT_EQ(prompt->page_name, name);
      EXPECT_EQ(prompt->question, std::string("Leave ") + name + "?");
      EXPECT_EQ(prompt->detail, "Changes you made may not be saved.");
      EXPECT_EQ(prompt->stay, "Stay");
      EXPECT_EQ(prompt->leave, "Leave");
    }
    EXPECT_FALSE(b.test_webview("main")->options().leave_prompt);
  });
}

}  // namespace
