/*
 * Decodes the page's arguments for the two commands and passes them on. open_url goes ahead only
 * after check_url accepts the URL against the service's scope. reveal_item_in_dir asks for one
 * display per parent folder that group_by_parent finds.
 */
#include "services/opener/opener.h"

#include <filesystem>

#include "core/arguments.h"
#include "core/try.h"
#include "system/default_handler.h"

namespace quillet::opener {
namespace {

// A list of path texts; a single text counts as a list of one.
Decoded<std::vector<std::string>> decode_paths(const Json& value) {
  if (value.is_string()) return std::vector{value.get<std::string>()};
  if (!value.is_array()) return std::unexpected("expected a path or a list of paths");
  return decode_each(value, decode_string);
}

CommandResult open_url(const UrlScope& scope, const Arguments& args) {
  auto url = TRY(args.required("url", decode_string));
  auto with = TRY(args.optional("with", decode_string));
  // The check comes before the handler is started, so a refused URL opens nothing.
  TRY(check_url(scope, url, with));
  TRY(open_uri_in_default_handler(url));
  return Json(nullptr);
}

CommandResult reveal_item_in_dir(const Arguments& args) {
  auto paths = TRY(args.required("paths", decode_paths));
  auto groups = TRY(group_by_parent(paths));
  for (const FolderItems& group : groups) {
    // Groups are shown in order; the first failure ends the command, and later folders are not
    // shown.
    TRY(show_items_in_folder(group));
  }
  return Json(nullptr);
}

}  // namespace

std::optional<CommandResult> OpenerService::invoke(std::string_view command, const Invocation& call) {
  const Arguments args(command, call.args);
  if (command == "open_url") return open_url(scope_, args);
  if (command == "reveal_item_in_dir") return reveal_item_in_dir(args);
  return std::nullopt;
}

std::expected<std::vector<FolderItems>, std::string> group_by_parent(const std::vector<std::string>& paths) {
  std::vector<FolderItems> groups;
  for (const std::string& text : paths) {
    std::filesystem::path path(text);
    // relative_path is empty for "" and for a root such as "/", which have no parent to open.
    if (path.relative_path().empty()) return std::unexpected("Path doesn't have a parent: " + text);
    if (!path.has_filename()) path = path.parent_path();  // "notes/" names the folder notes
    std::string folder = path.parent_path().string();
    // "notes/" arrives here as "notes" with an empty parent, and so it is grouped under ".".
    if (folder.empty()) folder = ".";
    // A linear search keeps folders in order of first appearance; "/a/x" and "/a/y" share one
    // group that holds both items.
    auto group = std::ranges::find(groups, folder, &FolderItems::folder);
    if (group == groups.end()) group = groups.insert(groups.end(), FolderItems{folder, {}});
    group->items.push_back(text);
  }
  return groups;
}

}  // namespace quillet::opener
