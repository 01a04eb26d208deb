// Tasks posted to the GLib main loop: run on the loop's thread, in order, without a lost wake-up.
#include "shell/gtk/posted_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillet::shell::gtk {
namespace {

gboolean raise_flag(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Runs the default main context, sleeping while nothing is due, until done() holds; false when
// the watchdog ran out first (a wake-up was lost).
template <class Done>
bool iterate_until(Done done) {
  bool expired = false;
  const guint watchdog = g_timeout_add_seconds(10, raise_flag, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(watchdog);
  return !expired;
}

TEST(PostedTasks, WakesTheSleepingLoopForOnePost) {
  PostedTasks tasks;
  for (int round = 0; round < 3; ++round) {
    bool ran = false;
    std::thread poster([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop is asleep by now
      tasks.post([&] { ran = true; });
    });
    const bool woken = iterate_until([&] { return ran; });
    poster.join();
    ASSERT_TRUE(woken) << "round " << round;
  }
}

TEST(PostedTasks, RunsEveryThreadsTasksOnTheLoopInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  PostedTasks tasks;
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<std::pair<int, int>> ran;  // (thread, task), touched on the loop thread only
  bool all_on_loop_thread = true;
  std::vector<std::thread> posters;
  for (int thread = 0; thread < kThreads; ++thread) {
    posters.emplace_back([&, thread] {
      for (int task = 0; task < kPerThread; ++task) {
        tasks.post([&, thread, task] {
          all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
          ran.emplace_back(thread, task);
        });
        // Some posts find the loop asleep, some find it running tasks.
        if (task % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  const bool woken = iterate_until([&] { return ran.size() == kThreads * kPerThread; });
  for (std::thread& poster : posters) poster.join();

  ASSERT_TRUE(woken);
  EXPECT_TRUE(all_on_loop_thread);
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, task] : ran) EXPECT_EQ(task, next[thread]++) << "thread " << thread;
}

TEST(PostedTasks, ATaskThatKeepsPostingLetsTheLoopServeOthersAndKeepsOrder) {
  PostedTasks tasks;
  std::vector<std::string> ran;
  int reposts = 0;
  std::function<void()> again = [&] {
    ran.push_back("again");
    if (++reposts < 1000) tasks.post(again);
  };
  tasks.post([&] {
    ran.push_back("first");
    tasks.post(again);
  });
  tasks.post([&] { ran.push_back("second"); });
  bool idle_ran = false;
  g_idle_add_full(G_PRIORITY_DEFAULT, raise_flag, &idle_ran, nullptr);

  ASSERT_TRUE(iterate_until([&] { return idle_ran; }));
  EXPECT_LT(reposts, 1000) << "the reposting task starved the loop";
  ASSERT_GE(ran.size(), 2u);
  EXPECT_EQ(ran[0], "first");
  EXPECT_EQ(ran[1], "second");
  ASSERT_TRUE(iterate_until([&] { return reposts == 1000; }));
}

TEST(PostedTasks, DropsTheTasksNotRunWhenDestroyed) {
  auto held = std::make_shared<int>(0);
  bool ran = false;
  {
    PostedTasks tasks;
    tasks.post([held, &ran] { ran = true; });
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(PostedTasks, DropsWhatIsPostedAfterTheLoopEndedAtOnce) {
  PostedTasks tasks;
  bool ran = false;
  auto held = std::make_shared<int>(0);  // what a task holds, such as a promise its poster waits on
  std::weak_ptr<int> queued_hold = held;
  tasks.post([&ran, held] { ran = true; });
  held.reset();
  tasks.close();  // the loop has ended with that task still queued
  EXPECT_TRUE(queued_hold.expired()) << "the queued task was kept";

  held = std::make_shared<int>(0);
  std::weak_ptr<int> late_hold = held;
  std::thread([&tasks, held = std::move(held), &ran]() mutable {
    tasks.post([&ran, held = std::move(held)] { ran = true; });
  }).join();
  EXPECT_TRUE(late_hold.expired()) << "the late task was kept";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);

  tasks.open();  // the loop runs again
  tasks.post([&ran] { ran = true; });
  EXPECT_TRUE(iterate_until([&] { return ran; }));
}

}  // namespace
}  // namespace quillet::shell::gtk
