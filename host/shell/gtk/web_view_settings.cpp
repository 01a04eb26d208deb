#include "shell/gtk/web_view_settings.h"

namespace quillet::shell::gtk {

std::vector<EnvironmentSwitch> web_engine_switches() {
  return {
      // WebKit's memory pressure monitor: a thread of this process that reads the system's memory
      // use every few seconds for as long as the program runs, to ask the web processes to shed
      // caches. The card's caches are small (the document viewer's cache model), and the thread
      // would be the only thing to wake an idle card's host. WebKit reads this when it makes its
      // first web context.
      {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
      // Skia paints the page's layers on the processor instead of through GL. The card repaints a
      // few hundred pixels of text and gradients a few times a minute; GL painting costs the web
      // process about 30 MiB more (GL surfaces, Skia's GPU caches, the shader compiler of a
      // software GL) for no visible gain. The layers are still composited through GL: the
      // translucent card needs that, because without compositing WebKit draws each repaint of
      // translucent content over the last. The web process reads this when it starts; WebKit has
      // no setting for it.
      {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
  };
}

WebKitWebContext* new_card_web_context(const std::string& data_directory) {
  WebKitWebsiteDataManager* storage =
      webkit_website_data_manager_new("base-data-directory", data_directory.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  g_object_unref(storage);
  // No back-forward page cache and the smallest resource caches: the card shows one page.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_card_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace quillet::shell::gtk
