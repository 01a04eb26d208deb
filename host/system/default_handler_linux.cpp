/*
 * Launches the handler GIO picks for a URI or a MIME type, each time with a fresh launch context
 * that undoes this program's environment switches. user_launch_context walks program_switches: a
 * switch whose variable the user had gets the user's value back, and one the user lacked is
 * removed. open_uri_in_default_handler leaves the choice of handler to GIO.
 * open_file_in_default_application looks the handler up itself, so it can answer that handler's
 * display name, or nullopt before any launch when none is registered.
 */
#include "system/default_handler.h"

#include <gio/gio.h>

#include "system/environment.h"
#include "system/glib_ptr.h"

namespace quillet {

namespace {

// A launch context that gives the started application the user's environment.
GObjectPtr<GAppLaunchContext> user_launch_context() {
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  for (const SetSwitch& entry : program_switches()) {
    if (entry.user_value) {
      g_app_launch_context_setenv(context.get(), entry.name.c_str(), entry.user_value->c_str());
    } else {
      g_app_launch_context_unsetenv(context.get(), entry.name.c_str());
    }
  }
  return context;
}

}  // namespace

std::expected<void, std::string> open_uri_in_default_handler(const std::string& uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), user_launch_context().get(), &raw_error)) return {};
  GErrorPtr error(raw_error);
  return std::unexpected(error ? std::string(error->message) : "Failed to open " + uri);
}

std::expected<std::optional<std::string>, std::string> open_file_in_default_application(
    const std::filesystem::path& file, const std::string& content_type) {
  GObjectPtr<GAppInfo> application(g_app_info_get_default_for_type(content_type.c_str(), FALSE));
  if (!application) return std::nullopt;
  GObjectPtr<GFile> opened(g_file_new_for_path(file.c_str()));
  // One GList node on the stack carries the single file, and opened keeps the GFile's reference
  // for the whole launch.
  GList files{opened.get(), nullptr, nullptr};
  GError* raw_error = nullptr;
  if (!g_app_info_launch(application.get(), &files, user_launch_context().get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string(error->message));
  }
  return std::string(g_app_info_get_display_name(application.get()));
}

}  // namespace quillet
