// The load log that the benchmarks read (WEFT_LOAD_LOG). Built only with the test hooks: the
// product has no such log.
#ifdef WEFT_TEST_HOOKS
#include <cstdio>
#include <memory>
#include <string>

#include "gtk_internal.h"

namespace weft::gtk {

// When WEFT_LOAD_LOG names a file, every finished load appends a line to it: the view's
// label, then the page's own figures as wall-clock milliseconds since the epoch (when its
// load event ended, and when it first painted content, or 0 for a view not on show). A
// benchmark compares them with the time it started the process, and reads a browser's pages
// the same way. Measured in a world of its own, so that the page cannot see or alter it.
void log_load(WebKitWebView* view, const std::string& label) {
  const char* path = g_getenv("WEFT_LOAD_LOG");
  if (!path || !*path) return;
  static constexpr const char* measure = R"JS(
    const paint = () => performance.getEntriesByName('first-contentful-paint')[0];
    for (let i = 0; i < 100 && !paint() && !document.hidden; i++) await new Promise(r => setTimeout(r, 20));
    const p = paint();
    return [performance.timing.loadEventEnd, p ? performance.timeOrigin + p.startTime : 0].join(' ');
  )JS";
  AsyncDone done = when_done([label](GObject* source, GAsyncResult* result) {
    Ref<JSCValue> value =
        adopt(webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
    if (!value) return;
    Owned<char> text(jsc_value_to_string(value.get()));
    if (FILE* out = std::fopen(g_getenv("WEFT_LOAD_LOG"), "a")) {
      std::fprintf(out, "%s %s\n", label.c_str(), text.get());
      std::fclose(out);
    }
  });
  webkit_web_view_call_async_javascript_function(view, measure, -1, nullptr, "weft-measure", nullptr, nullptr,
                                                 done.callback, done.data);
}

}  // namespace weft::gtk

#endif  // WEFT_TEST_HOOKS
