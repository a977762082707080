// Printing a view's page: the dialog, a print without asking to the remembered printer,
// and the print to a folder of the tests. Nothing here waits in a loop of its own: the
// dialog answers with a response, and the engine says when a print has finished.
#include <gtk/gtkunixprint.h>

#include <memory>
#include <string>

#include "gtk_internal.h"

namespace weft::gtk {

// Sends `operation` to the printer its settings name, and holds it until the engine says
// the print has finished. Its end is reported to the view by its label, as the view may be
// gone by then.
void GtkWebViewImpl::send_print(GtkBackend::Impl& backend, const std::string& label,
                                Ref<WebKitPrintOperation> operation) {
  struct Sending {
    Ref<WebKitPrintOperation> operation;
    Connection failed, finished;
    std::string failure;
  };
  auto sending = std::make_shared<Sending>();
  WebKitPrintOperation* op = operation.get();
  sending->operation = std::move(operation);
  // "finished" follows a failure and reports it.
  sending->failed =
      on<void(WebKitPrintOperation*, GError*)>(op, "failed", [s = sending.get()](WebKitPrintOperation*, GError* error) {
        g_warning("printing failed: %s", error->message);
        s->failure = error->message ? error->message : "";
      });
  // The handler holds the print while it is under way. It disconnects itself when the print
  // has finished, and GLib lets go of it, and so of the operation, once the signal returns.
  sending->finished =
      on<void(WebKitPrintOperation*)>(op, "finished", [&backend, label, sending](WebKitPrintOperation*) {
        if (GtkWebViewImpl* view = backend.find_view_impl(label)) view->print_ended(sending->failure);
        sending->finished.disconnect();
      });
  webkit_print_operation_print(op);
}

// The print dialog open over the view's window, and the print it will send when the user
// says so.
struct GtkWebViewImpl::PrintDialog {
  GtkWindowImpl& window;
  Ref<WebKitPrintOperation> operation;
  // Where the setup printed with is remembered; empty when nothing is.
  std::string setup;
  Ref<GtkWidget> dialog;
  Connection response;

  PrintDialog(GtkWindowImpl& window, Ref<WebKitPrintOperation> operation, std::string setup)
      : window(window), operation(std::move(operation)), setup(std::move(setup)) {
    window.print_dialog_open = true;
  }
  PrintDialog(const PrintDialog&) = delete;
  PrintDialog& operator=(const PrintDialog&) = delete;
  // The dialog closes with this, answered or not (the view may go while it is open), and
  // the window may open another.
  ~PrintDialog() {
    response.disconnect();
    if (dialog) gtk_widget_destroy(dialog.get());
    window.print_dialog_open = window.print_refusal_logged = false;
  }
};

Status GtkWebViewImpl::print() {
  // Never inside the caller, which may be an engine signal (a page's bridge call): the print
  // and its dialog start from the main loop.
  GtkBackend::Impl* backend = &backend_;
  backend_.owner.post([backend, label = options_.label] {
    if (GtkWebViewImpl* view = backend->find_view_impl(label)) view->print_now();
  });
  return Status::success();
}

void GtkWebViewImpl::print_now() {
  const std::string& folder = backend_.print_folder();
  std::string setup = folder.empty() ? print_setup_file(backend_.config_dir, options_.print_setup_name) : "";
  const bool unasked = folder.empty() && print_mode_ == PrintMode::without_asking;
  // One dialog per window at a time: a page that asks again while one is open (a loop)
  // stacks no second dialog over it.
  if (folder.empty() && window_.print_dialog_open) {
    if (!window_.print_refusal_logged)
      g_message("%s: a print dialog is open already; requests to print again are refused until it closes",
                options_.label.c_str());
    window_.print_refusal_logged = true;
    return;
  }
  // Without the dialog, one print at a time per view for the same reason.
  if (unasked && print_in_flight_) {
    if (!print_in_flight_logged_)
      g_message("%s: a print is being sent already; requests to print again are refused until it is sent",
                options_.label.c_str());
    print_in_flight_logged_ = true;
    return;
  }
  Ref<WebKitPrintOperation> operation = adopt(webkit_print_operation_new(view_));
  if (folder.empty()) {
    // The setup last printed with under the view's name; without asking, a print goes
    // straight to it, and the dialog opens only while there is none.
    const bool remembered = restore_print_setup(operation.get(), setup);
    if (unasked && remembered) {
      Ref<GtkPrintSettings> settings =
          adopt(gtk_print_settings_copy(webkit_print_operation_get_print_settings(operation.get())));
      // The remembered setup names no file (it is never read from there): a print to the
      // file printer lands under a fresh name of ours, other printers ignore it.
      const std::string uri = unasked_print_uri(options_.print_setup_name);
      if (!uri.empty()) gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
      gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      webkit_print_operation_set_print_settings(operation.get(), settings.get());
      print_in_flight_ = true;
      send_print(backend_, options_.label, std::move(operation));
      return;
    }
    open_print_dialog(std::move(operation), std::move(setup));
    return;
  }
  // Printing to a file, without a dialog.
  std::string name = options_.label + "-" + std::to_string(++print_count_) + ".pdf";
  Owned<char> path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  Owned<char> uri(g_filename_to_uri(path.get(), nullptr, nullptr));
  Ref<GtkPrintSettings> settings = adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.get(), "Print to File");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation.get(), settings.get());
  send_print(backend_, options_.label, std::move(operation));
}

void GtkWebViewImpl::open_print_dialog(Ref<WebKitPrintOperation> operation, std::string setup) {
  auto open = std::make_shared<PrintDialog>(window_, std::move(operation), std::move(setup));
  GtkWidget* widget = gtk_print_unix_dialog_new(nullptr, GTK_WINDOW(window_.widget()));
  open->dialog = retain(widget);
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  // It starts from the remembered setup, which restore_print_setup put on the operation.
  WebKitPrintOperation* op = open->operation.get();
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(op))
    gtk_print_unix_dialog_set_settings(dialog, settings);
  if (GtkPageSetup* page = webkit_print_operation_get_page_setup(op)) gtk_print_unix_dialog_set_page_setup(dialog, page);
  gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
  // What the engine lays out itself, as its own dialog offers it.
  gtk_print_unix_dialog_set_manual_capabilities(
      dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT |
                                   GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_REVERSE |
                                   GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                   GTK_PRINT_CAPABILITY_SCALE));
  // Modal over the window as before, but with no loop of its own: the main loop goes on, and
  // the answer comes as a response.
  gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
  open->response = on<void(GtkDialog*, gint)>(widget, "response", [this](GtkDialog*, gint response) {
    print_dialog_answered(response);
  });
  print_dialog_ = std::move(open);
  gtk_window_present(GTK_WINDOW(widget));
}

void GtkWebViewImpl::print_dialog_answered(int response) {
  // Closed when this returns, whatever the answer.
  std::shared_ptr<PrintDialog> answered = std::move(print_dialog_);
  if (!answered || response != GTK_RESPONSE_OK) return;
  auto* dialog = GTK_PRINT_UNIX_DIALOG(answered->dialog.get());
  WebKitPrintOperation* op = answered->operation.get();
  // The printer, its options and the page setup the user chose.
  Ref<GtkPrintSettings> settings = adopt(gtk_print_unix_dialog_get_settings(dialog));
  webkit_print_operation_set_print_settings(op, settings.get());
  webkit_print_operation_set_page_setup(op, gtk_print_unix_dialog_get_page_setup(dialog));
  remember_print_setup(op, answered->setup);
  send_print(backend_, options_.label, std::move(answered->operation));
}

void GtkWebViewImpl::print_ended(const std::string& failure) {
  print_in_flight_ = print_in_flight_logged_ = false;
  if (!failure.empty() && options_.on_print_failed) options_.on_print_failed(failure);
}

}  // namespace weft::gtk
