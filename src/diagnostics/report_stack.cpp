/*
 * Captures the calling thread's stack with backtrace() and ties every address to the loaded module
 * whose range covers it and, where dladdr() finds one, to a symbol. The module list is built
 * afresh for each stack: dl_iterate_phdr() hands the loaded objects to add_image(), which appends
 * to the vector passed through its data pointer. Nothing is kept between calls.
 */
#include "diagnostics/report_stack.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/elf_build_id.hpp"

namespace tolvek::diagnostics {
namespace {

// backtrace() fills from the innermost call, so a deeper stack loses its outermost calls.
constexpr int max_frames = 128;

std::string executable_file() {
  std::array<char, 4096> path{};
  // readlink() writes no terminating zero, so the length comes from its result. On failure the
  // empty string makes add_image() skip the module.
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// Returns 0 in every case, even for a skipped module, because any other value would end
// dl_iterate_phdr()'s walk.
int add_image(dl_phdr_info* info, std::size_t, void* data) {
  auto& images = *static_cast<std::vector<DebugImage>*>(data);
  // The span of the loadable segments, its start rounded down to a 4 KiB page. Segments at 0x0
  // (size 0x1800) and 0x2e10 (size 0x400) give low 0 and high 0x3210.
  std::uint64_t low = UINT64_MAX, high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<std::uint64_t>(low, ph.p_vaddr & ~std::uint64_t{0xfff});
    high = std::max<std::uint64_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  if (low == UINT64_MAX) return 0;
  // The main program has no name of its own here; a nameless other (the vDSO) has no file.
  std::string file = info->dlpi_name ? info->dlpi_name : "";
  if (file.empty() && images.empty()) file = executable_file();
  if (file.empty()) return 0;
  std::string build_id;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && build_id.empty(); ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE || ph.p_memsz > 64 * 1024) continue;
    // The notes are loaded with the module, so they are read where they are.
    build_id = gnu_build_id_in_notes(
        std::string_view(reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz));
  }
  DebugImage image;
  image.code_file = std::move(file);
  // dlpi_addr is the load bias, not the first mapped address: a program linked at a fixed 0x400000
  // has bias 0, and low supplies the address.
  image.image_addr = info->dlpi_addr + low;
  image.image_size = high - low;
  if (!build_id.empty()) {
    image.code_id = hex_of(build_id);
    image.debug_id = debug_id_of_build_id(build_id);
  }
  images.push_back(std::move(image));
  return 0;
}

}  // namespace

// Must not be inlined, since the loop leaves out frame 0 as this function's own. With 5 addresses
// and skip 1, it takes indexes 4, 3 and 2.
[[gnu::noinline]] ReportThread current_thread_stack(std::size_t skip) {
  std::array<void*, max_frames> addresses{};
  const int count = backtrace(addresses.data(), max_frames);
  const std::vector<DebugImage> images = loaded_debug_images();
  ReportThread thread;
  thread.id = static_cast<std::uint64_t>(syscall(SYS_gettid));
  std::array<char, 16> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0) thread.name = name.data();
  // Frame 0 is this function.
  for (int i = count - 1; i >= 1 + static_cast<int>(skip); --i) {
    const auto address = reinterpret_cast<std::uint64_t>(addresses[static_cast<std::size_t>(i)]);
    StackFrame frame;
    frame.instruction_addr = address;
    for (const DebugImage& image : images) {
      if (address >= image.image_addr && address < image.image_addr + image.image_size) {
        frame.module = image.code_file;
        frame.image_addr = image.image_addr;
        break;
      }
    }
    Dl_info found{};
    // dladdr() can succeed with the module alone known, so the name and address are checked too;
    // without them the frame keeps just its address and module.
    if (dladdr(addresses[static_cast<std::size_t>(i)], &found) != 0 && found.dli_sname && found.dli_saddr) {
      frame.symbol = found.dli_sname;
      frame.symbol_addr = reinterpret_cast<std::uint64_t>(found.dli_saddr);
    }
    thread.frames.push_back(std::move(frame));
  }
  return thread;
}

std::vector<DebugImage> loaded_debug_images() {
  std::vector<DebugImage> images;
  dl_iterate_phdr(add_image, &images);
  return images;
}

}  // namespace tolvek::diagnostics
