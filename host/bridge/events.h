#pragma once
// The page's event listeners and who hears an emitted event.
//
// An event emitted to everyone reaches every listener of its name. An event emitted to a label
// reaches the listeners of its name whose own target names that label, and the listeners that
// take any sender and live in the window of that label.
//
// Threads: main thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/decoders.h"

namespace quillet {

// One callback to run in one window's page; payload is what the listener receives:
// {"event", "id", "payload"}.
struct EventDelivery {
  std::string window_label;
  int64_t callback = 0;
  Json payload;
};

class EventListeners {
 public:
  // Returns the listener's number; numbers start at 1 and are never reused. A page never gives
  // one callback number to two functions, so a listener of the same window and callback number
  // is left over from an earlier load of the page: it is replaced, or every event would reach
  // the new page twice.
  uint32_t listen(std::string window_label, std::string event, EventTarget target, int64_t callback);
  // Removing a listener that does not exist does nothing.
  void unlisten(std::string_view event, uint32_t id);
  // Removes every listener of the window's page (a new document replaced it).
  void forget_window(std::string_view window_label);
  std::vector<EventDelivery> deliveries(std::string_view event, const EventTarget& target,
                                        const Json& payload) const;

 private:
  struct Listener {
    uint32_t id;
    std::string window_label;
    std::string event;
    EventTarget target;
    int64_t callback;
  };
  static bool hears(const Listener& listener, const EventTarget& target);
  std::vector<Listener> listeners_;
  uint32_t next_id_ = 1;
};

}  // namespace quillet
