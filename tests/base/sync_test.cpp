/*
 * Exercises three threading helpers: a lock that becomes poisoned when an exception passes through
 * its critical section, a channel whose receiver wakes when the sender goes away, and the naming
 * of the current thread. The channel tests tell a wake-up from a time-out by the result returned,
 * not by measuring time. The thread-name test reads the name back from the system, so its
 * expectation differs by platform.
 */
#include "base/sync.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

using namespace orv;
using namespace std::chrono_literals;

TEST(Poisonable, LockHandsOutTheValue) {
  Poisonable<int> p(41);
  {
    // The guard lives only in this block, so the lock is free again before the next lock(). The
    // first dereference unwraps the result of lock(), the second reaches the value.
    auto guard = p.lock();
    ASSERT_TRUE(guard);
    **guard += 1;
  }
  EXPECT_EQ(**p.lock(), 42);
  EXPECT_FALSE(p.is_poisoned());
}

TEST(Poisonable, ExceptionThroughTheCriticalSectionPoisons) {
  Poisonable<int> p(1);
  try {
    // The guard is destroyed while the exception unwinds, which is what marks the value. After
    // that lock() returns no guard.
    auto guard = p.lock();
    throw std::runtime_error("body failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(p.is_poisoned());
  EXPECT_FALSE(p.lock().has_value());
}

TEST(Poisonable, LockTakenDuringUnwindingButReleasedNormallyDoesNotPoison) {
  Poisonable<int> p(1);
  struct Cleanup {
    Poisonable<int>& p;
    // The exception is already in flight when this lock is taken and still is when it is released.
    // Poisoning must therefore depend on an exception that began while the lock was held, not on
    // whether one is in flight at release.
    ~Cleanup() { auto g = p.lock(); }  // locked and released entirely inside a destructor
  };
  try {
    Cleanup c{p};
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_FALSE(p.is_poisoned());
}

TEST(WakeChannel, TimesOutWhileTheSenderLives) {
  // The sender must stay in scope during the wait; without it the result would be Disconnected.
  auto [sender, receiver] = make_wake_channel();
  EXPECT_EQ(receiver.wait_for(10ms), WakeResult::TimedOut);
}

TEST(WakeChannel, DroppingTheSenderWakesAWaitingReceiverAtOnce) {
  auto [sender, receiver] = make_wake_channel();
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    s.drop();
  });
  // A generous time-out: the wait must end by the drop, long before this.
  EXPECT_EQ(receiver.wait_for(60s), WakeResult::Disconnected);
  dropper.join();
  EXPECT_EQ(receiver.wait_for(60s), WakeResult::Disconnected);  // and stays disconnected
}

TEST(WakeChannel, SenderDestroyedByScopeDisconnects) {
  WakeReceiver receiver;
  {
    auto channel = make_wake_channel();
    // Only the receiver is moved out, so the sender is destroyed with the pair at the end of the
    // block, without a call to drop().
    receiver = std::move(channel.second);
  }
  EXPECT_EQ(receiver.wait_for(60s), WakeResult::Disconnected);
}

TEST(WakeChannel, DisconnectHookRunsOnceWhenTheSenderGoes) {
  auto [sender, receiver] = make_wake_channel();
  int calls = 0;
  receiver.set_on_disconnect([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  sender.drop();
  // A second drop must not run the hook again.
  sender.drop();
  EXPECT_EQ(calls, 1);
  receiver.set_on_disconnect([&] { ++calls; });  // already gone: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(ThreadName, AsTheSystemKeepsIt) {
#ifdef _WIN32
  // Resolved at run time, as the program resolves the setter: older systems have neither.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get_description == nullptr) GTEST_SKIP() << "this system has no thread descriptions";
  std::wstring seen;
  // The name is set on a short-lived thread, so the test runner's own thread keeps its name.
  // join() comes before seen is read.
  std::thread([&] {
    set_current_thread_name("orvessa-work-stream \xC3\xBC\xF0\x9F\x98\x80");
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(GetCurrentThread(), &description))) {
      seen = description;
      // The system allocates the description, and the caller has to free it with LocalFree.
      LocalFree(description);
    }
  }).join();
  // Whole, in UTF-16.
  EXPECT_EQ(seen, L"orvessa-work-stream \u00fc\U0001F600");
#else
  std::string seen;
  std::thread([&] {
    set_current_thread_name("orvessa-work-stream");
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  }).join();
  // The name has 19 characters, so the last four, "ream", are cut off.
  EXPECT_EQ(seen, "orvessa-work-st");  // Linux keeps 15 bytes
#endif
}
