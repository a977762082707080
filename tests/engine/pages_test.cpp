// Nothing a cashier typed or sent is lost or repeated behind their back, in the real engine:
// a busy portal is asked about, never ended; a stuck one reloads when the user says so; a
// form's answer is never sent again without "Send again"; a link whose site fails leaves the
// portal's page as it was.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "harness.h"
#include "velmora/commands.h"
#include "velmora/desktop.h"

namespace {

using engine::Harness;
using weft::Json;

// Quick Pay's band, along the top of its page.
constexpr engine::Rgb pay_band{0x05, 0x96, 0x69};


// Types into a field of the page through the window system.
void type_into(Harness& h, const std::string& label, const std::string& selector, const std::string& text) {
  h.click_element(label, selector);
  ASSERT_EQ(h.command("xdotool type --delay 20 " + Json(text).dump()), 0);
  ASSERT_TRUE(h.wait_js(label, "document.querySelector(" + Json(selector).dump() + ").value === " + Json(text).dump()));
}

std::string field(Harness& h, const std::string& label, const std::string& selector) {
  auto value = h.eval(label, "const e = document.querySelector(" + Json(selector).dump() + "); return e ? e.value : null;");
  return value && value->is_string() ? value->get<std::string>() : "(none)";
}

// Every event of a view from now on; the view outlives the test's scope, so the list is shared.
std::shared_ptr<std::vector<weft::WebViewEventKind>> record_events(Harness& h, const std::string& label) {
  auto seen = std::make_shared<std::vector<weft::WebViewEventKind>>();
  h.app.webview(label)->on_event([seen](const weft::WebViewEvent& event) { seen->push_back(event.kind); });
  return seen;
}
bool saw(const std::vector<weft::WebViewEventKind>& seen, weft::WebViewEventKind kind) {
  return std::find(seen.begin(), seen.end(), kind) != seen.end();
}

// The notice bar `id` over the pay portal, once it is on screen: drawn over the page, whose
// band does not show through it.
GtkWidget* shown_bar(Harness& h, std::string_view id) {
  GtkWidget* bar = nullptr;
  bool drawn = h.wait([&] {
    bar = h.backend.native_notice("pay_view", id);
    if (!bar || !gtk_widget_is_drawable(bar) || gtk_widget_get_allocated_height(bar) <= 1) return false;
    engine::Rect r = engine::content_rect(h, bar);
    return !h.pixel(r.x + r.width / 2, r.y + r.height / 2).near(pay_band);
  });
  EXPECT_TRUE(drawn) << "no bar \"" << id << "\" on screen";
  return drawn ? bar : nullptr;
}

bool bar_gone(Harness& h, std::string_view id) {
  return h.wait([&] { return h.backend.native_notice("pay_view", id) == nullptr; });
}

// Sets the pay portal busy in script from the next press, and presses an empty part of it.
void make_busy(Harness& h, const std::string& duration_js) {
  ASSERT_TRUE(h.eval("pay_view", "window.__standin.busyOnNextPress(" + duration_js + "); return true;"));
  h.click_element("pay_view", "main h2");
}

bool fresh_pay_page(Harness& h) {
  return h.wait_js("pay_view", "window.__standin && document.readyState === 'complete' && !window.__kept");
}

void start_on_pay(Harness& h) {
  h.wait_all_loaded();
  velmora::switch_portal(h.app, "pay");
  ASSERT_TRUE(h.wait([&] { return h.app.webview("pay_view")->visible(); }));
}

TEST(BusyPortal, IsNeverEndedKeepsWhatWasTypedAndItsBarComesAndGoes) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    type_into(h, "pay_view", "#pay-customer", "Ayesha Siddiqa");
    mark(h, "pay_view");
    auto seen = record_events(h, "pay_view");
    // The engine reports a page that leaves a press unanswered about 3 s later; the host
    // used to end such a page 5 s after that. Busy 10 s, the page outlasts both, so an end
    // of our own would show here.
    make_busy(h, "10000");
    GtkWidget* bar = shown_bar(h, velmora::unanswering_notice_id);
    ASSERT_TRUE(bar);
    EXPECT_EQ(engine::notice_text(bar), "Quick Pay is not answering.");
    EXPECT_TRUE(engine::notice_button(bar, "Wait") && engine::notice_button(bar, "Reload"));
    // It answers again: the bar goes by itself, and the page is the one the cashier left.
    EXPECT_TRUE(bar_gone(h, velmora::unanswering_notice_id));
    EXPECT_TRUE(saw(*seen, weft::WebViewEventKind::responsive));
    EXPECT_FALSE(saw(*seen, weft::WebViewEventKind::process_ended));
    EXPECT_TRUE(marked(h, "pay_view"));
    EXPECT_EQ(field(h, "pay_view", "#pay-customer"), "Ayesha Siddiqa");
    EXPECT_TRUE(h.wait([&] { return h.pixel(200, 60).near(pay_band); })) << h.pixel(200, 60);
  });
}

TEST(BusyPortal, TheBarsReloadAndCtrlRBringAFreshPageOfAStuckPortal) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    mark(h, "pay_view");
    make_busy(h, "Infinity");
    GtkWidget* bar = shown_bar(h, velmora::unanswering_notice_id);
    ASSERT_TRUE(bar);
    h.click_widget(engine::notice_button(bar, "Reload"));
    ASSERT_TRUE(fresh_pay_page(h));
    EXPECT_TRUE(bar_gone(h, velmora::unanswering_notice_id));

    // Stuck again, and Ctrl+R pressed at once, before the engine has said anything.
    mark(h, "pay_view");
    make_busy(h, "Infinity");
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+r"), 0);
    ASSERT_TRUE(fresh_pay_page(h));
    EXPECT_EQ(h.backend.native_notice("pay_view", velmora::unanswering_notice_id), nullptr);
    EXPECT_EQ(h.app.state<velmora::ActivePortal>()->get(), "pay");
  });
}

// Quick Pay takes a payment from its start page: the form goes to the stand-in's /receipt,
// which counts the forms it receives.
void take_payment(Harness& h, const std::string& amount) {
  if (!h.eval("pay_view", "return !!document.getElementById('take-payment');").value_or(Json(false)).get<bool>()) {
    ASSERT_TRUE(h.app.webview("pay_view")->load("https://pay.velmora.test/"));
    ASSERT_TRUE(h.wait_js("pay_view", "window.__standin && document.getElementById('take-payment') && "
                                      "document.readyState === 'complete'"));
  }
  int before = engine::stand_in().form_posts();
  ASSERT_TRUE(h.eval("pay_view", "document.getElementById('take-mobile').value = '01712-345678';"
                                 "document.getElementById('take-amount').value = " + Json(amount).dump() + "; return 0;"));
  h.click_element("pay_view", "#take-submit");
  ASSERT_TRUE(h.wait_js("pay_view", "document.readyState === 'complete' && document.getElementById('receipt-text') && "
                                    "document.getElementById('receipt-text').textContent.includes('৳" + amount + "')"));
  ASSERT_EQ(engine::stand_in().form_posts(), before + 1);
  mark(h, "pay_view");
}

// The receipt's address loaded afresh: the server says no payment came with it.
bool receipt_without_payment(Harness& h) {
  return h.wait_js("pay_view", "document.readyState === 'complete' && !window.__kept && "
                               "document.getElementById('receipt-text') && "
                               "document.getElementById('receipt-text').textContent.includes('No payment was sent')");
}

TEST(FormAnswer, IsNeverSentAgainWithoutSendAgain) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);

    // The receipt's page process crashes: it comes back from its address, the payment is
    // not sent again, and the bar says what happened.
    take_payment(h, "1200");
    int posts = engine::stand_in().form_posts();
    webkit_web_view_terminate_web_process(h.backend.native_view("pay_view"));
    ASSERT_TRUE(receipt_without_payment(h));
    GtkWidget* reloaded = shown_bar(h, velmora::reloaded_notice_id);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(engine::notice_text(reloaded), "Quick Pay stopped and was reloaded.");
    h.click_widget(engine::notice_button(reloaded, ""));
    EXPECT_TRUE(bar_gone(h, velmora::reloaded_notice_id));
    EXPECT_EQ(engine::stand_in().form_posts(), posts);

    // The receipt gets stuck and the cashier reloads it from the bar.
    take_payment(h, "1300");
    posts = engine::stand_in().form_posts();
    make_busy(h, "Infinity");
    GtkWidget* stuck = shown_bar(h, velmora::unanswering_notice_id);
    ASSERT_TRUE(stuck);
    h.click_widget(engine::notice_button(stuck, "Reload"));
    ASSERT_TRUE(receipt_without_payment(h));
    EXPECT_EQ(engine::stand_in().form_posts(), posts);

    // Ctrl+R on the receipt, answering as it is: the address afresh, no payment.
    take_payment(h, "1350");
    posts = engine::stand_in().form_posts();
    ASSERT_EQ(h.command("xdotool key --clearmodifiers ctrl+r"), 0);
    ASSERT_TRUE(receipt_without_payment(h));
    EXPECT_EQ(engine::stand_in().form_posts(), posts);
    EXPECT_EQ(h.backend.native_notice("pay_view", velmora::resend_notice_id), nullptr);

    // The engine's own reload (as its page menu's Reload does) would send the form again: the
    // bar asks, and nothing goes while it does.
    struct Choice {
      const char* button;
      bool sends;
    };
    for (Choice choice : {Choice{"Load without sending", false}, Choice{"Send again", true}}) {
      SCOPED_TRACE(choice.button);
      take_payment(h, "1400");
      posts = engine::stand_in().form_posts();
      webkit_web_view_reload(h.backend.native_view("pay_view"));
      GtkWidget* ask = shown_bar(h, velmora::resend_notice_id);
      ASSERT_TRUE(ask);
      EXPECT_EQ(engine::notice_text(ask), "This page was the answer to a form. Send it again?");
      EXPECT_TRUE(marked(h, "pay_view")) << "the receipt stays while the bar asks";
      EXPECT_EQ(engine::stand_in().form_posts(), posts);
      h.click_widget(engine::notice_button(ask, choice.button));
      if (choice.sends) {
        ASSERT_TRUE(h.wait([&] { return engine::stand_in().form_posts() == posts + 1; }));
        ASSERT_TRUE(h.wait_js("pay_view", "!window.__kept && document.getElementById('receipt-text') && "
                                          "document.getElementById('receipt-text').textContent.includes('৳1400')"));
      } else {
        ASSERT_TRUE(receipt_without_payment(h));
        EXPECT_EQ(engine::stand_in().form_posts(), posts);
      }
      EXPECT_TRUE(bar_gone(h, velmora::resend_notice_id));
    }
  });
}

// The page processes of the application now, sorted.
std::vector<pid_t> page_processes() {
  std::vector<pid_t> pids = engine::web_processes();
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A reload in a new process (what the user's reload does once a portal's process has grown):
// the receipt comes back from its address in a process started for it, the old one ends, no
// payment is sent again, and nothing says the page stopped, because it did not.
TEST(FreshProcessReload, BringsTheReceiptBackFromItsAddressInANewProcessWithoutSendingIt) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    weft::WebView* pay = h.app.webview("pay_view");
    ASSERT_TRUE(pay->page_process_memory()) << "the view does not know its page process";
    take_payment(h, "1500");
    int posts = engine::stand_in().form_posts();
    auto seen = record_events(h, "pay_view");
    std::vector<pid_t> before = page_processes();
    ASSERT_TRUE(pay->reload_in_new_process());
    ASSERT_TRUE(receipt_without_payment(h));
    EXPECT_EQ(engine::stand_in().form_posts(), posts);
    // One process went and one came; the other pages kept theirs.
    std::vector<pid_t> gone, added, after;
    ASSERT_TRUE(h.wait([&] {
      after = page_processes();
      gone.clear();
      added.clear();
      std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
      return gone.size() == 1 && added.size() == 1;
    })) << "gone " << gone.size() << ", added " << added.size();
    // The view learns its new process as the engine reports it, a moment after it starts.
    EXPECT_TRUE(h.wait([&] { return bool(pay->page_process_memory()); })) << "the view does not know its new page process";
    EXPECT_FALSE(saw(*seen, weft::WebViewEventKind::process_ended));
    EXPECT_TRUE(saw(*seen, weft::WebViewEventKind::loaded));
    EXPECT_EQ(h.backend.native_notice("pay_view", velmora::reloaded_notice_id), nullptr);
    EXPECT_EQ(h.backend.native_notice("pay_view", velmora::resend_notice_id), nullptr);
    // The page works in its new process: the next payment goes once.
    take_payment(h, "1600");
  });
}

// The engine may start a view's page process outside the view's own calls (later in a load,
// or from a call that is not the view's). Here the pay page's process is ended and the page
// reloaded straight through the engine, in one turn of the loop, so that the host's recovery
// finds a process running already: the view learns it all the same, as soon as its page runs
// in it, and a reload in a new process is known in its turn.
TEST(FreshProcessReload, AViewLearnsAProcessTheEngineStartedOutOfItsSight) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    weft::WebView* pay = h.app.webview("pay_view");
    ASSERT_TRUE(pay->page_process_memory()) << "the view does not know its page process";
    WebKitWebView* native = h.backend.native_view("pay_view");
    std::vector<pid_t> before = page_processes();
    mark(h, "pay_view");
    webkit_web_view_terminate_web_process(native);
    webkit_web_view_reload(native);
    // The host's recovery reloads too, and says so; then the page is back in one new process.
    ASSERT_TRUE(h.wait([&] {
      return h.backend.native_notice("pay_view", velmora::reloaded_notice_id) != nullptr &&
             !webkit_web_view_is_loading(native);
    }));
    ASSERT_TRUE(fresh_pay_page(h));
    std::vector<pid_t> after = page_processes(), added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(h.wait([&] { return bool(pay->page_process_memory()); }))
        << "the view does not know the process the engine started";

    mark(h, "pay_view");
    before = page_processes();
    ASSERT_TRUE(pay->reload_in_new_process());
    ASSERT_TRUE(fresh_pay_page(h));
    ASSERT_TRUE(h.wait([&] { return page_processes() != before; }));
    EXPECT_TRUE(h.wait([&] { return bool(pay->page_process_memory()); })) << "the view does not know its new page process";
  });
}

// A page that holds unsaved work asks before it is left (its beforeunload): the cashier who
// stays keeps the page, what was typed into it, and its process; the one who leaves gets
// the page afresh in a new process. The engine's question is answered here as the user would.
TEST(FreshProcessReload, AsksAPageWithUnsavedWorkFirstAndKeepsItWhenTheUserStays) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    // The engine asks only on a page the user has used.
    type_into(h, "pay_view", "#pay-customer", "Ayesha Siddiqa");
    ASSERT_TRUE(h.eval("pay_view", "addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = ''; });"
                                   "return true;"));
    mark(h, "pay_view");
    struct Answer {
      bool leave = false;
      int asked = 0;
    } answer;
    WebKitWebView* native = h.backend.native_view("pay_view");
    gulong handler = g_signal_connect(
        native, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer p) -> gboolean {
          auto* answer = static_cast<Answer*>(p);
          if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
          ++answer->asked;
          webkit_script_dialog_confirm_set_confirmed(dialog, answer->leave);
          return TRUE;
        }),
        &answer);
    weft::WebView* pay = h.app.webview("pay_view");
    std::vector<pid_t> before = page_processes();
    ASSERT_TRUE(pay->reload_in_new_process());
    ASSERT_TRUE(h.wait([&] { return answer.asked == 1; })) << "the page was not asked";
    // The page answers (it is not stuck) with its work as it was, in the same process.
    EXPECT_TRUE(marked(h, "pay_view"));
    EXPECT_EQ(field(h, "pay_view", "#pay-customer"), "Ayesha Siddiqa");
    EXPECT_EQ(page_processes(), before);

    answer.leave = true;
    ASSERT_TRUE(pay->reload_in_new_process());
    ASSERT_TRUE(h.wait([&] { return answer.asked == 2; }));
    ASSERT_TRUE(fresh_pay_page(h));
    EXPECT_NE(page_processes(), before);
    EXPECT_EQ(field(h, "pay_view", "#pay-customer"), "");
    g_signal_handler_disconnect(native, handler);
  });
}

// Counts the failed loads of a view's top-level document as the engine reports them: an
// emission hook runs before any handler, whatever the handlers answer.
class FailedLoads {
 public:
  explicit FailedLoads(WebKitWebView* view) : view_(view) {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    signal_ = g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW);
    hook_ = g_signal_add_emission_hook(signal_, 0, on_failed, this, nullptr);
  }
  ~FailedLoads() { g_signal_remove_emission_hook(signal_, hook_); }
  FailedLoads(const FailedLoads&) = delete;
  FailedLoads& operator=(const FailedLoads&) = delete;
  std::vector<std::string> uris;

 private:
  static gboolean on_failed(GSignalInvocationHint*, guint count, const GValue* values, gpointer p) {
    auto* self = static_cast<FailedLoads*>(p);
    if (count >= 3 && g_value_get_object(&values[0]) == self->view_) {
      const char* uri = g_value_get_string(&values[2]);
      self->uris.push_back(uri ? uri : "");
    }
    return TRUE;
  }
  WebKitWebView* view_;
  guint signal_ = 0;
  gulong hook_ = 0;
};

TEST(ForeignLink, ToAHostWithABadCertificateLeavesThePortalPageAndItsText) {
  engine::run_app([](Harness& h) {
    start_on_pay(h);
    const std::string address = "https://" + engine::stand_in().untrusted_host() + "/rates";
    ASSERT_TRUE(h.eval("pay_view", "const a = document.createElement('a'); a.id = 'bad-certificate'; a.href = " +
                                       Json(address).dump() + "; a.textContent = 'Courier rates';"
                                       "document.querySelector('main h2').after(a); return 0;"));
    type_into(h, "pay_view", "#pay-note", "Advance for DH-2292");
    mark(h, "pay_view");
    WebKitWebView* view = h.backend.native_view("pay_view");
    FailedLoads failed(view);
    // The failure races the host's own stop of the load; a few tries give it its chances.
    for (std::size_t round = 1; round <= 3; ++round) {
      SCOPED_TRACE(round);
      h.click_element("pay_view", "#bad-certificate");
      ASSERT_TRUE(h.wait([&] { return failed.uris.size() == round && !webkit_web_view_is_loading(view); }));
      EXPECT_EQ(failed.uris.back(), address);
      EXPECT_TRUE(marked(h, "pay_view"));
      EXPECT_EQ(field(h, "pay_view", "#pay-note"), "Advance for DH-2292");
      EXPECT_EQ(*h.eval("pay_view", "return !!document.getElementById('velmora-unreachable');"), Json(false));
      EXPECT_STREQ(webkit_web_view_get_uri(view), "https://pay.velmora.test/");
    }
  });
}

}  // namespace
