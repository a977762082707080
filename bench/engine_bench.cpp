// How fast the workstation is where a user feels it, measured in the real engine against the
// stand-in portals: start-up, a portal switch, the clipboard poll, recovery from a portal
// that was down or a page process that ended, and the memory it takes.
// It reports figures and checks no times: run it with scripts/bench.sh.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/desktop.h"
#include "velmora/scripts.h"
#include "weft/cookie_file.h"

namespace {

using engine::Harness;
using weft::Json;
using Clock = std::chrono::steady_clock;

}  // namespace

// Ctrl and a digit through the X server's input emulation (x_keys.cpp).
void press_ctrl_digit(char digit);
// A strip of the screen read on a display connection of its own (x_keys.cpp).
class ScreenStrip;
ScreenStrip* open_screen_strip(int x, int y, int width, int height);
std::string read_screen_strip(ScreenStrip* strip);
void close_screen_strip(ScreenStrip* strip);

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Summary {
  double median = 0, p95 = 0, max = 0;
};

Summary summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95), v.back()};
}

void report(const std::string& what, const Summary& s, size_t n) {
  std::printf("  %-52s median %8.2f ms   p95 %8.2f ms   max %8.2f ms   (n=%zu)\n", what.c_str(), s.median, s.p95,
              s.max, n);
}

std::vector<double> numbers(const std::optional<Json>& j) {
  std::vector<double> out;
  if (j && j->is_array())
    for (const Json& x : *j) out.push_back(x.get<double>());
  return out;
}

// A figure of a process in KiB: the value after `key` in one of its /proc files.
long proc_kib(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return 0;
}

// Resident memory of a process, in KiB.
long rss_kib(pid_t pid) { return proc_kib(pid, "status", "VmRSS:"); }

// Proportional memory of a process, in KiB.
long pss_kib(pid_t pid) { return proc_kib(pid, "smaps_rollup", "Pss:"); }

// Every process below `root`, with its command name.
std::vector<std::pair<pid_t, std::string>> descendants(pid_t root) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, name)
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      pid_t pid = pid_t(std::atoi(e->d_name));
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      size_t open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      all[pid] = {parent, text.substr(open + 1, close - open - 1)};
    }
    closedir(proc);
  }
  std::vector<std::pair<pid_t, std::string>> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    pid_t p = frontier.back();
    frontier.pop_back();
    for (auto& [pid, info] : all)
      if (info.first == p) {
        out.push_back({pid, info.second});
        frontier.push_back(pid);
      }
  }
  return out;
}

// A session-cookie file as a page that floods the jar leaves it: 27,000 small cookies
// (3 MB, under the file's 4 MiB bound), most on one portal's host.
std::string flooded_cookie_file() {
  std::vector<weft::SavedCookie> jar;
  for (int i = 0; i < 25000; ++i) jar.push_back({"f" + std::to_string(i), "1", "delivery.velmora.test", "/", true, false});
  for (int i = 0; i < 2000; ++i)
    jar.push_back({"a" + std::to_string(i), "1", "h" + std::to_string(i % 200) + ".ads.example", "/", true, false});
  jar.push_back({"sid", "d-17", "delivery.velmora.test", "/", true, true});
  return weft::write_cookie_file(jar);
}

TEST(Bench, StartUp) {
  std::string data = engine::temp_dir("bench-start");
  std::printf("start-up (from run to loaded pages; the first launch also starts the engine's processes;\n"
              "launches 4 to 6 start with a session-cookie file of 27,000 cookies)\n");
  const std::string flood = flooded_cookie_file();
  for (int launch = 1; launch <= 6; ++launch) {
    if (launch > 3) {
      g_mkdir_with_parents((data + "/data").c_str(), 0700);
      g_file_set_contents((data + "/data/session-cookies.json").c_str(), flood.data(), gssize(flood.size()), nullptr);
    }
    Clock::time_point t0 = Clock::now();
    double window = 0, shell = 0, shown = 0, portals = 0;
    engine::run_app(
        [&](Harness& h) {
          window = ms_since(t0);
          ASSERT_TRUE(h.wait_loaded("main", "velmora://app/"));
          shell = ms_since(t0);
          ASSERT_TRUE(h.wait_loaded("delivery_view", "https://"));
          shown = ms_since(t0);
          for (const char* label : {"admin_view", "pay_view"}) ASSERT_TRUE(h.wait_loaded(label, "https://"));
          portals = ms_since(t0);
        },
        {.data_dir = data});
    std::printf("  launch %d: window %7.1f ms   shell page %7.1f ms   portal on show %7.1f ms   three portals %7.1f ms\n",
                launch, window, shell, shown, portals);
  }
}

TEST(Bench, PortalSwitch) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // From the page's request to the host's answer, and on to the host's tab sync marking
    // the tab in the title bar.
    auto result = h.eval("main", R"(
      const keys = ['admin', 'pay', 'delivery'], tab = { delivery: tabDelivery, admin: tabAdmin, pay: tabPay };
      const reply = [], synced = [];
      for (let i = 0; i < 60; ++i) {
        const key = keys[i % 3], el = tab[key];
        const t = performance.now();
        const marked = new Promise(resolve => {
          const o = new MutationObserver(() => { if (el.classList.contains('is-active')) { o.disconnect(); resolve(); } });
          o.observe(el, { attributes: true });
        });
        await __WEFT__.invoke('switch_portal', { portal: key });
        reply.push(performance.now() - t);
        await marked;
        synced.push(performance.now() - t);
        await new Promise(r => requestAnimationFrame(() => r()));
      }
      return [reply, synced];
    )");
    ASSERT_TRUE(result);
    std::printf("portal switch (shell page -> host -> views -> shell page)\n");
    report("switch_portal answered", summarise(numbers((*result)[0])), (*result)[0].size());
    report("tab marked by the host's tab sync", summarise(numbers((*result)[1])), (*result)[1].size());

    // The same switch, seen from the host: from the request to the view on show.
    std::vector<double> host;
    const char* keys[] = {"admin", "pay", "delivery"};
    const char* labels[] = {"admin_view", "pay_view", "delivery_view"};
    for (int i = 0; i < 30; ++i) {
      Clock::time_point t = Clock::now();
      h.eval("main", std::string("__WEFT__.invoke('switch_portal', { portal: '") + keys[i % 3] + "' }); return 0;");
      ASSERT_TRUE(h.wait([&] { return h.app.webview(labels[i % 3])->visible(); }));
      host.push_back(ms_since(t));
    }
    report("request to view on show (incl. one evaluation)", summarise(host), host.size());
  });
}

// What the user sees of a switch: from the key (Ctrl+1, Ctrl+2 or Ctrl+3, delivered to the
// window as the window system delivers keys) to the first frame on screen that shows the new
// portal, found by reading the screen under the portal area until it shows the picture that
// portal settles on. The screen is read from a thread of its own on a display connection of
// its own, while the application's main loop runs as it does for a user.
class PortalArea {
 public:
  explicit PortalArea(Harness& h) : h_(h) {
    GtkWidget* window = h.backend.native_window("main");
    GtkAllocation content;
    gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &content);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    // A strip across the top of the portal area, below the band, where the stand-ins differ.
    strip_ = open_screen_strip(x + content.x, y + content.y + 60, std::min(content.width, 1200), 80);
  }
  ~PortalArea() { close_screen_strip(strip_); }
  PortalArea(const PortalArea&) = delete;
  PortalArea& operator=(const PortalArea&) = delete;

  std::string grab() const { return read_screen_strip(strip_); }
  // The picture once it has not changed for half a second.
  std::string settled() const {
    std::string last = grab();
    Clock::time_point since = Clock::now();
    h_.wait([&] {
      std::string now = grab();
      if (now != last) since = Clock::now();
      last = now;
      return ms_since(since) >= 500;
    });
    return last;
  }
  // Reads the screen from another thread until it shows `picture` (at most `bound_ms`), then
  // for `watch_ms` more; the main loop runs meanwhile. Gives the time from `t` to the first
  // read that showed it, if one did, and whether a later read showed anything else.
  struct Seen {
    std::optional<double> after_ms;
    bool changed_after = false;
  };
  Seen watch(const std::string& picture, Clock::time_point t, double bound_ms, double watch_ms) const {
    Seen seen;
    std::atomic<bool> done = false;
    std::thread reader([&] {
      // A read takes the display server a millisecond or two; a pause between reads leaves
      // it and the processor to the application the rest of the time.
      auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
      while (ms_since(t) < bound_ms) {
        if (grab() == picture) {
          seen.after_ms = ms_since(t);
          break;
        }
        pause();
      }
      if (seen.after_ms) {
        Clock::time_point from = Clock::now();
        while (ms_since(from) < watch_ms) {
          if (grab() != picture) seen.changed_after = true;
          pause();
        }
      }
      done = true;
      g_main_context_wakeup(nullptr);
    });
    h_.wait([&] { return done.load(); }, unsigned(bound_ms + watch_ms) + 5000);
    reader.join();
    return seen;
  }

 private:
  Harness& h_;
  ScreenStrip* strip_ = nullptr;
};

TEST(Bench, PortalSwitchOnScreen) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    const char* keys[] = {"delivery", "admin", "pay"};
    const char digits[] = {'1', '2', '3'};
    const char* labels[] = {"delivery_view", "admin_view", "pay_view"};
    PortalArea area(h);
    GtkWindow* window = GTK_WINDOW(h.backend.native_window("main"));
    ASSERT_EQ(h.command("xdotool windowactivate --sync " + std::to_string(h.xid())), 0);
    ASSERT_TRUE(h.wait([&] { return gtk_window_is_active(window); }));
    std::string pictures[3];
    for (int i = 0; i < 3; ++i) {
      press_ctrl_digit(digits[i]);
      ASSERT_TRUE(h.wait([&] { return h.app.webview(labels[i])->visible(); })) << keys[i];
      pictures[i] = area.settled();
    }
    if (pictures[0] == pictures[1] || pictures[1] == pictures[2] || pictures[0] == pictures[2])
      GTEST_SKIP() << "the portals look alike in the strip read";
    // `count` switches, each after `dwell_ms` on the portal before: a portal left for a few
    // seconds has had its drawing dropped by the engine, one left for a moment has not.
    auto measure = [&](const char* title, int count, unsigned dwell_ms) {
      std::vector<double> on_screen, to_shown;
      int missed = 0, changed_after = 0;
      for (int n = 0; n < count; ++n) {
        int next = n % 3;  // the last settled portal was pay, so every switch changes the picture
        if (dwell_ms) {
          Clock::time_point since = Clock::now();
          h.wait([&] { return ms_since(since) >= dwell_ms; }, dwell_ms + 1000);
        }
        Clock::time_point t = Clock::now();
        bool shown = false;
        press_ctrl_digit(digits[next]);
        // The host's side: when the view was put on show, looked at every millisecond on the
        // main loop, below its drawing in priority, while the screen is read elsewhere.
        struct Probe {
          std::function<void()> check;
        } probe{[&] {
          if (!shown && h.app.webview(labels[next])->visible()) {
            shown = true;
            to_shown.push_back(ms_since(t));
          }
        }};
        guint probe_timer = g_timeout_add_full(G_PRIORITY_LOW, 1, [](gpointer data) -> gboolean {
          static_cast<Probe*>(data)->check();
          return G_SOURCE_CONTINUE;
        }, &probe, nullptr);
        PortalArea::Seen seen = area.watch(pictures[next], t, 5000, 100);
        g_source_remove(probe_timer);
        if (seen.after_ms) {
          on_screen.push_back(*seen.after_ms);
          if (seen.changed_after) ++changed_after;
        } else {
          ++missed;
          pictures[next] = area.settled();  // the page changed its picture; take the new one
        }
      }
      std::printf("%s\n", title);
      report("key to the host showing the portal's view", summarise(to_shown), to_shown.size());
      report("key to the portal on screen", summarise(on_screen), on_screen.size());
      std::printf("  %d of %zu switch(es): the screen changed within 100 ms after showing the portal\n", changed_after,
                  on_screen.size());
      if (missed) std::printf("  %d switch(es) not timed: the portal's picture had changed\n", missed);
    };
    measure("portal switch on screen (Ctrl+N to the new portal's first frame), one after the other", 100, 0);
    measure("portal switch on screen, each after 12 s on the portal before (the engine has dropped its drawing)", 15, 12000);
  });
}

// The longest the main loop went without turning while `during` ran, in ms: a timer asks
// for a turn every 5 ms.
double longest_stall(Harness& h, const std::function<void()>& during) {
  struct Gaps {
    Clock::time_point last = Clock::now();
    double longest = 0;
  } gaps;
  guint timer = g_timeout_add(5, +[](gpointer p) -> gboolean {
    auto* g = static_cast<Gaps*>(p);
    g->longest = std::max(g->longest, ms_since(g->last));
    g->last = Clock::now();
    return G_SOURCE_CONTINUE;
  }, &gaps);
  during();
  g_source_remove(timer);
  (void)h;
  return gaps.longest;
}

TEST(Bench, ClipboardPoll) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    std::printf("clipboard read (what the title bar does every 3 s; text longer than an order, 1 MiB, is answered empty)\n");
    struct Size {
      const char* name;
      size_t bytes;
    };
    for (Size s : {Size{"100 B", 100}, Size{"100 KiB", 100 * 1024}, Size{"1000 KiB", 1000 * 1024}, Size{"30 MB", 30000000}}) {
      std::string text(s.bytes, 'x');
      text.replace(0, 11, "01712345678");
      h.set_clipboard(text);
      const size_t expected = s.bytes <= velmora::max_order_bytes ? s.bytes : 0;
      auto read = [&](int times) {
        return h.eval("main", R"(
          const out = [];
          for (let i = 0; i < )" + std::to_string(times) + R"(; ++i) {
            const t = performance.now();
            const text = await __WEFT__.invoke('read_clipboard');
            out.push(performance.now() - t);
            if (text.length !== )" + std::to_string(expected) + R"() throw new Error('read ' + text.length);
          }
          return out;
        )");
      };
      std::optional<Json> first, again;
      double stall_first = longest_stall(h, [&] { first = read(1); });
      double stall_again = longest_stall(h, [&] { again = read(10); });
      ASSERT_TRUE(first && again) << s.name;
      report(std::string("first read of ") + s.name + " after a copy", summarise(numbers(first)), first->size());
      std::printf("  %-52s %8.2f ms\n", "  longest main-loop stall", stall_first);
      report(std::string("read_clipboard of ") + s.name + ", unchanged", summarise(numbers(again)), again->size());
      std::printf("  %-52s %8.2f ms\n", "  longest main-loop stall", stall_again);
    }
  });
}

// Counts a view's loads of a document of its own (not our page for a failure), as the host
// hears of them.
struct LoadCounter {
  explicit LoadCounter(weft::WebView* view) {
    auto n = count;
    view->on_event([n](const weft::WebViewEvent& event) {
      if (event.kind == weft::WebViewEventKind::loaded) ++*n;
    });
  }
  std::shared_ptr<int> count = std::make_shared<int>(0);
};

TEST(Bench, Recovery) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    std::printf("recovery (to the portal's page loaded again)\n");
    LoadCounter admin(h.app.webview("admin_view"));
    std::vector<double> network;
    for (int n = 0; n < 10; ++n) {
      engine::stand_in().set_refused("admin.velmora.test", true);
      ASSERT_TRUE(h.app.webview("admin_view")->reload());
      ASSERT_TRUE(h.wait_js("admin_view", "document.getElementById('velmora-unreachable')"));
      engine::stand_in().set_refused("admin.velmora.test", false);
      int before = *admin.count;
      Clock::time_point t = Clock::now();
      g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
      ASSERT_TRUE(h.wait([&] { return *admin.count > before; }));
      network.push_back(ms_since(t));
    }
    report("network back to the portal loaded", summarise(network), network.size());

    // The first end of each view's page process is reloaded at once; later ones in a row
    // wait longer each time.
    std::vector<double> first;
    for (const char* label : {"delivery_view", "pay_view", "main"}) {
      LoadCounter loads(h.app.webview(label));
      Clock::time_point t = Clock::now();
      webkit_web_view_terminate_web_process(h.backend.native_view(label));
      ASSERT_TRUE(h.wait([&] { return *loads.count > 0; }));
      first.push_back(ms_since(t));
    }
    report("page process ended to its page loaded (first end)", summarise(first), first.size());
    LoadCounter delivery(h.app.webview("delivery_view"));
    for (int n = 2; n <= 4; ++n) {
      int before = *delivery.count;
      Clock::time_point t = Clock::now();
      webkit_web_view_terminate_web_process(h.backend.native_view("delivery_view"));
      ASSERT_TRUE(h.wait([&] { return *delivery.count > before; }));
      std::printf("  %-52s %8.2f ms\n", ("delivery_view, end " + std::to_string(n) + " in a row").c_str(), ms_since(t));
    }
  });
}

TEST(Bench, Memory) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    // Let the pages settle: a few frames after the last load.
    h.eval("delivery_view", "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 0;");
    std::printf("resident memory with the three portals loaded\n");
    long total = rss_kib(getpid());
    std::printf("  %-40s %8.1f MiB (includes the test's own stand-in server)\n", "this process (UI)", total / 1024.0);
    std::map<std::string, std::pair<int, long>> by_name;
    for (auto& [pid, name] : descendants(getpid())) {
      auto& entry = by_name[name];
      entry.first++;
      entry.second += rss_kib(pid);
    }
    for (auto& [name, entry] : by_name) {
      std::printf("  %-40s %8.1f MiB in %d process(es)\n", name.c_str(), entry.second / 1024.0, entry.first);
      total += entry.second;
    }
    std::printf("  %-40s %8.1f MiB\n", "all", total / 1024.0);
  });
}

std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (auto& [pid, name] : descendants(getpid()))
    if (name.rfind("WebKitWebProc", 0) == 0) out.insert(pid);
  return out;
}

// A view of the test's own, outside the host, in the host's context and drawn as the
// portals are (without GL compositing), with the given scripts at document start.
struct PlainView {
  PlainView(WebKitWebContext* context, const std::vector<std::string>& scripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const std::string& source : scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                          settings, "user-content-manager", content, nullptr)));
    g_object_unref(settings);
    g_object_unref(content);
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 852);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer n) {
                       if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                     }),
                     finished.get());
  }
  ~PlainView() {
    gtk_widget_destroy(window);
    g_object_unref(view);
  }
  PlainView(const PlainView&) = delete;
  PlainView& operator=(const PlainView&) = delete;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::shared_ptr<int> finished = std::make_shared<int>(0);
  pid_t pid = 0;
};

// Memory over many reloads of one portal: the portal's view as the host runs it, against
// plain views of the same page reloaded as often, one without any script of ours and one
// with the portal script alone. Growth in the plain view without scripts is the engine's;
// growth that only views with the portal script show comes from what that script does.
// RELOAD_MEMORY_SCRIPT=FILE puts another script in the portal script's place (the probes in
// bench/reload-probes/), RELOAD_MEMORY_ROUNDS=N sets the rounds of 25 reloads (6).
TEST(Bench, ReloadMemory) {
  engine::run_app([](Harness& h) {
    h.wait_all_loaded();
    ASSERT_TRUE(h.eval("main", "await __WEFT__.invoke('switch_portal', { portal: 'admin' }); return 1;"));
    // The host measures each portal's process once its first load has settled; reloads
    // before that are plain ones.
    auto* sizes = h.app.state<velmora::PageProcessSizes>();
    ASSERT_TRUE(sizes);
    ASSERT_TRUE(h.wait([&] { return sizes->after_first_load.count("admin_view") > 0; }, velmora::page_settled_ms + 30000));
    std::string script = velmora::portal_init_script();
    if (const char* file = std::getenv("RELOAD_MEMORY_SCRIPT")) {
      std::ifstream in(file);
      ASSERT_TRUE(in) << "cannot read " << file;
      script.assign(std::istreambuf_iterator<char>(in), {});
      std::printf("the third column runs %s in place of the portal script\n", file);
    }
    const char* rounds_text = std::getenv("RELOAD_MEMORY_ROUNDS");
    const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 8;
    PlainView bare(h.backend.web_context(), {});
    PlainView scripted(h.backend.web_context(), {script});
    for (PlainView* plain : {&bare, &scripted}) {
      std::set<pid_t> before = web_processes();
      webkit_web_view_load_uri(plain->view, "https://admin.velmora.test/");
      ASSERT_TRUE(h.wait([&] { return *plain->finished == 1; }));
      for (pid_t pid : web_processes())
        if (!before.count(pid)) plain->pid = pid;
      ASSERT_NE(plain->pid, 0);
    }
    // The host's pages: every web process but the plain views', whichever process a page
    // has been given by a reload in a new process.
    auto portals = [&] {
      long kib = 0;
      for (pid_t pid : web_processes())
        if (pid != bare.pid && pid != scripted.pid) kib += pss_kib(pid);
      return kib / 1024.0;
    };
    weft::WebView* admin_view = h.app.webview("admin_view");
    auto own = [&] {
      auto bytes = admin_view->page_process_memory();
      return bytes ? double(*bytes) / (1 << 20) : 0.0;
    };
    LoadCounter admin(admin_view);
    std::printf("memory over reloads of the Store Admin page, each as the user's reload (PSS, MiB)\n");
    std::printf("Store Admin's process held %.1f MiB of its own after its first load; a reload past %.1f MiB more "
                "starts it in a new process\n",
                double(sizes->after_first_load["admin_view"]) / (1 << 20),
                double(velmora::page_growth_margin_bytes) / (1 << 20));
    std::printf("  %8s %18s %18s %18s %18s %14s\n", "reloads", "the host's pages", "Store Admin's own",
                "plain, no script", "plain, portal script", "new processes");
    int fresh = 0;
    std::vector<double> plain_ms, fresh_ms;
    auto row = [&](int n) {
      std::printf("  %8d %18.1f %18.1f %18.1f %18.1f %14d\n", n, portals(), own(), pss_kib(bare.pid) / 1024.0,
                  pss_kib(scripted.pid) / 1024.0, fresh);
      std::fflush(stdout);
    };
    row(0);
    for (int round = 1; round <= rounds; ++round) {
      for (int n = 0; n < 25; ++n) {
        int before = *admin.count;
        std::set<pid_t> processes = web_processes();
        Clock::time_point t = Clock::now();
        velmora::reload_view(h.app, "admin_view");
        ASSERT_TRUE(h.wait([&] { return *admin.count > before; }));
        bool in_new_process = false;
        for (pid_t pid : web_processes())
          if (!processes.count(pid)) in_new_process = true;
        fresh += in_new_process;
        (in_new_process ? fresh_ms : plain_ms).push_back(ms_since(t));
        for (PlainView* plain : {&bare, &scripted}) {
          int loads = *plain->finished;
          webkit_web_view_reload(plain->view);
          ASSERT_TRUE(h.wait([&] { return *plain->finished > loads; }));
        }
      }
      row(round * 25);
    }
    std::printf("reload to the page loaded again\n");
    report("in the same process", summarise(plain_ms), plain_ms.size());
    if (!fresh_ms.empty()) report("in a new process", summarise(fresh_ms), fresh_ms.size());
  });
}

}  // namespace
