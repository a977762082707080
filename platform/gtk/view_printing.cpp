// Printing a view's page: the dialog, a print without asking to the remembered printer,
// and the print to a folder of the tests.
#include <string>

#include "gtk_internal.h"

namespace weft::gtk {

Status GtkWebViewImpl::print() {
  // Never inside the caller, which may be an engine signal (a page's bridge call): the
  // dialog runs a loop of its own, and the engine's signal must not wait on it.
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
  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  // Its end is reported to the view by its label, as the view may be gone by then.
  auto* label = new std::string(options_.label);
  g_object_set_data_full(G_OBJECT(operation), "weft-label", label, [](gpointer p) { delete static_cast<std::string*>(p); });
  // "finished" follows a failure and reports it.
  connect(operation, "failed", +[](WebKitPrintOperation* op, GError* error, gpointer) {
                     g_warning("printing failed: %s", error->message);
                     g_object_set_data_full(G_OBJECT(op), "weft-failure", g_strdup(error->message), g_free);
                   },
                   nullptr);
  GtkBackend::Impl* backend = &backend_;
  connect(operation, "finished", +[](WebKitPrintOperation* op, gpointer data) {
                     auto* backend = static_cast<GtkBackend::Impl*>(data);
                     g_object_set_data(G_OBJECT(op), "weft-finished", GINT_TO_POINTER(1));
                     const auto* label = static_cast<const std::string*>(g_object_get_data(G_OBJECT(op), "weft-label"));
                     const char* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(op), "weft-failure"));
                     if (GtkWebViewImpl* view = label ? backend->find_view_impl(*label) : nullptr)
                       view->print_ended(failure ? failure : "");
                     g_object_unref(op);
                   },
                   backend);
  if (folder.empty()) {
    // The setup last printed with under the view's name; without asking, a print goes
    // straight to it, and the dialog opens only while there is none.
    const bool remembered = restore_print_setup(operation, setup);
    if (unasked && remembered) {
      GtkPrintSettings* settings = gtk_print_settings_copy(webkit_print_operation_get_print_settings(operation));
      // The remembered setup names no file (it is never read from there): a print to the
      // file printer lands under a fresh name of ours, other printers ignore it.
      const std::string uri = unasked_print_uri(options_.print_setup_name);
      if (!uri.empty()) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      webkit_print_operation_set_print_settings(operation, settings);
      g_object_unref(settings);
      print_in_flight_ = true;
      webkit_print_operation_print(operation);
      return;
    }
    g_object_ref(operation);  // ours, across the dialog
    window_.print_dialog_open = true;
    WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_.widget()));
    window_.print_dialog_open = window_.print_refusal_logged = false;
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
      remember_print_setup(operation, setup);
    } else if (!g_object_get_data(G_OBJECT(operation), "weft-finished")) {
      // A cancelled dialog starts no job, so "finished" never releases the operation.
      g_object_unref(operation);
    }
    g_object_unref(operation);
    return;
  }
  // Printing to a file, without a dialog.
  std::string name = options_.label + "-" + std::to_string(++print_count_) + ".pdf";
  g_autofree char* path = g_build_filename(folder.c_str(), name.c_str(), nullptr);
  g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  webkit_print_operation_print(operation);
}

void GtkWebViewImpl::print_ended(const std::string& failure) {
  print_in_flight_ = print_in_flight_logged_ = false;
  if (!failure.empty() && options_.on_print_failed) options_.on_print_failed(failure);
}

}  // namespace weft::gtk
