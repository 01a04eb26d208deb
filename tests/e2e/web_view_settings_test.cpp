#include "shell/gtk/web_view_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quillet::shell::gtk {
namespace {

// Whether the feature with this identifier is on in settings; nothing when this engine does not
// know the identifier (a renamed feature would silently leave the card on the heavier path).
std::optional<bool> feature_enabled(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  std::optional<bool> enabled;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !enabled; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (webkit_feature_get_identifier(feature) == identifier) {
      enabled = webkit_settings_get_feature_enabled(settings, feature) != FALSE;
    }
  }
  webkit_feature_list_unref(features);
  return enabled;
}

TEST(CardPageSettings, PaintsOnTheProcessorAndKeepsCompositing) {
  WebKitSettings* settings = webkit_settings_new();
  apply_card_page_settings(settings);
  for (std::string_view painting : {"AcceleratedDrawing", "CanvasUsesAcceleratedDrawing"}) {
    EXPECT_EQ(feature_enabled(settings, painting), std::optional(false)) << painting;
  }
  // Without compositing, repaints of the translucent card pile up into dark patches.
  EXPECT_EQ(feature_enabled(settings, "AcceleratedCompositing"), std::optional(true));
  EXPECT_NE(webkit_settings_get_hardware_acceleration_policy(settings), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_unref(settings);
}

}  // namespace
}  // namespace quillet::shell::gtk
