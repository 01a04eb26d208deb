// The desktop side of the opener on Linux: the file manager is asked over the session bus with
// the freedesktop FileManager1 interface; links and folders go to the default handler.

#include <sys/stat.h>

#include <cerrno>

#include <gio/gio.h>

#include "services/opener/opener.h"
#include "core/try.h"
#include "system/default_handler.h"
#include "system/glib_ptr.h"
#include "system/os_error.h"

namespace quillet::opener {
namespace {

// The file URI of an existing path; relative paths are taken from the working folder.
std::expected<std::string, std::string> file_uri(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    return std::unexpected("Failed to convert path '" + path + "' to a file URI: " + os_error_text(errno));
  }
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GTextPtr uri(g_file_get_uri(file.get()));
  return std::string(uri.get());
}

// Asks the file manager to show the items selected; false when no file manager took the request.
bool ask_file_manager(const std::vector<std::string>& item_uris) {
  GError* raw_error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& uri : item_uris) g_variant_builder_add(&uris, "s", uri.c_str());
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
  error.reset(raw_error);
  return reply != nullptr;
}

}  // namespace

std::expected<void, std::string> show_items_in_folder(const FolderItems& group) {
  auto folder_uri = TRY(file_uri(group.folder));
  std::vector<std::string> item_uris;
  for (const std::string& item : group.items) {
    auto uri = TRY(file_uri(item));
    item_uris.push_back(std::move(uri));
  }
  if (ask_file_manager(item_uris)) return {};
  return open_uri_in_default_handler(folder_uri);
}

}  // namespace quillet::opener
