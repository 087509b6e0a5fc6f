/*
 * Signals that a sender is gone through a flag under the shared mutex, which wakes a waiting
 * receiver and runs its hook.
 */
#include "base/sync.h"

namespace orv {

void WakeSender::drop() {
  if (!state_) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->sender_alive = false;
    hook = std::move(state_->on_disconnect);
  }
  state_->cv.notify_all();
  state_.reset();
  // Called without the mutex, so the hook may use the receiver without deadlock.
  if (hook) hook();
}

void WakeReceiver::set_on_disconnect(std::function<void()> hook) {
  if (!state_) {
    if (hook) hook();
    return;
  }
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Checking and storing under one lock means a concurrent drop either takes this hook or is seen
  // here.
  if (!state_->sender_alive) {
    lock.unlock();
    if (hook) hook();
    return;
  }
  state_->on_disconnect = std::move(hook);
}

WakeResult WakeReceiver::wait_for(std::chrono::milliseconds timeout) {
  if (!state_) return WakeResult::Disconnected;
  std::unique_lock<std::mutex> lock(state_->mutex);
  const bool woken = state_->cv.wait_for(lock, timeout, [this] { return !state_->sender_alive; });
  return woken ? WakeResult::Disconnected : WakeResult::TimedOut;
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto state = std::make_shared<detail::WakeState>();
  return {WakeSender(state), WakeReceiver(state)};
}

}  // namespace orv
