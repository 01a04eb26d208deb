#include "shell/gtk/web_view_settings.h"

namespace quillet::shell::gtk {

namespace {

// WebKit's memory pressure monitor: a thread of this process that reads the system's memory use
// every few seconds for as long as the program runs, to ask the web processes to shed caches.
// The card's caches are small (the document viewer's cache model), and the thread would be the
// only thing to wake an idle card's host. WebKit reads this variable once, when it makes its
// first web context.
constexpr const char* kDisableMemoryMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// Skia paints the page's layers on the processor instead of through GL. The card repaints a few
// hundred pixels of text and gradients a few times a minute; GL painting costs the web process
// about 30 MiB more (GL surfaces, Skia's GPU caches, the shader compiler of a software GL) for no
// visible gain. The layers are still composited through GL: the translucent card needs that,
// because without compositing WebKit draws each repaint of translucent content over the last.
// The web process reads this variable when it starts; WebKit has no setting for it.
constexpr const char* kProcessorPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// WebKit emits this right after it has launched a web process.
void on_web_process_launched(WebKitWebContext* context, gpointer) {
  g_unsetenv(kProcessorPainting);
  g_signal_handlers_disconnect_by_func(context, reinterpret_cast<gpointer>(on_web_process_launched), nullptr);
}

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
  // Set until the context's first web process is launched (by the first page load, which follows
  // on the main thread before anything else can start a program), so that only that process
  // inherits it.
  if (g_getenv(kProcessorPainting) == nullptr) {
    g_setenv(kProcessorPainting, "1", TRUE);
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_web_process_launched), nullptr);
  }
  // No back-forward page cache and the smallest resource caches: the card shows one page.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_card_page_settings(WebKitSettings* settings) {
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
}

}  // namespace quillet::shell::gtk
