// The spelling check of the pages' text fields: the engine underlines words its
// dictionaries do not know and offers their suggestions in the context menu.
#include "gtk_internal.h"

namespace weft::gtk {

void check_spelling(WebKitWebContext* context, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return;
  // Whether the engine finds a dictionary for a language: it keeps only those it can load.
  auto has_dictionary = [context](const std::string& name) {
    const char* one[] = {name.c_str(), nullptr};
    webkit_web_context_set_spell_checking_languages(context, one);
    const char* const* loaded = webkit_web_context_get_spell_checking_languages(context);
    return loaded && loaded[0];
  };
  std::vector<std::string> desktop;
  for (const char* const* name = g_get_language_names(); name && *name; ++name) desktop.emplace_back(*name);
  std::vector<std::string> languages = spelling_languages(desktop, wanted, has_dictionary);
  std::vector<const char*> names;
  for (const std::string& name : languages) names.push_back(name.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
  webkit_web_context_set_spell_checking_enabled(context, !languages.empty());
}

}  // namespace weft::gtk
