// The print dialog's memory: the printer, its settings and the page setup last printed with
// under a name, kept as a key file in the user's configuration folder.
#include <glib/gstdio.h>

#include "gtk_internal.h"
#include "weft/small_file.h"

namespace weft::gtk {
namespace {

// A remembered setup is a few kilobytes.
constexpr std::size_t max_print_setup_bytes = 256 * 1024;

}  // namespace

std::string print_setup_file(const std::string& config_dir, const std::string& name) {
  // The name becomes a file name: plain letters, digits, '-' and '_' only.
  if (config_dir.empty() || name.empty() || name.size() > 64) return {};
  for (char c : name)
    if (!g_ascii_isalnum(c) && c != '-' && c != '_') return {};
  g_autofree char* path = g_build_filename(config_dir.c_str(), "print", (name + ".ini").c_str(), nullptr);
  return path;
}

bool restore_print_setup(WebKitPrintOperation* operation, const std::string& file) {
  if (file.empty()) return false;
  // Nothing remembered yet, or a file we cannot read: the dialog opens with its defaults.
  // Only a plain file of a size a setup has is read: the dialog opens on the main thread,
  // and a FIFO in its place would hold it there.
  SmallFile setup = read_small_file(file, max_print_setup_bytes);
  if (setup.state != SmallFile::State::read) return false;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_data(keys, setup.text.data(), setup.text.size(), G_KEY_FILE_NONE, nullptr)) return false;
  bool has_printer = false;
  if (Ref<GtkPrintSettings> saved = adopt(gtk_print_settings_new_from_key_file(keys, nullptr, nullptr))) {
    has_printer = gtk_print_settings_get_printer(saved.get()) && *gtk_print_settings_get_printer(saved.get());
    // Only the printer and its paper are taken from the file: anything else in it (an output
    // file, a command, a number of copies) could have been written there by someone else,
    // and the dialog would print with it.
    Ref<GtkPrintSettings> settings = adopt(gtk_print_settings_new());
    for (const char* key : {GTK_PRINT_SETTINGS_PRINTER, GTK_PRINT_SETTINGS_PAPER_FORMAT, GTK_PRINT_SETTINGS_PAPER_WIDTH,
                            GTK_PRINT_SETTINGS_PAPER_HEIGHT, GTK_PRINT_SETTINGS_ORIENTATION})
      if (const char* value = gtk_print_settings_get(saved.get(), key)) gtk_print_settings_set(settings.get(), key, value);
    webkit_print_operation_set_print_settings(operation, settings.get());
  }
  if (Ref<GtkPageSetup> setup = adopt(gtk_page_setup_new_from_key_file(keys, nullptr, nullptr)))
    webkit_print_operation_set_page_setup(operation, setup.get());
  return has_printer;
}

std::string unasked_print_uri(const std::string& name) {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  std::string folder = documents ? documents : g_get_home_dir();
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) return {};
  g_autoptr(GDateTime) now = g_date_time_new_now_local();
  g_autofree char* stamp = g_date_time_format(now, "%Y-%m-%d %H.%M.%S");
  // Never over an earlier print: the printer writes over a file of the name it is given.
  for (int n = 1; n < 1000; ++n) {
    std::string file = name + " " + stamp + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".pdf";
    g_autofree char* path = g_build_filename(folder.c_str(), file.c_str(), nullptr);
    if (!g_file_test(path, G_FILE_TEST_EXISTS)) {
      g_autofree char* uri = g_filename_to_uri(path, nullptr, nullptr);
      return uri ? uri : "";
    }
  }
  return {};
}

void remember_print_setup(WebKitPrintOperation* operation, const std::string& file) {
  if (file.empty()) return;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
    gtk_print_settings_to_key_file(settings, keys, nullptr);
  if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
    gtk_page_setup_to_key_file(setup, keys, nullptr);
  g_autofree char* folder = g_path_get_dirname(file.c_str());
  gsize size = 0;
  g_autofree char* text = g_key_file_to_data(keys, &size, nullptr);
  GError* error = nullptr;
  // Written whole or not at all, so a crash never leaves half a setup behind.
  if (g_mkdir_with_parents(folder, 0700) != 0 || !g_file_set_contents(file.c_str(), text, gssize(size), &error)) {
    g_warning("cannot remember the print setup in %s: %s", file.c_str(), error ? error->message : g_strerror(errno));
    g_clear_error(&error);
  }
}

}  // namespace weft::gtk
