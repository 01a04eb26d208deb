#include "shell/gtk/page_content.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <exception>

namespace quillet::shell::gtk {

namespace {

constexpr const char* kTransportEvent = "quillet-transport-message";

// The mime type of a Content-Type value: "text/html; charset=utf-8" -> "text/html".
std::string mime_type_of(const std::string& content_type) {
  const auto end = content_type.find(';');
  std::string mime = content_type.substr(0, end);
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  return mime;
}

void finish_page_request(WebKitURISchemeRequest* request, const PageResponse& page) {
  GBytes* body = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, mime_type_of(value).c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request, gpointer serve) {
  // An exception must not cross WebKit's C frames; the page then sees a failed load.
  try {
    finish_page_request(request, (*static_cast<PageServe*>(serve))(webkit_uri_scheme_request_get_uri(request)));
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

std::string page_transport_script() {
  return std::string("(() => {\n"
                     "  const post = (text) => document.dispatchEvent(new CustomEvent('") + kTransportEvent +
         "', { detail: String(text) }));\n"
         "  const handler = Object.freeze({ postMessage: post });\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({ messageHandlers: Object.freeze({ " + kMessageHandler + ": handler }) }),\n"
         "  });\n"
         "})();\n";
}

std::string relay_script() {
  return std::string("document.addEventListener('") + kTransportEvent + "', (event) => {\n"
         "  if (typeof event.detail === 'string') window.webkit.messageHandlers." + kMessageHandler +
         ".postMessage(event.detail);\n"
         "});\n";
}

void add_script(WebKitUserContentManager* scripts, const std::string& source, const char* world,
                const char* const* allowed) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowed, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(scripts, script);
  webkit_user_script_unref(script);
}

}  // namespace quillet::shell::gtk
