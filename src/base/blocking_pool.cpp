/*
 * Runs queued tasks on threads started on demand. spawn queues a task and may add a worker; a
 * worker drains the queue, waits out the keep-alive once it is empty, then leaves and posts its id
 * for a later spawn to join. One mutex guards the queue, the counts and the thread lists.
 */
#include "base/blocking_pool.h"

#include <algorithm>
#include <system_error>

#include "base/sync.h"

namespace orv {

BlockingPool::BlockingPool(Options options) : options_(std::move(options)) {}

BlockingPool::~BlockingPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Joined outside the lock, since workers must take it to drain the queue and leave.
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

bool BlockingPool::spawn(std::move_only_function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Join threads that already ended by themselves so the list stays small.
  if (!finished_.empty()) {
    for (const auto id : finished_) {
      const auto it =
          std::find_if(threads_.begin(), threads_.end(), [id](const std::thread& t) { return t.get_id() == id; });
      if (it != threads_.end()) {
        // Posting the id is a worker's last step under the mutex, so joining while holding it
        // cannot deadlock.
        it->join();
        threads_.erase(it);
      }
    }
    finished_.clear();
  }
  queue_.push_back(std::move(task));
  // Idle workers may already be owed to earlier tasks: with one idle and two queued, another
  // thread starts.
  if (idle_ < queue_.size() && live_ < options_.max_threads) {
    try {
      threads_.emplace_back([this] { worker(); });
      ++live_;
    } catch (const std::system_error&) {
      if (live_ == 0) {
        queue_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  cv_.notify_one();
  return true;
}

std::size_t BlockingPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

void BlockingPool::worker() {
  set_current_thread_name(options_.thread_name);
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool got = cv_.wait_for(lock, options_.keep_alive, [this] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!got) break;  // idle for the whole keep-alive: this thread leaves
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
  --live_;
  // During shutdown the destructor already holds the thread and joins it.
  if (!stopping_) finished_.push_back(std::this_thread::get_id());
}

}  // namespace orv
