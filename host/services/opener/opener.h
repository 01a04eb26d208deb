#pragma once
// The URL opener service ("opener" on the bridge): hands mail, telephone and web links to the
// desktop's default handler within its URL scope, and shows files in the file manager.
//
// Commands: open_url {url, with?} -> null; reveal_item_in_dir {paths: [text] | text} -> null.
//
// Threads: invoke() runs on the service's one worker thread (runs_on): starting a handler reads
// files and may ask the session bus, which the main loop should not wait for, and links are
// opened one after the other. The functions below may be called from any thread and never wait
// for the started program.

#include <expected>
#include <string>
#include <vector>

#include "services/opener/url_scope.h"
#include "core/service.h"

namespace quillet::opener {

class OpenerService final : public Service {
 public:
  explicit OpenerService(UrlScope scope) : scope_(std::move(scope)) {}
  std::string_view name() const override { return "opener"; }
  RunsOn runs_on() const override { return RunsOn::own_workers(1); }
  std::optional<CommandResult> invoke(std::string_view command, const Invocation& call) override;

 private:
  UrlScope scope_;
};

struct FolderItems {
  std::string folder;
  std::vector<std::string> items;
};

// The paths grouped by their parent folder, folders in order of first appearance; a relative
// path without a folder part belongs to ".". Fails with "Path doesn't have a parent: <path>" for
// an empty path or a root.
std::expected<std::vector<FolderItems>, std::string> group_by_parent(const std::vector<std::string>& paths);

// Platform part (opener_linux.cpp). Errors are the system's message, with " (os error N)" when
// an OS error code is involved.

// Opens the folder in the file manager with the items selected, or just the folder when no file
// manager takes the request.
std::expected<void, std::string> show_items_in_folder(const FolderItems& group);

}  // namespace quillet::opener
