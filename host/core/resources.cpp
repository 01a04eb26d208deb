/*
 * Adds and removes table entries under the same mutex that get() takes; each add hands out the
 * counter's next value.
 */
#include "core/resources.h"

namespace quillet {

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  const uint32_t handle = next_handle_++;
  resources_.emplace(handle, std::move(resource));
  return handle;
}

bool ResourceTable::close(uint32_t handle) {
  std::lock_guard lock(mutex_);
  return resources_.erase(handle) > 0;
}

}  // namespace quillet
