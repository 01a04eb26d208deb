#pragma once
// A set of threads, at most a fixed number, that run submitted tasks in submission order, several
// at a time. A thread starts when a task finds every thread busy and the set is not full, and
// stays until the pool stops: an idle program keeps only the threads its calls have needed. A
// thread without a task sleeps: spinning a moment for the next one (tried) saved a few
// microseconds of a page call's hundreds and cost processor time after every call.
//
// Threads: submit() from any thread; stop() and the destructor on the thread that owns the pool.
// Tasks submitted after stop() are dropped.

#include <chrono>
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
  explicit WorkerPool(size_t max_threads);
  // stop() without a deadline, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Drops the tasks that have not started and waits until the running ones have ended or the
  // deadline has passed; true when none runs any more.
  bool stop(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
  // The threads started so far.
  size_t threads();

 private:
  void work();
  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;  // a running task has ended
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  size_t running_ = 0;  // threads running a task
  std::vector<std::thread> threads_;
};

}  // namespace quillet
