#pragma once
// The page's resource table: objects the host keeps for the page (images made by
// plugin:image|new, update records found by plugin:updater|check), named by integer handles
// ("rid"). Handles start at 1 and are never reused within a process. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quillet {

// Base of everything held in the table.
class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> resource);
  // The resource under handle, if it exists and is of type T.
  template <class T>
  std::shared_ptr<T> get(uint32_t handle) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(handle);
    return it == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  // Removes the handle; false when there was none.
  bool close(uint32_t handle);

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Resource>> resources_;
  uint32_t next_handle_ = 1;
};

}  // namespace quillet
