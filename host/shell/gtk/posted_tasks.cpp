#include "shell/gtk/posted_tasks.h"

namespace quillet::shell::gtk {

struct PostedTasks::Source {
  GSource base;
  PostedTasks* owner;
};

PostedTasks::PostedTasks()
    : context_(g_main_context_ref(g_main_context_default())),
      source_(g_source_new(const_cast<GSourceFuncs*>(&kFuncs), sizeof(Source))) {
  reinterpret_cast<Source*>(source_)->owner = this;
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  // A task may run a nested loop (a modal dialog): the tasks posted meanwhile still run there.
  g_source_set_can_recurse(source_, TRUE);
  g_source_set_name(source_, "posted tasks");
  g_source_attach(source_, context_);
}

PostedTasks::~PostedTasks() {
  close();
  g_source_destroy(source_);
  g_source_unref(source_);
  g_main_context_unref(context_);
}

void PostedTasks::post(std::function<void()> task) {
  bool was_empty = false;
  {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      return;  // task goes here, outside the lock: what it holds may post again
    }
    was_empty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // A queue that was not empty has its wake-up already on the way.
  if (was_empty) g_main_context_wakeup(context_);
}

void PostedTasks::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
}

void PostedTasks::open() {
  std::lock_guard lock(mutex_);
  closed_ = false;
}

size_t PostedTasks::queued() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

std::function<void()> PostedTasks::take() {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return {};
  std::function<void()> task = std::move(tasks_.front());
  tasks_.pop_front();
  return task;
}

gboolean PostedTasks::prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return ready(source);
}

gboolean PostedTasks::ready(GSource* source) { return reinterpret_cast<Source*>(source)->owner->queued() > 0; }

// Runs the tasks queued when the dispatch began; later ones wait for the next turn, so that a
// busy poster cannot starve the loop. One task at a time off the shared queue, so that a nested
// loop run by a task keeps the order.
gboolean PostedTasks::dispatch(GSource* source, GSourceFunc, gpointer) {
  PostedTasks& tasks = *reinterpret_cast<Source*>(source)->owner;
  for (size_t due = tasks.queued(); due > 0; --due) {
    std::function<void()> task = tasks.take();
    if (!task) break;  // a nested loop ran it
    task();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace quillet::shell::gtk
