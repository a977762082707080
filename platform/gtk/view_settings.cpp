// The engine settings every view is made with: how it runs while hidden and how it draws.
#include "gtk_internal.h"

namespace weft::gtk {
namespace {

// Hidden views keep running at full rate: a portal that polls must keep polling behind
// another tab, and the window's own page keeps its clipboard check going while the window
// is minimised or covered.
void keep_running_when_hidden(WebKitSettings* settings) {
  Unique<WebKitFeatureList, webkit_feature_list_unref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

// Every view draws its pages without the engine's GL compositing. On a machine without a
// GPU that compositing runs in software, and it redraws a view's whole area for every
// animation frame: the title bar's breathing dot alone kept more than one core busy. Drawn
// without it, a frame repaints only what changed, each web process holds less memory, and
// the band still looks the same (its blur only ever had the flat page colour behind it).
// Set per view: the process-wide switch of the environment breaks the band's drawing.
void draw_without_compositing(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

Ref<WebKitSettings> new_view_settings() {
  Ref<WebKitSettings> settings = adopt(webkit_settings_new());
  keep_running_when_hidden(settings.get());
  draw_without_compositing(settings.get());
#ifdef WEFT_TEST_HOOKS
  // For a developer reading a failing engine test: the pages' console on our output.
  if (g_getenv("WEFT_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
#endif
  return settings;
}

}  // namespace weft::gtk
