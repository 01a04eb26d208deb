#include "shell/gtk/web_view_settings.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quillet::shell::gtk {

namespace {

// WebKit's memory pressure monitor: a thread of this process that reads the system's memory use
// every few seconds for as long as the program runs, to ask the web processes to shed caches.
// The card's caches are small (the document viewer's cache model), and the thread would be the
// only thing to wake an idle card's host. WebKit reads this variable once, when it makes its
// first web context.
constexpr const char* kDisableMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// Page content and canvases painted on the processor rather than through GL. The card paints a
// few hundred pixels of text and gradients a few times a minute; painting them through GL keeps
// GL surfaces and their caches in the web process for no visible gain. The layers are still
// composited (by the GPU where there is one): the translucent card needs that, because without
// compositing WebKit draws each repaint of translucent content over the previous frame.
constexpr std::array<std::string_view, 2> kGpuPaintingFeatures{"AcceleratedDrawing", "CanvasUsesAcceleratedDrawing"};

}  // namespace

WebKitWebContext* new_card_web_context(const std::string& data_directory) {
  // Set only while the context is made, so that the processes this program starts later (the web
  // process, a browser for a link) inherit the environment the user gave it; a value the user set
  // stays as it is.
  const bool set_here = g_getenv(kDisableMemoryMonitor) == nullptr;
  if (set_here) g_setenv(kDisableMemoryMonitor, "1", TRUE);
  WebKitWebsiteDataManager* storage =
      webkit_website_data_manager_new("base-data-directory", data_directory.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  if (set_here) g_unsetenv(kDisableMemoryMonitor);
  // No back-forward page cache and the smallest resource caches: the card shows one page.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_card_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    if (std::ranges::find(kGpuPaintingFeatures, identifier) != kGpuPaintingFeatures.end()) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace quillet::shell::gtk
