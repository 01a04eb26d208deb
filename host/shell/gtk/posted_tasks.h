#pragma once
// The tasks that other threads post to the GLib main loop, run there in the order they were
// posted. One source carries them all: a post costs a queue entry and, when the queue was empty,
// one wake-up of the loop; no source is made and freed per task, and a burst of posts wakes the
// loop once.
//
// Threads: made and destroyed on the thread that runs the main context; post() from any thread.
// The tasks run on the main context's thread; those not yet run when the queue is destroyed are
// dropped.

#include <glib.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillet::shell::gtk {

class PostedTasks {
 public:
  // Attaches to the default main context.
  PostedTasks();
  ~PostedTasks();
  PostedTasks(const PostedTasks&) = delete;
  PostedTasks& operator=(const PostedTasks&) = delete;

  void post(std::function<void()> task);

 private:
  struct Source;
  static gboolean ready(GSource* source);
  static gboolean prepare(GSource* source, gint* timeout);
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  static constexpr GSourceFuncs kFuncs = {prepare, ready, dispatch, nullptr, nullptr, nullptr};

  size_t queued();
  // The next task, or an empty function when none is queued.
  std::function<void()> take();

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  GMainContext* context_;
  GSource* source_;
};

}  // namespace quillet::shell::gtk
