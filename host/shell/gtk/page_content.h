#pragma once
// What a card window's web view is given: the page served from memory under its own scheme,
// and the scripts of the transport through which the page posts to the host. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace quillet::shell::gtk {

// The name under which the page reaches the transport: window.webkit.messageHandlers.quillet.
inline constexpr const char* kMessageHandler = "quillet";
// The transport's handler lives only in a script world of its own, which only the top document
// of the page origin gets a script in; a frame inside the page, whatever its origin, cannot reach
// it. The page's world gets the usual window.webkit.messageHandlers.quillet.postMessage, which
// hands the text over through an event on the top document.
inline constexpr const char* kTransportWorld = "quillet-transport";

using PageServe = std::function<PageResponse(const std::string& url)>;

// A WebKitURISchemeRequestCallback: answers request from the PageServe given as data.
void serve_page_request(WebKitURISchemeRequest* request, gpointer serve);

// The script of the page's world that gives it window.webkit.messageHandlers.quillet, whose
// postMessage(text) resolves to the host's reply: an answer's JSON text, or undefined for none.
std::string page_transport_script();
// The script of the transport world that passes what the page posts on to the host, and the
// host's reply back to the page's world.
std::string relay_script();

// The way back through the engine's reply to the posted message (a JSON text as a string, or
// null for nothing).
PageReply reply_to(JSCValue* message, WebKitScriptMessageReply* reply);

// Adds a script that runs at document start in the top documents that allowed matches, in world
// (the page's own world when null).
void add_script(WebKitUserContentManager* scripts, const std::string& source, const char* world,
                const char* const* allowed);

}  // namespace quillet::shell::gtk
