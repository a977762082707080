// The spelling check of the pages' text fields: the engine underlines words its
// dictionaries do not know and offers their suggestions in the context menu.
#include "gtk_internal.h"

namespace weft::gtk {
namespace {

// Hands the engine a list of dictionary names; it keeps those it finds a dictionary for.
void offer(WebKitWebContext* context, const std::vector<std::string>& languages) {
  std::vector<const char*> names;
  for (const std::string& name : languages) names.push_back(name.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, names.data());
}

}  // namespace

void check_spelling(WebKitWebContext* context, const std::vector<std::string>& wanted) {
  if (wanted.empty()) return;
  std::vector<std::string> desktop;
  for (const char* const* name = g_get_language_names(); name && *name; ++name) desktop.emplace_back(*name);
  // Every candidate is offered in one go: each dictionary is then read once, and the choice
  // below, made from what the engine kept, reuses the dictionaries it holds (the engine
  // reads a language again once a list without it has replaced it). Told that no dictionary
  // exists, the choice asks about every candidate.
  std::vector<std::string> candidates;
  (void)spelling_languages(desktop, wanted, [&candidates](const std::string& name) {
    if (std::find(candidates.begin(), candidates.end(), name) == candidates.end()) candidates.push_back(name);
    return false;
  });
  offer(context, candidates);
  std::vector<std::string> kept;
  for (const char* const* name = webkit_web_context_get_spell_checking_languages(context); name && *name; ++name)
    kept.emplace_back(*name);
  auto has_dictionary = [&kept](const std::string& name) { return std::find(kept.begin(), kept.end(), name) != kept.end(); };
  std::vector<std::string> languages = spelling_languages(desktop, wanted, has_dictionary);
  offer(context, languages);
  webkit_web_context_set_spell_checking_enabled(context, !languages.empty());
}

}  // namespace weft::gtk
