#include "shell/gtk/web_view_settings.h"

namespace quillet::shell::gtk {

namespace {

// WebKit's memory pressure monitor: a thread of this process that reads the system's memory use
// every few seconds for as long as the program runs, to ask the web processes to shed caches.
// The card's caches are small (the document viewer's cache model), and the thread would be the
// only thing to wake an idle card's host. WebKit reads this variable once, when it makes its
// first web context.
constexpr const char* kDisableMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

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
}

}  // namespace quillet::shell::gtk
