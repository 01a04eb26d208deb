#include "bridge/worker_pool.h"

#include <chrono>

namespace quillet {
namespace {

// How long a thread that has just run a task looks for the next one before it sleeps. Calls come
// in bursts (a page starting up, a progress stream); waking a sleeping thread costs more than
// this, and an idle host still sleeps once the burst is over.
constexpr std::chrono::microseconds kLookAhead{200};

}  // namespace

WorkerPool::WorkerPool(size_t threads) {
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ++queued_;
  }
  // A thread still looking for work takes the task without being woken; one per task.
  if (queued_ > looking_) wake_.notify_one();
}

void WorkerPool::look_ahead() {
  ++looking_;
  const auto until = std::chrono::steady_clock::now() + kLookAhead;
  while (queued_ == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  --looking_;
}

void WorkerPool::work() {
  bool ran = false;
  for (;;) {
    if (ran) look_ahead();
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      --queued_;
    }
    task();
    ran = true;
  }
}

}  // namespace quillet
