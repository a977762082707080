// The backend's GLib holders: a connection or source ends with its holder, whichever of it
// and its object goes first, and the callable it carries is freed exactly once.
#include "owned.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using weft::gtk::Connection;
using weft::gtk::Source;

// Counts how many copies of a callable are still alive through a shared token it captures.
struct Alive {
  std::shared_ptr<int> token = std::make_shared<int>(0);
  long count() const { return token.use_count() - 1; }
};

struct Emitter {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  GParamSpec* pspec = g_param_spec_int("n", "n", "n", 0, 1, 0, G_PARAM_READWRITE);
  ~Emitter() {
    if (object) g_object_unref(object);
    g_param_spec_unref(pspec);
  }
  void emit() const { g_signal_emit_by_name(object, "notify", pspec); }
};

Connection count_notifies(const Emitter& e, int& calls, const Alive& alive) {
  return weft::gtk::on<void(GObject*, GParamSpec*)>(e.object, "notify",
                                                    [&calls, t = alive.token](GObject*, GParamSpec*) { ++calls; });
}

TEST(Owned, AConnectionEndsWithItsHolderWhereverItWasMovedAndFreesItsCallable) {
  Emitter e;
  Alive alive;
  int calls = 0;
  {
    Connection outer;
    {
      Connection c = count_notifies(e, calls, alive);
      e.emit();
      outer = std::move(c);
    }  // the moved-from holder has nothing to disconnect
    e.emit();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(alive.count(), 1);
  }
  e.emit();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(alive.count(), 0);
}

TEST(Owned, AConnectionWhoseObjectWentFirstIsLetGo) {
  auto e = std::make_unique<Emitter>();
  Alive alive;
  int calls = 0;
  Connection c = count_notifies(*e, calls, alive);
  e.reset();  // the object is finalised with the handler still connected
  EXPECT_EQ(alive.count(), 0);
  EXPECT_FALSE(c.connected());
  c.disconnect();  // nothing left, and no warning about a handler that is gone
}

void run_pending() {
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

TEST(Owned, ASourceRunsOnceOrNeverAndIsLetGoEitherWay) {
  Alive alive;
  int runs = 0;
  Source fired = weft::gtk::after(0, [&runs, t = alive.token] { ++runs; });
  Source cancelled = weft::gtk::after(0, [&runs, t = alive.token] { runs += 100; });
  EXPECT_TRUE(fired.pending());
  cancelled.cancel();
  EXPECT_FALSE(cancelled.pending());
  run_pending();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(fired.pending());
  EXPECT_EQ(alive.count(), 0);
  fired = Source();  // one that ran is let go without removing it again
  run_pending();
  EXPECT_EQ(runs, 1);
}

TEST(Owned, ARepeatingSourceStopsWhenItsTickSaysSoOrWhenItsHolderGoes) {
  int ticks = 0;
  Source until_three = weft::gtk::every(1, [&ticks] { return ++ticks < 3; });
  for (int i = 0; i < 1000 && until_three.pending(); ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ticks, 3);

  int held = 0;
  {
    Source forever = weft::gtk::every(1, [&held] { return ++held > 0; });
    while (held < 2) g_main_context_iteration(nullptr, TRUE);
  }
  const int at_end = held;
  Source bound = weft::gtk::after(20, [] {});
  while (bound.pending()) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(held, at_end);
}

struct Thing {};
int freed_things = 0;
void free_thing(Thing* thing) {
  ++freed_things;
  delete thing;
}

// An asynchronous call's answer reaches its callable once, and the callable (with what it
// captured) is freed after it ran; a value with a free function of its own is freed once.
TEST(Owned, AnAsynchronousAnswerRunsItsCallableOnceAndFreesIt) {
  Alive alive;
  int answers = 0;
  GObject* source = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  weft::gtk::AsyncDone done = weft::gtk::when_done([&answers, source, t = alive.token](GObject* from, GAsyncResult*) {
    ++answers;
    EXPECT_EQ(from, source);
  });
  EXPECT_EQ(alive.count(), 1);
  // As GIO answers an asynchronous call: the callback once, with its data.
  done.callback(source, nullptr, done.data);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(alive.count(), 0);
  g_object_unref(source);

  freed_things = 0;
  {
    weft::gtk::Unique<Thing, free_thing> held(new Thing);
    weft::gtk::Unique<Thing, free_thing> none;
  }
  EXPECT_EQ(freed_things, 1);
}

}  // namespace
