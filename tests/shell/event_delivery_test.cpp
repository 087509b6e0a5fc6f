// Emitting waits while the pages are far behind, but never past the emitter's own deadline.
#include "shell/gtk/event_delivery.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;

TEST(EventDelivery, EmittingWaitsForRoomNoLongerThanItsDeadline) {
  // No window takes the events and no main loop drains them: after one event past the bound,
  // there is no room at all.
  shell::gtk::EventDelivery delivery("deliver", [] { return std::vector<shell::gtk::EventDelivery::Target>{}; });
  // A loop runs, on a thread of its own that stays (a thread that ended may lend its id to the next).
  std::promise<void> done;
  std::promise<void> started;
  std::thread loop([&] {
    delivery.set_loop_thread(true);
    started.set_value();
    done.get_future().wait();
    delivery.set_loop_thread(false);
  });
  started.get_future().wait();
  const std::string big = "\"" + std::string(shell::gtk::EventDelivery::kMaxQueuedBytes, 'x') + "\"";
  ASSERT_TRUE(delivery.emit("orvessa://turn-delta", big, std::chrono::steady_clock::now() + 100ms));
  auto late = std::async(std::launch::async, [&] {
    return delivery.emit("orvessa://turn-delta", "\"more\"", std::chrono::steady_clock::now() + 300ms);
  });
  ASSERT_EQ(late.wait_for(60s), std::future_status::ready) << "emit waited past its deadline";
  EXPECT_FALSE(late.get());
  // Without a deadline of its own, an emitter waits for room; once the loop stops it never waits.
  auto unbounded = std::async(std::launch::async, [&] { return delivery.emit("orvessa://work-event", "{}"); });
  EXPECT_EQ(unbounded.wait_for(300ms), std::future_status::timeout);
  done.set_value();
  loop.join();
  ASSERT_EQ(unbounded.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(unbounded.get());
}
