#pragma once
// The tasks that other threads post to the GLib main loop, run there in the order they were
// posted. One source carries them all: a post costs a queue entry and, when the queue was empty,
// one wake-up of the loop; no source is made and freed per task, and a burst of posts wakes the
// loop once.
//
// Threads: made, closed and destroyed on the thread that runs the main context; post() from any
// thread. The tasks run on the main context's thread. Once the loop that runs them has ended the
// owner closes the queue: the tasks not yet run are dropped, and so is every later post, so that
// nothing waits for or runs on a loop that is gone. Dropping a task destroys it (and what it
// holds, such as a promise its poster waits on) at once.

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
  // Drops the queued tasks and those posted later, until open() (a new run of the loop).
  void close();
  void open();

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
  bool closed_ = false;
  GMainContext* context_;
  GSource* source_;
};

}  // namespace quillet::shell::gtk
