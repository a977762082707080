// Asking a page whether it may be left, as a browser asks before it closes a tab.
//
// The engine's own path does the asking: webkit_web_view_try_close runs the page's
// "beforeunload"; a page that does not object is closed ("close"), and one that objects
// asks for a confirmation ("script-dialog" of type before-unload-confirm), which we answer
// with a dialog of ours naming the page.
//
// Two things of the engine's make "close" a poor answer on its own. It answers at once,
// without the page, when no page listens (or the process has gone): that is the page
// agreeing. And it closes anyway when the page has not answered within a few dozen
// milliseconds, so a page busy in script would be left without its say. So the page's
// word is taken from its web process: right after the close request we evaluate a script
// in the page, whose answer comes back after the page has dealt with the request, as the
// engine handles a page's messages in order. By then the page has either asked for the
// confirmation or let itself be closed. A page that stays silent longer than
// `no_answer_ms` may hold work it cannot speak for: the user is asked as if it objected,
// and its late confirmation, should it come, gets the user's answer.
#include <optional>

#include "gtk_internal.h"

namespace weft::gtk {
namespace {

constexpr unsigned no_answer_ms = 1000;

}  // namespace

struct LeaveQuestion::State : std::enable_shared_from_this<State> {
  WebKitWebView* view = nullptr;
  GtkWindow* parent = nullptr;
  LeavePrompt prompt;
  // The view's close and its confirmation requests, followed while the question lives.
  Connection close_handler, dialog_handler;

  std::function<void(bool)> answered;  // set while the page is being asked
  bool in_try_close = false;
  bool closed_at_once = false;
  unsigned pings_out = 0;
  Source no_answer_timer;
  GtkWidget* dialog = nullptr;
  Connection dialog_response;
  // The page's own requests for a confirmation, answered with the user's choice.
  std::vector<WebKitScriptDialog*> held;
  // The user's last answer, for a confirmation of the page's that comes after it (from a
  // page that was busy): until the page has answered our script, its requests are ours.
  std::optional<bool> late_answer;

  void ask(std::function<void(bool)> done) {
    answered = std::move(done);
    in_try_close = true;
    closed_at_once = false;
    webkit_web_view_try_close(view);
    in_try_close = false;
    if (closed_at_once) return finish(true);
    ping();
    no_answer_timer = after(no_answer_ms, [this] {
      if (answered && !dialog) show_prompt();
    });
  }

  void ping() {
    ++pings_out;
    auto* weak = new std::weak_ptr<State>(weak_from_this());
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr,
                                        +[](GObject* source, GAsyncResult* result, gpointer p) {
      std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(p));
      // Any answer will do, an error as well: the page has dealt with what came before.
      adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
      if (auto self = weak->lock()) self->page_answered();
    }, weak);
  }

  void page_answered() {
    if (pings_out > 0 && --pings_out == 0) late_answer.reset();
    // No confirmation came before it: the page lets itself be closed.
    if (answered && !dialog) finish(true);
  }

  void on_close() {
    // Only while the request is being made: at once, the page is not there to ask. Any
    // later close is the engine's own deadline passing, not the page's word.
    if (in_try_close) closed_at_once = true;
  }

  bool on_script_dialog(WebKitScriptDialog* request) {
    if (webkit_script_dialog_get_dialog_type(request) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return false;
    if (answered) {
      held.push_back(webkit_script_dialog_ref(request));
      if (!dialog) show_prompt();
      return true;
    }
    if (late_answer) {
      // Answered here and now: the engine completes it when this handler returns.
      webkit_script_dialog_confirm_set_confirmed(request, *late_answer);
      return true;
    }
    // Not ours (the page is leaving for another address): the engine's own confirmation.
    return false;
  }

  // A request kept past its signal is answered by closing it, and let go.
  void reply_held(bool leave) {
    for (WebKitScriptDialog* request : held) {
      webkit_script_dialog_confirm_set_confirmed(request, leave);
      webkit_script_dialog_close(request);
      webkit_script_dialog_unref(request);
    }
    held.clear();
  }

  void show_prompt() {
    no_answer_timer.cancel();
    if (prompt.before_asking) prompt.before_asking();
    // The user may have asked from the tray with the window out of sight.
    gtk_window_present(parent);
    dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                    GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.question.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", prompt.detail.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.stay.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.leave.c_str(), GTK_RESPONSE_ACCEPT);
    // Staying is what keeps the work: Return and Escape both stay.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), prompt.page_name.c_str());
    dialog_response = on<void(GtkDialog*, gint)>(dialog, "response", [this](GtkDialog*, gint response) {
      on_response(response == GTK_RESPONSE_ACCEPT);
    });
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void on_response(bool leave) {
    close_dialog();
    reply_held(leave);
    if (pings_out > 0) late_answer = leave;
    finish(leave);
  }

  void close_dialog() {
    if (!dialog) return;
    dialog_response.disconnect();
    gtk_widget_destroy(dialog);
    dialog = nullptr;
  }

  void finish(bool leave) {
    no_answer_timer.cancel();
    auto done = std::move(answered);
    answered = nullptr;
    if (done) done(leave);
  }
};

LeaveQuestion::LeaveQuestion(WebKitWebView* view, GtkWindow* parent, LeavePrompt prompt)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.view = view;
  s.parent = parent;
  s.prompt = std::move(prompt);
  s.close_handler = on<void(WebKitWebView*)>(view, "close", [&s](WebKitWebView*) { s.on_close(); });
  s.dialog_handler = on<gboolean(WebKitWebView*, WebKitScriptDialog*)>(
      view, "script-dialog", [&s](WebKitWebView*, WebKitScriptDialog* request) -> gboolean { return s.on_script_dialog(request); });
}

LeaveQuestion::~LeaveQuestion() {
  State& s = *state_;
  // The view's signals and the timer go first, so that none reaches the state while the
  // dialog closes and the page gets its answer.
  s.close_handler.disconnect();
  s.dialog_handler.disconnect();
  s.no_answer_timer.cancel();
  s.answered = nullptr;
  s.close_dialog();
  // The application is ending, past the asking: the page's process is not left waiting
  // for an answer.
  s.reply_held(true);
}

void LeaveQuestion::ask(std::function<void(bool)> answered) {
  if (state_->answered) return;
  state_->ask(std::move(answered));
}

}  // namespace weft::gtk
