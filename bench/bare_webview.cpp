// The floor of the start-up benchmark: a bare WebKitGTK window showing the same page as the card
// (the embedded files with the same policy header, the bridge scripts at document start, a
// transparent undecorated 350 x 275 window, storage under $XDG_DATA_HOME) and nothing else: no
// services, no bridge answering, no tray. The engine keeps its default settings (cache model,
// memory, features, acceleration), so that the card's own tuning shows in the ratio. It runs until
// it is terminated.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "assets/asset_handler.h"
#include "bridge/bridge.h"
#include "config/config.h"

namespace {

struct Page {
  quillet::assets::ServeSettings settings;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& page = *static_cast<const Page*>(data);
  const quillet::shell::PageResponse answer = quillet::assets::serve_asset(
      quillet::assets::embedded_asset_table(), page.settings, webkit_uri_scheme_request_get_uri(request));
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const quillet::AppConfig config = quillet::make_app_config();
  static Page page{{config.content_security_policy, config.page_origin}};

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillet");
  gtk_window_set_default_size(GTK_WINDOW(window), 350, 275);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  const std::string storage_folder = std::string(g_get_user_data_dir()) + "/bare-webview";
  WebKitWebsiteDataManager* storage =
      webkit_website_data_manager_new("base-data-directory", storage_folder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  webkit_web_context_register_uri_scheme(context, "quillet", serve, &page, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quillet");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quillet");

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  for (const auto& source : quillet::Bridge::init_scripts()) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler(scripts, "quillet");

  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), config.window.url.c_str());
  gtk_widget_show_all(window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
