// socketpair, defined by the test builds' program so that a test can tell who made each socket pair
// of the core: the program exports the symbol, so the shared libraries' calls (libcurl's wake-up
// pairs) come through here as well as its own. When TOLVEK_TEST_SOCKETPAIR_ORIGINS names a file,
// each pair made is appended to it as one line: "<pid> socket:[<inode>] socket:[<inode>] <file>",
// where <file> is the program or shared library whose code made the call. The C library's
// socketpair does the work.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using MakePair = int (*)(int, int, int, int*);

std::atomic<MakePair> next_pair{nullptr};

MakePair c_library_pair() {
  MakePair next = next_pair.load(std::memory_order_acquire);
  if (!next) {
    next = reinterpret_cast<MakePair>(dlsym(RTLD_NEXT, "socketpair"));
    next_pair.store(next, std::memory_order_release);
  }
  return next;
}

unsigned long long inode_of(int fd) {
  struct stat s{};
  return ::fstat(fd, &s) == 0 ? static_cast<unsigned long long>(s.st_ino) : 0;
}

// One write of one line, so that lines of several threads or processes never interleave.
void note_pair(const int* ends, const void* caller) {
  const char* log = std::getenv("TOLVEK_TEST_SOCKETPAIR_ORIGINS");
  if (!log || !*log) return;
  Dl_info where{};
  const char* file = ::dladdr(caller, &where) != 0 && where.dli_fname ? where.dli_fname : "?";
  char line[4096];
  const int length = std::snprintf(line, sizeof line, "%d socket:[%llu] socket:[%llu] %s\n", static_cast<int>(::getpid()),
                                   inode_of(ends[0]), inode_of(ends[1]), file);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
}

}  // namespace

extern "C" int socketpair(int domain, int type, int protocol, int ends[2]) noexcept {
  const MakePair next = c_library_pair();
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  const int made = next(domain, type, protocol, ends);
  if (made == 0) {
    const int saved = errno;
    note_pair(ends, __builtin_return_address(0));
    errno = saved;
  }
  return made;
}
