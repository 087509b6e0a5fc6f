/*
 * Runs tasks on a real pool and collects their results through promises, since the work finishes
 * on other threads. It checks how the pool grows past blocked tasks, how a cap makes the rest wait
 * their turn, how a throwing task is reported and how idle threads leave. Waits expected to
 * succeed are mostly bounded at 30 s, so a stalled pool fails a test instead of hanging it.
 */
#include "base/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace orv;
using namespace std::chrono_literals;

TEST(BlockingPool, NeverRunsOnTheCallersThread) {
  BlockingPool pool;
  std::promise<std::thread::id> ran_on;
  pool.spawn([&] { ran_on.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
}

TEST(BlockingPool, KeepsServingWhileTasksBlock) {
  BlockingPool pool;
  std::promise<void> release;
  // A shared future lets all sixteen tasks wait on one promise; each lambda holds its own copy.
  std::shared_future<void> released = release.get_future().share();
  constexpr int kBlocked = 16;
  std::atomic<int> started{0};
  for (int i = 0; i < kBlocked; ++i)
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  // With every earlier task blocked, a new task still runs.
  std::promise<void> quick;
  pool.spawn([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(30s), std::future_status::ready);
  // The sixteen tasks are still held because release is not set yet, so the quick task needed a
  // seventeenth thread.
  EXPECT_GE(pool.thread_count(), static_cast<std::size_t>(kBlocked + 1));
  release.set_value();
}

TEST(BlockingPool, CapLimitsThreadsAndQueuesTheRest) {
  BlockingPool pool(BlockingPool::Options{.max_threads = 2});
  std::atomic<int> done{0};
  std::promise<void> all;
  for (int i = 0; i < 10; ++i)
    pool.spawn([&] {
      // The atomic pre-increment gives each task a different number, so exactly one sees 10 and
      // the promise is set once.
      if (++done == 10) all.set_value();
    });
  EXPECT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_LE(pool.thread_count(), 2u);
}

TEST(BlockingPool, ExceptionIsReportedAsDidNotFinish) {
  BlockingPool pool;
  std::promise<std::expected<int, DidNotFinish>> out;
  pool.run<int>([]() -> int { throw std::runtime_error("boom"); },
                [&](std::expected<int, DidNotFinish> r) { out.set_value(r); });
  EXPECT_FALSE(out.get_future().get().has_value());

  // The same pool still returns a value after a task has thrown.
  std::promise<std::expected<int, DidNotFinish>> ok;
  pool.run<int>([] { return 7; }, [&](std::expected<int, DidNotFinish> r) { ok.set_value(r); });
  EXPECT_EQ(ok.get_future().get().value(), 7);
}

TEST(BlockingPool, IdleThreadsLeaveAfterKeepAlive) {
  BlockingPool pool(BlockingPool::Options{.keep_alive = 20ms});
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
  // Polls for at most about 5 s (500 times 10 ms), as threads leave at their own pace after the 20
  // ms keep-alive.
  for (int i = 0; i < 500 && pool.thread_count() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> again;
  pool.spawn([&] { again.set_value(); });  // and the pool grows again on demand
  EXPECT_EQ(again.get_future().wait_for(30s), std::future_status::ready);
}
