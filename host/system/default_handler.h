#pragma once
// Handing a URI or a file to the application the user chose for it (on Linux GIO reads the user's
// mimeapps.list and .desktop files and starts the handler by exec, never through a shell). The
// handler gets the user's environment, without this program's own switches (environment.h).
//
// Threads: any thread, and best a worker's: the launch context is GIO's own, not the toolkit's,
// so the calls touch no toolkit state, and they may read files and ask the session bus, which the
// main loop should not wait for. They never wait for the started application.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

// Starts the default handler for the URI's scheme (or, for a file URI, the file's type). Errors
// are the system's message.
std::expected<void, std::string> open_uri_in_default_handler(const std::string& uri);

// Opens file in the default application for content_type (a MIME type) and answers that
// application's name; nullopt when none is registered for the type.
std::expected<std::optional<std::string>, std::string> open_file_in_default_application(
    const std::filesystem::path& file, const std::string& content_type);

}  // namespace quillet
