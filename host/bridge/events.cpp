/*
 * Keeps the page's event listeners in one list, in registration order, and answers which window
 * callbacks an emitted event must run. listen replaces stale entries, unlisten and forget_window
 * prune the list, and deliveries filters it by event name and by target through hears.
 */
#include "bridge/events.h"

#include <algorithm>

namespace quillet {

uint32_t EventListeners::listen(std::string window_label, std::string event, EventTarget target,
                                int64_t callback) {
  // The earlier listener is dropped first, so one window and callback pair never appears twice in
  // the list.
  std::erase_if(listeners_, [&](const Listener& listener) {
    return listener.window_label == window_label && listener.callback == callback;
  });
  const uint32_t id = next_id_++;
  listeners_.push_back({id, std::move(window_label), std::move(event), std::move(target), callback});
  return id;
}

void EventListeners::unlisten(std::string_view event, uint32_t id) {
  // Both the id and the event name must match for a listener to be removed.
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.id == id && listener.event == event; });
}

void EventListeners::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.window_label == window_label; });
}

bool EventListeners::hears(const Listener& listener, const EventTarget& target) {
  if (!target.label) return true;
  // A listener with a label target of its own must name exactly that label; otherwise it counts
  // for the window it lives in.
  return listener.target.label ? *listener.target.label == *target.label : listener.window_label == *target.label;
}

std::vector<EventDelivery> EventListeners::deliveries(std::string_view event, const EventTarget& target,
                                                      const Json& payload) const {
  std::vector<EventDelivery> result;
  for (const Listener& listener : listeners_) {
    if (listener.event != event || !hears(listener, target)) continue;
    // Each delivery carries the listener's own id and event name next to the shared payload.
    result.push_back({listener.window_label, listener.callback,
                      Json{{"event", listener.event}, {"id", listener.id}, {"payload", payload}}});
  }
  return result;
}

}  // namespace quillet
