// A fake worker for the parent's table tests. It takes the worker command line, waits for the
// start byte like the real one, then acts out the script named by the path argument:
//   stdout N        write N bytes of "a" to standard output
//   stderr TEXT     write TEXT and a line feed to standard error
//   hang            never finish
//   crash           die by SIGSEGV
//   alloc N         touch N MiB of fresh memory; exit with code 5 when it cannot be had
//   orphan          leave a child behind that holds the output pipes open and sleeps
//   exit N          exit with code N (the default is 0)
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char byte;
  if (::read(0, &byte, 1) != 1) return 2;
  if (argc < 4) return 2;
  std::ifstream script(argv[3]);
  std::string line;
  int code = 0;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "stdout") {
      std::size_t n = 0;
      words >> n;
      write_all(1, std::string(n, 'a'));
    } else if (verb == "stderr") {
      write_all(2, line.substr(7) + "\n");
    } else if (verb == "hang") {
      for (;;) ::pause();
    } else if (verb == "crash") {
      ::signal(SIGSEGV, SIG_DFL);  // past any handler a sanitizer installed
      ::raise(SIGSEGV);
    } else if (verb == "alloc") {
      std::size_t mib = 0;
      words >> mib;
      char* block = static_cast<char*>(std::malloc(mib << 20));
      if (block == nullptr) return 5;
      for (std::size_t i = 0; i < (mib << 20); i += 4096) block[i] = 1;
      std::free(block);
    } else if (verb == "orphan") {
      if (::fork() == 0) {
        ::sleep(600);
        ::_exit(0);
      }
    } else if (verb == "exit") {
      words >> code;
    }
  }
  return code;
}
