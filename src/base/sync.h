// Small synchronisation building blocks: a lock that poisons, a wake-up channel, thread names.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace orv {

struct Poisoned {};

// A value behind a mutex. When a holder leaves its critical section because an exception is
// unwinding through it, the value is considered broken: every later lock reports Poisoned
// instead of handing it out.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) noexcept = default;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  std::expected<Guard, Poisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(Poisoned{});
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// A one-way wake-up channel: nothing is ever sent; dropping the sender wakes the receiver.
namespace detail {
struct WakeState {
  std::mutex mutex;
  std::condition_variable cv;
  bool sender_alive = true;
  std::function<void()> on_disconnect;
};
}  // namespace detail

class WakeSender {
 public:
  WakeSender() = default;
  explicit WakeSender(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}
  WakeSender(WakeSender&& other) noexcept : state_(std::move(other.state_)) {}
  WakeSender& operator=(WakeSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WakeSender() { drop(); }

  // Wakes the receiver for good.
  void drop();

 private:
  std::shared_ptr<detail::WakeState> state_;
};

enum class WakeResult { TimedOut, Disconnected };

class WakeReceiver {
 public:
  WakeReceiver() = default;
  explicit WakeReceiver(std::shared_ptr<detail::WakeState> state) : state_(std::move(state)) {}

  // Waits up to `timeout`; returns at once when the sender is (or becomes) gone.
  WakeResult wait_for(std::chrono::milliseconds timeout);

  // Runs `hook` on the dropping thread when the sender goes (at once if it is gone already),
  // so that work blocked elsewhere than in wait_for can be ended too. Replaces any earlier hook.
  void set_on_disconnect(std::function<void()> hook);

 private:
  std::shared_ptr<detail::WakeState> state_;
};

std::pair<WakeSender, WakeReceiver> make_wake_channel();

// Names the calling thread as far as the platform allows (Linux keeps 15 bytes).
void set_current_thread_name(std::string_view name);

}  // namespace orv
