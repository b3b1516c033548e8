// Every thread the program starts has an alternate signal stack of its own, guarded below, and gives
// it back when it ends. The test program links the diagnostics library, so its threads start through
// the library's pthread_create as the application's do.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/thread_signal_stacks.hpp"

namespace tolvek::diagnostics {
namespace {

struct MapLine {
  std::uintptr_t start = 0, end = 0;
  std::string perms;
};

std::vector<MapLine> memory_map() {
  std::ifstream maps("/proc/self/maps");
  std::vector<MapLine> out;
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    MapLine m;
    fields >> range >> m.perms;
    const std::size_t dash = range.find('-');
    m.start = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    out.push_back(m);
  }
  return out;
}

const MapLine* mapping_at(const std::vector<MapLine>& maps, std::uintptr_t address) {
  for (const MapLine& m : maps)
    if (address >= m.start && address < m.end) return &m;
  return nullptr;
}

stack_t current_alternate_stack() {
  stack_t now{};
  EXPECT_EQ(sigaltstack(nullptr, &now), 0);
  return now;
}

bool skipped_under_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

TEST(ThreadSignalStacks, EveryNewThreadHasItsOwnGuardedAlternateStack) {
  if (skipped_under_thread_sanitizer()) GTEST_SKIP() << "ThreadSanitizer starts the threads itself";
  // The two threads stay until the map has been read, so both stacks are there at once.
  pthread_barrier_t looked, read;
  pthread_barrier_init(&looked, nullptr, 3);
  pthread_barrier_init(&read, nullptr, 3);
  stack_t seen[2]{};
  std::vector<std::thread> threads;
  for (stack_t& s : seen)
    threads.emplace_back([&] {
      s = current_alternate_stack();
      pthread_barrier_wait(&looked);
      pthread_barrier_wait(&read);
    });
  pthread_barrier_wait(&looked);
  const std::vector<MapLine> maps = memory_map();
  pthread_barrier_wait(&read);
  for (auto& t : threads) t.join();
  pthread_barrier_destroy(&looked);
  pthread_barrier_destroy(&read);

  for (const stack_t& s : seen) {
    ASSERT_FALSE(s.ss_flags & SS_DISABLE) << "a new thread has no alternate signal stack";
    EXPECT_GE(s.ss_size, thread_signal_stack_bytes());
    EXPECT_GE(s.ss_size, static_cast<std::size_t>(SIGSTKSZ));
    const auto low = reinterpret_cast<std::uintptr_t>(s.ss_sp);
    const MapLine* bottom = mapping_at(maps, low);
    const MapLine* top = mapping_at(maps, low + s.ss_size - 1);
    ASSERT_TRUE(bottom && top);
    EXPECT_EQ(bottom->perms.substr(0, 2), "rw");
    EXPECT_EQ(top->perms.substr(0, 2), "rw");
    const MapLine* guard = mapping_at(maps, low - 1);
    ASSERT_TRUE(guard) << "nothing is mapped below the alternate stack";
    EXPECT_EQ(guard->perms.substr(0, 3), "---") << "no guard page below the alternate stack";
  }
  const auto first = reinterpret_cast<std::uintptr_t>(seen[0].ss_sp);
  const auto second = reinterpret_cast<std::uintptr_t>(seen[1].ss_sp);
  EXPECT_TRUE(first + seen[0].ss_size <= second || second + seen[1].ss_size <= first)
      << "two threads share an alternate stack";
}

void* end_with_pthread_exit(void* seen) {
  *static_cast<stack_t*>(seen) = current_alternate_stack();
  pthread_exit(nullptr);
}

// A leak shows as two more lines (the stack and its guard) per thread.
TEST(ThreadSignalStacks, EndedThreadsGiveTheirStacksBack) {
  if (skipped_under_thread_sanitizer()) GTEST_SKIP() << "ThreadSanitizer starts the threads itself";
  constexpr int threads = 200;
  const auto start_and_join = [](int i) {
    stack_t seen{};
    seen.ss_flags = SS_DISABLE;
    if (i % 2 == 0) {
      std::thread([&seen] { seen = current_alternate_stack(); }).join();
    } else {
      pthread_t thread;
      EXPECT_EQ(pthread_create(&thread, nullptr, end_with_pthread_exit, &seen), 0);
      pthread_join(thread, nullptr);
    }
    EXPECT_FALSE(seen.ss_flags & SS_DISABLE) << "thread " << i;
  };
  // The C library's caches of thread stacks and allocation arenas settle first.
  for (int i = 0; i < 10; ++i) start_and_join(i);
  const std::size_t before = memory_map().size();
  for (int i = 0; i < threads; ++i) start_and_join(i);
  const std::size_t after = memory_map().size();
  EXPECT_LE(after, before + 8) << "mappings before: " << before << ", after " << threads << " threads: " << after;
}

}  // namespace
}  // namespace tolvek::diagnostics
