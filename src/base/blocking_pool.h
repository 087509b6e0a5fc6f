// A pool of threads for work that blocks (network requests, file reads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {

// A task that ended by an exception (or could not be run at all).
struct DidNotFinish {};

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 512;
    std::chrono::milliseconds keep_alive{10'000};
    std::string thread_name = "orvessa-blocking";
  };

  BlockingPool() : BlockingPool(Options{}) {}
  explicit BlockingPool(Options options);
  // Finishes what is queued, then joins every thread.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task` to run on a pool thread (never the caller's). A thread is added when none is
  // idle, up to the cap; beyond it tasks wait in order. An exception from `task` is swallowed.
  // Returns false when no thread could be started and the task was not queued.
  bool spawn(std::move_only_function<void()> task);

  // Runs `body` on the pool and hands its value, or DidNotFinish when it threw, to `done` on the
  // same pool thread. When the pool cannot take the task, `done` gets DidNotFinish at once.
  template <class R>
  void run(std::move_only_function<R()> body, std::move_only_function<void(std::expected<R, DidNotFinish>)> done) {
    auto shared_done = std::make_shared<decltype(done)>(std::move(done));
    const bool queued = spawn([body = std::move(body), shared_done]() mutable {
      std::expected<R, DidNotFinish> result = std::unexpected(DidNotFinish{});
      try {
        result = body();
      } catch (...) {
      }
      (*shared_done)(std::move(result));
    });
    if (!queued) (*shared_done)(std::unexpected(DidNotFinish{}));
  }

  std::size_t thread_count();

 private:
  void worker();

  Options options_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that left on their own, to be joined
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

}  // namespace orv
