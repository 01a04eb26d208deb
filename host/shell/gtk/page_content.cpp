/*
 * Serves a card's page from memory under a custom scheme and builds a message transport between
 * two script worlds. serve_page_request calls the PageServe passed as callback data and turns its
 * PageResponse into a WebKit response. In the page's world, page_transport_script numbers each
 * postMessage, dispatches it as a DOM event and keeps the resolver until a reply event with that
 * number comes back. In the transport world, relay_script forwards the text to the real handler
 * and dispatches the answer back. reply_to wraps the engine's reply as a PageReply, and add_script
 * installs either script at document start.
 */
#include "shell/gtk/page_content.h"

#include <libsoup/soup.h>
#include <strings.h>

#include <exception>
#include <memory>

#include "system/glib_ptr.h"

namespace quillet::shell::gtk {

namespace {

// The two events on the top document that carry the transport between the page's world and the
// transport's own: "<number> <message>" from the page, "<number> <answer or nothing>" back.
constexpr const char* kTransportEvent = "quillet-transport-message";
constexpr const char* kReplyEvent = "quillet-transport-reply";

// The mime type of a Content-Type value: "text/html; charset=utf-8" -> "text/html".
std::string mime_type_of(const std::string& content_type) {
  // Without a ';' find gives npos and substr keeps the whole value; trailing spaces are then
  // trimmed, so "text/html ; charset=x" gives "text/html".
  const auto end = content_type.find(';');
  std::string mime = content_type.substr(0, end);
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  return mime;
}

void finish_page_request(WebKitURISchemeRequest* request, const PageResponse& page) {
  // g_bytes_new copies the body, so the stream does not depend on page outliving this call.
  GBytes* body = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The name is matched without regard to case. The full header, charset included, is still
    // appended, while the response's content type gets only the mime part.
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, mime_type_of(value).c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response has been handed to the request, so the local references to response, stream and
  // bytes are released here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request, gpointer serve) {
  // An exception must not cross WebKit's C frames; the page then sees a failed load.
  try {
    // Whatever status and headers the PageServe returns for the URL are served as they are; only
    // an exception turns into a failed load.
    finish_page_request(request, (*static_cast<PageServe*>(serve))(webkit_uri_scheme_request_get_uri(request)));
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

std::string page_transport_script() {
  return std::string("(() => {\n"
                     "  const waiting = new Map();\n"
                     "  let lastPost = 0;\n"
                     "  document.addEventListener('") + kReplyEvent + "', (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    const space = event.detail.indexOf(' ');\n"
         "    const number = Number(event.detail.slice(0, space));\n"
         "    const settle = waiting.get(number);\n"
         "    if (!settle) return;\n"
         "    waiting.delete(number);\n"
         "    settle(event.detail.slice(space + 1) || undefined);\n"
         "  });\n"
         "  const post = (text) => new Promise((resolve) => {\n"
         "    lastPost += 1;\n"
         "    waiting.set(lastPost, resolve);\n"
         "    document.dispatchEvent(new CustomEvent('" + kTransportEvent + "', { detail: `${lastPost} ${text}` }));\n"
         "  });\n"
         "  const handler = Object.freeze({ postMessage: post });\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({ messageHandlers: Object.freeze({ " + kMessageHandler + ": handler }) }),\n"
         "  });\n"
         "})();\n";
}

// A message without a space is dropped. The number is echoed back as the same string. A rejected
// postMessage, or an answer that is not a string, replies with empty text, which the page side
// resolves to undefined.
std::string relay_script() {
  return std::string("(() => {\n"
                     "  const reply = (number, answer) => document.dispatchEvent(new CustomEvent('") + kReplyEvent +
         "',\n"
         "    { detail: `${number} ${typeof answer === 'string' ? answer : ''}` }));\n"
         "  document.addEventListener('" + kTransportEvent + "', (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    const space = event.detail.indexOf(' ');\n"
         "    if (space < 0) return;\n"
         "    const number = event.detail.slice(0, space);\n"
         "    window.webkit.messageHandlers." + kMessageHandler + ".postMessage(event.detail.slice(space + 1))\n"
         "      .then((answer) => reply(number, answer), () => reply(number, ''));\n"
         "  });\n"
         "})();\n";
}

// The Way sits behind a shared_ptr, so every copy of the PageReply shares one engine reply, which
// is unreffed only when the last copy is destroyed. A null answer pointer returns a JS null in
// place of a string.
PageReply reply_to(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The engine's reply and the script context its values are made in, both held until the reply
  // goes; a context of our own would have to be made before the first page load, which stalls it.
  struct Way {
    GObjectPtr<JSCContext> context;
    WebKitScriptMessageReply* reply;
    ~Way() { webkit_script_message_reply_unref(reply); }
  };
  auto way = std::make_shared<Way>(GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))),
                                   webkit_script_message_reply_ref(reply));
  return PageReply([way](const std::string* answer) {
    GObjectPtr<JSCValue> value(answer ? jsc_value_new_string(way->context.get(), answer->c_str())
                                      : jsc_value_new_null(way->context.get()));
    webkit_script_message_reply_return_value(way->reply, value.get());
  });
}

// A null world puts the script in the page's own world. allowed is the allow list, and no block
// list is given.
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
