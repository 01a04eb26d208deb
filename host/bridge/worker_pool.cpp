#include "bridge/worker_pool.h"

namespace quillet {

WorkerPool::WorkerPool(size_t max_threads) : max_threads_(max_threads) {}

WorkerPool::~WorkerPool() {
  stop();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
    // More tasks wait than threads are free to take them: one more thread, while the set is not full.
    if (threads_.size() - running_ < tasks_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

bool WorkerPool::stop(std::chrono::steady_clock::time_point deadline) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  dropped.swap(tasks_);
  wake_.notify_all();
  const bool ended = ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
  lock.unlock();
  // The dropped tasks' captures are released outside the lock: they may submit or stop again.
  dropped.clear();
  return ended;
}

size_t WorkerPool::threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
    }
    task();
    task = nullptr;  // its captures go before the pool counts it as ended
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }
}

}  // namespace quillet
