// pthread_create, defined by the program so that every thread it starts gets its own alternate
// signal stack (see thread_signal_stacks.hpp). The C library's pthread_create does the work; the
// thread's start routine runs behind a trampoline that maps and installs the stack first, and a
// thread-specific key's destructor takes it back when the thread ends (by returning, pthread_exit or
// cancellation alike).
//
// ThreadSanitizer intercepts pthread_create itself and wants to see every thread start through its
// interceptor: there, nothing of this is compiled.
#if !defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "diagnostics/thread_signal_stacks.hpp"

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Layout {
  std::size_t guard = 0;  // one page, PROT_NONE, below the stack
  std::size_t stack = 0;
};

pthread_once_t set_up_once = PTHREAD_ONCE_INIT;
pthread_key_t stack_key;
bool have_key = false;
Layout layout;
std::atomic<CreateThread> next_create{nullptr};

void release_signal_stack(void* mapping);

void set_up() {
  layout.guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  layout.stack = tolvek::diagnostics::thread_signal_stack_bytes();
  have_key = pthread_key_create(&stack_key, release_signal_stack) == 0;
}

char* stack_of(void* mapping) { return static_cast<char*>(mapping) + layout.guard; }

// Runs as the thread ends, on its own stack. The kernel stops using the alternate stack once it is
// disabled, so it can go then; a thread that ends inside a handler running on it (pthread_exit from
// a handler) keeps it, since it is still standing on it.
void release_signal_stack(void* mapping) {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_of(mapping) && !(current.ss_flags & SS_DISABLE)) {
    if (current.ss_flags & SS_ONSTACK) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) != 0) return;
  }
  munmap(mapping, layout.guard + layout.stack);
}

// Gives the calling thread its alternate stack, unless it has one already. Without the memory the
// thread runs on as it would have without this.
void give_signal_stack() {
  if (!have_key) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  void* mapping = mmap(nullptr, layout.guard + layout.stack, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  if (mprotect(stack_of(mapping), layout.stack, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping, layout.guard + layout.stack);
    return;
  }
  stack_t stack{};
  stack.ss_sp = stack_of(mapping);
  stack.ss_size = layout.stack;
  if (sigaltstack(&stack, nullptr) != 0 || pthread_setspecific(stack_key, mapping) != 0) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)sigaltstack(&off, nullptr);
    munmap(mapping, layout.guard + layout.stack);
  }
}

struct Start {
  void* (*routine)(void*);
  void* argument;
};

// Not noexcept: cancellation and pthread_exit unwind through this frame.
void* start_with_signal_stack(void* raw) {
  const Start start = *static_cast<Start*>(raw);
  std::free(raw);
  give_signal_stack();
  return start.routine(start.argument);
}

CreateThread c_library_create() {
  CreateThread next = next_create.load(std::memory_order_acquire);
  if (!next) {
    next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    next_create.store(next, std::memory_order_release);
  }
  return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*),
                              void* argument) noexcept {
  const CreateThread next = c_library_create();
  if (!next) return EAGAIN;
  pthread_once(&set_up_once, set_up);
  auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (!start) return next(thread, attributes, routine, argument);
  *start = {routine, argument};
  const int created = next(thread, attributes, start_with_signal_stack, start);
  if (created != 0) std::free(start);
  return created;
}

#endif
