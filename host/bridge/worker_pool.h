#pragma once
// A fixed set of threads that run submitted tasks in submission order, several at a time. A
// thread that has just run a task looks for the next one a moment before it sleeps.
//
// Threads: submit() from any thread. The destructor drops the tasks that have not started and
// waits for the running ones.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  void work();
  // Waits a moment, without sleeping, for a task to be queued.
  void look_ahead();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::atomic<size_t> queued_ = 0;   // tasks not yet taken
  std::atomic<size_t> looking_ = 0;  // threads in look_ahead()
  std::vector<std::thread> threads_;
};

}  // namespace quillet
