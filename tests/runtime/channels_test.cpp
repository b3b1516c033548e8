#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/reply.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "runtime/timer.hpp"
#include "runtime/watch.hpp"

namespace tolvek::runtime {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(BoundedChannel, KeepsOrderAndMakesSendersWaitForRoom) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::sent);
  EXPECT_EQ(tx.try_send(2), TrySend::sent);
  EXPECT_EQ(tx.try_send(3), TrySend::full);
  // A task sender waits until the receiver makes room.
  auto sender = spawn(rt, [](Sender<int>& s) -> awaitable<bool> { co_return co_await s.send(3); }(tx));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(sender.finished());
  EXPECT_EQ(rx.try_receive(), 1);
  EXPECT_EQ(sender.blocking_join(), true);
  EXPECT_EQ(block_on(rt, rx.receive()).value(), 2);
  EXPECT_EQ(block_on(rt, rx.receive()).value(), 3);
  // A waiting sender that is cancelled sends nothing.
  ASSERT_EQ(tx.try_send(4), TrySend::sent);
  ASSERT_EQ(tx.try_send(5), TrySend::sent);
  auto timed = block_on(rt, with_timeout(tx.send(6), 10ms));
  ASSERT_TRUE(timed);
  EXPECT_FALSE(timed->has_value());
  EXPECT_EQ(rx.try_receive(), 4);
  EXPECT_EQ(rx.try_receive(), 5);
  EXPECT_EQ(rx.try_receive(), std::nullopt);
}

TEST(BoundedChannel, ATrySendThatFindsNoRoomOrNoReceiverLeavesTheValueWithTheCaller) {
  auto [tx, rx] = make_bounded_channel<std::unique_ptr<int>>(1);
  auto first = std::make_unique<int>(1);
  ASSERT_EQ(tx.try_send(std::move(first)), TrySend::sent);
  EXPECT_EQ(first, nullptr);
  auto second = std::make_unique<int>(2);
  ASSERT_EQ(tx.try_send(std::move(second)), TrySend::full);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, 2);
  auto taken = rx.try_receive();
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(**taken, 1);
  rx.close();
  ASSERT_EQ(tx.try_send(std::move(second)), TrySend::closed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, 2);
}

TEST(BoundedChannel, ThreadProducersAndATaskConsumerLoseNothing) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_bounded_channel<int>(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([p, s = Sender<int>(tx)]() mutable {
      for (int i = 0; i < 500; ++i) ASSERT_TRUE(s.blocking_send(p * 1000 + i));
    });
  }
  { auto gone = std::move(tx); }  // only the producers' copies remain
  auto consumer = spawn(rt, [](Receiver<int>& r) -> awaitable<std::vector<int>> {
    std::vector<int> last(3, -1);
    int count = 0;
    while (auto v = co_await r.receive()) {
      int p = *v / 1000, i = *v % 1000;
      if (i != last[p] + 1) co_return std::vector<int>{};  // per-producer order broken
      last[p] = i;
      ++count;
    }
    co_return std::vector<int>{count};
  }(rx));
  for (auto& t : producers) t.join();
  auto got = consumer.blocking_join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::vector<int>{1500});  // and it ended once every sender was gone
}

// The wait that takes nothing: woken by a value (left queued), by the senders going, or by a
// condition beside the channel that a sender makes true and then wakes it for, however that races
// the wait's start.
TEST(BoundedChannel, WaitReadableEndsOnAValueTheSendersGoingOrAConditionWokenFor) {
  Runtime rt({.workers = 2});
  auto wait = [](Receiver<int>& r, std::atomic<bool>& flag) -> awaitable<void> {
    co_await r.wait_readable([&flag] { return flag.load(); });
  };
  {
    auto [tx, rx] = make_bounded_channel<int>(4);
    std::atomic<bool> flag{false};
    auto waiting = spawn(rt, wait(rx, flag));
    ASSERT_EQ(tx.try_send(7), TrySend::sent);
    ASSERT_TRUE(waiting.blocking_join());
    EXPECT_EQ(rx.try_receive(), 7);
    EXPECT_FALSE(rx.ended());
    auto again = spawn(rt, wait(rx, flag));
    { auto gone = std::move(tx); }
    ASSERT_TRUE(again.blocking_join());
    EXPECT_TRUE(rx.ended());
  }
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = make_bounded_channel<int>(4);
    std::atomic<bool> flag{false};
    auto waiting = spawn(rt, wait(rx, flag));
    std::thread waker([&flag, &tx, round] {
      if (round % 2 == 0) std::this_thread::yield();
      flag.store(true);
      tx.wake_receiver();
    });
    ASSERT_TRUE(waiting.blocking_join()) << "round " << round;
    waker.join();
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_FALSE(rx.ended());
  }
}

// A sender that queues several values in a row wakes the receiver once: unwoken sends are queued in
// order (a full or closed channel leaves the value with the caller, as try_send does), and
// wake_receiver() wakes a waiting task and a waiting thread alike, each then finding the values.
TEST(BoundedChannel, UnwokenSendsAreQueuedAndOneWakeUpBringsThemAll) {
  Runtime rt({.workers = 2});
  auto take_two = [](Receiver<int>& r) -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (got.size() < 2) {
      auto v = co_await r.receive();
      if (!v) break;
      got.push_back(*v);
    }
    co_return got;
  };
  auto [tx, rx] = make_bounded_channel<int>(2);
  auto waiting = spawn(rt, take_two(rx));
  std::this_thread::sleep_for(20ms);  // parked: only the wake-up below can end its wait
  int first = 1, second = 2, third = 3;
  ASSERT_EQ(tx.try_send_unwoken(std::move(first)), TrySend::sent);
  ASSERT_EQ(tx.try_send_unwoken(std::move(second)), TrySend::sent);
  tx.wake_receiver();
  auto got = waiting.blocking_join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int>{1, 2}));

  ASSERT_EQ(tx.try_send_unwoken(4), TrySend::sent);
  ASSERT_EQ(tx.try_send_unwoken(5), TrySend::sent);
  EXPECT_EQ(tx.try_send_unwoken(std::move(third)), TrySend::full);
  EXPECT_EQ(third, 3);
  EXPECT_EQ(rx.blocking_receive(), 4);
  EXPECT_EQ(rx.blocking_receive(), 5);

  std::promise<std::optional<int>> taken;
  std::thread receiver([&] { taken.set_value(rx.blocking_receive()); });
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(tx.try_send_unwoken(6), TrySend::sent);
  tx.wake_receiver();
  EXPECT_EQ(taken.get_future().get(), 6);
  receiver.join();

  rx.close();
  EXPECT_EQ(tx.try_send_unwoken(std::move(third)), TrySend::closed);
  EXPECT_EQ(third, 3);
}

TEST(UnboundedChannel, BlockingReceiverSeesCloseAndSenderSeesReceiverGone) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_unbounded_channel<std::string>();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(tx.try_send(std::to_string(i)), TrySend::sent);
  std::thread consumer([r = std::move(rx)]() mutable {
    int n = 0;
    while (auto v = r.blocking_receive()) EXPECT_EQ(*v, std::to_string(n++));
    EXPECT_EQ(n, 101);
  });
  EXPECT_TRUE(block_on(rt, tx.send("100")).value());
  { auto gone = std::move(tx); }
  consumer.join();

  auto [tx2, rx2] = make_unbounded_channel<int>();
  rx2.close();
  EXPECT_EQ(tx2.try_send(1), TrySend::closed);
  EXPECT_FALSE(block_on(rt, tx2.send(1)).value());
  EXPECT_TRUE(tx2.is_closed());
}

TEST(OneShot, DeliversOnceAndReportsADroppedSender) {
  Runtime rt({.workers = 2});
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([s = std::move(tx)]() mutable { EXPECT_TRUE(s.send(7)); });
    EXPECT_EQ(block_on(rt, rx.receive()).value(), 7);
    t.join();
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    std::thread t([s = std::move(tx)]() mutable {});
    t.join();
    auto got = rx.blocking_receive();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::string(kSenderDropped));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_gone());
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(Reply, AnsweredExactlyOnceAndADroppedReplyAnswersAnError) {
  std::vector<Result<std::string>> answers;
  {
    Reply<std::string> reply([&](Result<std::string> r) { answers.push_back(std::move(r)); });
    EXPECT_TRUE(reply.answer(std::string("done")));
    EXPECT_FALSE(reply.answer(fail("second")));
    EXPECT_TRUE(reply.answered());
  }
  {
    Reply<std::string> reply([&](Result<std::string> r) { answers.push_back(std::move(r)); });
    Reply<std::string> moved = std::move(reply);  // the obligation moves, it is not doubled
  }
  {
    // Answered from another thread, as async commands do.
    Reply<std::string> reply([&](Result<std::string> r) { answers.push_back(std::move(r)); });
    std::thread t([r = std::move(reply)]() mutable { r.answer(fail("BUSY")); });
    t.join();
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].value(), "done");
  EXPECT_EQ(answers[1].error(), std::string(kReplyDropped));
  EXPECT_EQ(answers[2].error(), "BUSY");
}

TEST(Watch, ReceiversSeeTheLatestValueAndTheSenderClosing) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_watch<int>(0);
  auto second = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 2u);
  EXPECT_FALSE(rx.has_changed());
  auto waiter = spawn(rt, [](WatchReceiver<int>& r) -> awaitable<int> {
    auto changing = r.changed();
    if (!co_await std::move(changing)) co_return -1;
    co_return r.borrow_and_update();
  }(rx));
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));  // values in between may be skipped: only the latest counts
  auto seen = waiter.blocking_join();
  ASSERT_TRUE(seen);
  EXPECT_GE(*seen, 1);
  EXPECT_EQ(second.borrow_and_update(), 2);
  EXPECT_FALSE(second.has_changed());
  {
    auto gone = std::move(tx);
  }
  EXPECT_EQ(block_on(rt, second.changed()).value(), false);
  { auto gone = std::move(second); }
}

// The quiet change wait: a select's other branch that wins ends it, a change that came while it lost
// is seen by the next wait, and the sender going answers false.
TEST(Watch, AChangeWaitThatLosesASelectEndsQuietlyAndMissesNothing) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_watch(false);
  auto race = [](WatchReceiver<bool>& flag) -> awaitable<std::size_t> {
    auto at_once = []() -> awaitable<void> { co_return; };
    auto lost = co_await select(at_once(), flag.changed_unless_cancelled());
    co_return lost.index();
  };
  for (int round = 0; round < 100; ++round) {
    auto lost = block_on(rt, race(rx));
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_EQ(*lost, 0u);
  }
  tx.send(true);
  EXPECT_EQ(block_on(rt, rx.changed_unless_cancelled()).value(), std::optional<bool>(true));
  EXPECT_FALSE(rx.has_changed());
  auto waiter = spawn(rt, [](WatchReceiver<bool>& flag) -> awaitable<std::optional<bool>> {
    co_return co_await flag.changed_unless_cancelled();
  }(rx));
  { auto gone = std::move(tx); }
  auto closed = waiter.blocking_join();
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, std::optional<bool>(false));
}

// A stop flag waited for as a level: what another wait took as its change is still seen, a wait that
// loses a race takes nothing, and a sender gone with the flag down answers false.
TEST(StopFlag, RaisedSeesARaiseWhateverTookItsChange) {
  Runtime rt({.workers = 2});
  auto [tx, rx] = make_watch(false);
  auto other = tx.subscribe();
  tx.send(true);
  // The change is taken (as a branch that lost a race would take it) and nothing newer comes.
  ASSERT_EQ(block_on(rt, rx.changed()).value(), true);
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(block_on(rt, raised(rx)).value(), true);

  // A raised() in a race that another branch wins leaves the change for the next wait.
  auto race = [](WatchReceiver<bool>& flag) -> awaitable<std::size_t> {
    auto at_once = []() -> awaitable<void> { co_return; };
    auto winner = co_await select(at_once(), raised(flag));
    co_return winner.index();
  };
  EXPECT_TRUE(block_on(rt, race(other)).has_value());
  EXPECT_TRUE(other.has_changed());
  EXPECT_EQ(block_on(rt, other.changed()).value(), true);
}

TEST(StopFlag, RaisedAnswersTheLastValueWhenTheSenderGoes) {
  Runtime rt({.workers = 2});
  for (const bool last : {false, true}) {
    auto [tx, rx] = make_watch(false);
    auto waiter = spawn(rt, [](WatchReceiver<bool>& flag) -> awaitable<bool> { co_return co_await raised(flag); }(rx));
    if (last) tx.send(true);
    { auto gone = std::move(tx); }
    auto answer = waiter.blocking_join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, last);
  }
}

// The shape of a loop that once hung: each turn races the stop flag against another wait, and the
// next turn waits again without looking at the flag. Here the other wait completes just before the
// flag is raised, so both branches finish together and the other one wins; the flag's branch has
// then seen the raise. Waited for as a level, the raise still ends the next turn.
TEST(StopFlag, ARaiseThatLosesARaceStillEndsTheNextWait) {
  Runtime rt({.workers = 2});
  for (int trial = 0; trial < 50; ++trial) {
    auto [tx, rx] = make_watch(false);
    auto poke = std::make_shared<Notify>();
    auto loop = spawn(rt, [](WatchReceiver<bool>& flag, std::shared_ptr<Notify> other) -> awaitable<int> {
      int turns = 0;
      for (;;) {
        ++turns;
        auto stopping = raised(flag);
        auto poked = other->notified();
        auto winner = co_await select(std::move(stopping), std::move(poked));
        if (winner.index() == 0) co_return turns;
      }
    }(rx, poke));
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (poke->waiting() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    ASSERT_EQ(poke->waiting(), 1u);
    poke->notify_one();
    tx.send(true);
    auto ended = std::async(std::launch::async, [&] { return loop.blocking_join(); });
    const bool in_time = ended.wait_for(60s) == std::future_status::ready;
    if (!in_time) tx.send(true);  // a second change frees a loop that missed the first, so the case ends
    ASSERT_TRUE(in_time) << "trial " << trial << ": the loop missed the raised flag";
    auto turns = ended.get();
    ASSERT_TRUE(turns);
    EXPECT_LE(*turns, 2);
  }
}

}  // namespace
}  // namespace tolvek::runtime
