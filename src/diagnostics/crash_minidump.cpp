/*
 * Builds a minidump of another process in two phases. The first stops the process's threads with
 * ptrace and copies registers, stack bytes and module details into plain structs, and the caller's
 * callback runs before the threads are released. The second needs the process no more: it lays
 * those structs out in one growing byte buffer. The format links its parts by file offset, so each
 * part is written before the record that points at it, and the directory near the front is
 * reserved empty and filled in as each stream ends. The crashing thread differs from the others in
 * that its registers come from the crash message.
 */
#include "diagnostics/crash_minidump.hpp"

#include "diagnostics/elf_build_id.hpp"

#include <cpuid.h>
#include <dirent.h>
#include <fcntl.h>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

namespace tolvek::diagnostics {
namespace {

// Stream types and constants of the minidump format.
constexpr std::uint32_t thread_list_stream = 3;
constexpr std::uint32_t module_list_stream = 4;
constexpr std::uint32_t memory_list_stream = 5;
constexpr std::uint32_t exception_stream = 6;
constexpr std::uint32_t system_info_stream = 7;
constexpr std::uint32_t linux_maps_stream = 0x47670009;
constexpr std::uint32_t context_amd64_full = 0x0010000f;  // control, integer, segments, floating point
// Written as the length of each register record in the thread list and the exception stream, so it
// must stay the exact size of what context_record returns.
constexpr std::size_t context_amd64_size = 1232;
constexpr std::size_t module_record_size = 108;
constexpr std::uint32_t cv_signature_elf = 0x4270454c;  // "BpEL": a GNU build id follows
// Below the stack pointer: the red zone that a leaf function may use without moving it.
constexpr std::uint64_t red_zone = 128;

// One line of /proc/<pid>/maps. The range is half-open: `end` is the first address after it.
// `path` is empty for anonymous memory and may be a bracketed name such as [stack], which is no
// file.
struct Mapping {
  std::uint64_t start = 0, end = 0, offset = 0;
  bool readable = false, executable = false;
  std::string path;
};

// What is kept of one thread after it runs again. `stack_start` is the address of the first byte
// of `stack`; after an overflow it lies below the mapped stack. Both keep their defaults when no
// stack was found, and the thread is still listed with its registers.
struct ThreadCapture {
  pid_t tid = 0;
  std::string context;  // the 1232-byte register record
  std::uint64_t stack_start = 0;
  std::string stack;
};

// The dump under construction. Offsets in the format are 32-bit and count from the start of the
// file, which is why size() narrows and doubles as "the offset of whatever is written next".
class Bytes {
 public:
  std::uint32_t size() const { return static_cast<std::uint32_t>(out_.size()); }
  template <typename T>
  void put(T value) {
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the format is little-endian, as this machine is
    out_.append(raw, sizeof(T));
  }
  void append(std::string_view bytes) { out_.append(bytes); }
  // Aligns the file offset of the next write, not an address in memory. The alignment must not be
  // zero.
  void pad_to(std::size_t alignment) {
    while (out_.size() % alignment) out_.push_back('\0');
  }
  // Overwrites bytes that were already put or appended; it never grows the buffer, so `at +
  // sizeof(T)` must not pass size().
  template <typename T>
  void patch(std::uint32_t at, T value) {
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }
  // A length-prefixed UTF-16LE text with a terminating zero unit; gives its offset.
  std::uint32_t text(std::string_view utf8) {
    pad_to(4);
    const std::uint32_t at = size();
    std::u16string units;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[i]);
      // The replacement character stands unless a sequence decodes. A byte that cannot lead one,
      // or a sequence cut off by the end of the text, gives U+FFFD and moves on by one byte, so
      // the loop always advances.
      std::uint32_t code = 0xfffd;
      std::size_t length = 1;
      if (lead < 0x80) {
        code = lead;
      } else if ((lead >> 5) == 6 || (lead >> 4) == 14 || (lead >> 3) == 30) {
        length = (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        if (i + length <= utf8.size()) {
          // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3
          // and 4. For the bytes c3 a9, c3 & 0x1f = 3, then (3 << 6) | 0x29 = 0xe9.
          code = lead & (0x3f >> (length - 1));
          for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        } else {
          length = 1;
        }
      }
      // Codes above 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xf600; its upper
      // bits 0x3d give d83d and its lower ten bits 0x200 give de00.
      if (code >= 0x10000) {
        code -= 0x10000;
        units.push_back(static_cast<char16_t>(0xd800 + (code >> 10)));
        units.push_back(static_cast<char16_t>(0xdc00 + (code & 0x3ff)));
      } else {
        units.push_back(static_cast<char16_t>(code));
      }
      i += length;
    }
    // The length is in bytes and leaves out the terminating zero: "ab" is stored as 4, two units,
    // then a zero unit.
    put<std::uint32_t>(static_cast<std::uint32_t>(units.size() * 2));
    for (char16_t unit : units) put<std::uint16_t>(unit);
    put<std::uint16_t>(0);
    return at;
  }
  // Moves the buffer out, so it has to be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of 0. Nothing is returned only when the file cannot be opened; a read error later on ends
// the text at what was read so far.
std::optional<std::string> read_whole_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<Mapping> parse_maps(std::string_view text) {
  std::vector<Mapping> out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string line(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    Mapping m;
    char perms[8] = {};
    unsigned long long start = 0, end = 0, offset = 0, inode = 0;
    int path_at = 0;
    // The device field is skipped (%*s) and %n does not count as a conversion, so five results
    // mean that everything up to the inode was read. `path_at` is then where the path begins;
    // taking the rest of the line from there keeps paths with spaces whole, and gives an empty
    // path for anonymous memory.
    if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %llu %n", &start, &end, perms, &offset, &inode, &path_at) < 5)
      continue;
    m.start = start;
    m.end = end;
    m.offset = offset;
    m.readable = perms[0] == 'r';
    m.executable = perms[2] == 'x';
    if (path_at > 0 && static_cast<std::size_t>(path_at) <= line.size()) m.path = line.substr(static_cast<std::size_t>(path_at));
    out.push_back(std::move(m));
  }
  return out;
}

// The result points into `maps`, so it holds only while that vector is unchanged.
const Mapping* mapping_of(const std::vector<Mapping>& maps, std::uint64_t address) {
  for (const Mapping& m : maps)
    if (address >= m.start && address < m.end) return &m;
  return nullptr;
}

// How far below its stack a thread's stack pointer may stand after the stack overflowed: in the guard
// page of a thread's stack, or in the gap below the main thread's, by at most one frame.
constexpr std::uint64_t overflow_reach = 64 * 1024;

// The stack that a stack pointer is in or, after an overflow, just above.
const Mapping* stack_mapping_of(const std::vector<Mapping>& maps, std::uint64_t stack_pointer) {
  // A guard page is a mapping too, but without read permission. The readable test sends a stack
  // pointer inside one on to the search below.
  if (const Mapping* m = mapping_of(maps, stack_pointer); m && m->readable) return m;
  // Relies on the kernel listing mappings by ascending address: the first readable one above the
  // stack pointer is the nearest. With a stack starting at 0x10000, a pointer at 0xff00 is 256
  // bytes below and is matched; one more than 64 KiB below gives null.
  for (const Mapping& m : maps)
    if (m.readable && m.start > stack_pointer) return m.start - stack_pointer <= overflow_reach ? &m : nullptr;
  return nullptr;
}

// Copies memory of another process and may return less than asked for: it stops at the first
// address that cannot be read. Callers that need the full length must compare sizes.
std::string read_memory(pid_t pid, std::uint64_t start, std::size_t length) {
  std::string out(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    iovec local{out.data() + done, length - done};
    iovec remote{reinterpret_cast<void*>(start + done), length - done};
    const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // A call may copy just part of the range, so the loop goes on from where it stopped. No
    // progress or an error ends it.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// Common form of the two register sources, so that context_record needs to know one layout.
// `fxsave` is borrowed: the message or buffer it points to must outlive the use of this struct.
struct Registers {
  std::uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp, r8, r9, r10, r11, r12, r13, r14, r15, rip, eflags;
  std::uint16_t cs, ds, es, fs, gs, ss;
  std::uint32_t mxcsr;
  const void* fxsave = nullptr;  // 512 bytes, or none
};

// Fills the AMD64 context layout by byte offset; what is not set stays zero.
std::string context_record(const Registers& r) {
  std::string out(context_amd64_size, '\0');
  auto at = [&out](std::size_t offset, auto value) { std::memcpy(out.data() + offset, &value, sizeof value); };
  at(48, context_amd64_full);
  at(52, r.mxcsr);
  at(56, r.cs);
  at(58, r.ds);
  at(60, r.es);
  at(62, r.fs);
  at(64, r.gs);
  at(66, r.ss);
  at(68, static_cast<std::uint32_t>(r.eflags));
  // The order is that of the record (rax, rcx, rdx, rbx, ...), not that of the struct. The 17
  // values of 8 bytes run from offset 120 to 256, exactly where the floating-point area begins.
  const std::uint64_t general[] = {r.rax, r.rcx, r.rdx, r.rbx, r.rsp, r.rbp, r.rsi, r.rdi,
                                   r.r8,  r.r9,  r.r10, r.r11, r.r12, r.r13, r.r14, r.r15, r.rip};
  std::memcpy(out.data() + 120, general, sizeof general);
  if (r.fxsave) std::memcpy(out.data() + 256, r.fxsave, 512);
  return out;
}

// Registers at the moment of the crash, as the signal context holds them. That context has no ds
// or es, so these stay zero. The result may point into `crash`.
Registers registers_of(const CrashMessage& crash) {
  const greg_t* g = crash.context.uc_mcontext.gregs;
  auto u = [g](int index) { return static_cast<std::uint64_t>(g[index]); };
  Registers r{};
  r.rax = u(REG_RAX), r.rbx = u(REG_RBX), r.rcx = u(REG_RCX), r.rdx = u(REG_RDX);
  r.rsi = u(REG_RSI), r.rdi = u(REG_RDI), r.rbp = u(REG_RBP), r.rsp = u(REG_RSP);
  r.r8 = u(REG_R8), r.r9 = u(REG_R9), r.r10 = u(REG_R10), r.r11 = u(REG_R11);
  r.r12 = u(REG_R12), r.r13 = u(REG_R13), r.r14 = u(REG_R14), r.r15 = u(REG_R15);
  r.rip = u(REG_RIP), r.eflags = u(REG_EFL);
  // For example 0x002b000000000033 gives cs = 0x33 from the lowest 16 bits and ss = 0x2b from the
  // highest, with gs and fs zero.
  const std::uint64_t segments = u(REG_CSGSFS);  // cs, gs, fs, and ss in the top 16 bits
  r.cs = static_cast<std::uint16_t>(segments);
  r.gs = static_cast<std::uint16_t>(segments >> 16);
  r.fs = static_cast<std::uint16_t>(segments >> 32);
  r.ss = static_cast<std::uint16_t>(segments >> 48);
  if (crash.has_fpregs) {
    r.mxcsr = crash.fpregs.mxcsr;
    r.fxsave = &crash.fpregs;
  }
  return r;
}

// Registers of a thread that must already be stopped by attach_thread. `fp` is the caller's
// storage for the floating-point state, and the result points to it. When only that state cannot
// be read, the general registers are still given.
std::optional<Registers> registers_of(pid_t tid, user_fpregs_struct& fp) {
  user_regs_struct g{};
  if (ptrace(PTRACE_GETREGS, tid, nullptr, &g) != 0) return std::nullopt;
  Registers r{};
  r.rax = g.rax, r.rbx = g.rbx, r.rcx = g.rcx, r.rdx = g.rdx, r.rsi = g.rsi, r.rdi = g.rdi;
  r.rbp = g.rbp, r.rsp = g.rsp, r.r8 = g.r8, r.r9 = g.r9, r.r10 = g.r10, r.r11 = g.r11;
  r.r12 = g.r12, r.r13 = g.r13, r.r14 = g.r14, r.r15 = g.r15, r.rip = g.rip, r.eflags = g.eflags;
  r.cs = static_cast<std::uint16_t>(g.cs), r.ds = static_cast<std::uint16_t>(g.ds);
  r.es = static_cast<std::uint16_t>(g.es), r.fs = static_cast<std::uint16_t>(g.fs);
  r.gs = static_cast<std::uint16_t>(g.gs), r.ss = static_cast<std::uint16_t>(g.ss);
  if (ptrace(PTRACE_GETFPREGS, tid, nullptr, &fp) == 0) {
    r.mxcsr = fp.mxcsr;
    r.fxsave = &fp;
  }
  return r;
}

std::vector<pid_t> thread_ids(pid_t pid, std::size_t limit) {
  std::vector<pid_t> out;
  DIR* dir = opendir(fmt::format("/proc/{}/task", pid).c_str());
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(entry->d_name, &end, 10);
    // The full-match test drops "." and "..", which strtol cannot convert. Threads beyond the
    // limit are left out of the list.
    if (tid > 0 && end && *end == '\0' && out.size() < limit) out.push_back(static_cast<pid_t>(tid));
  }
  closedir(dir);
  return out;
}

// True means that the thread is stopped and the caller must detach it. Ptrace ties a stopped
// thread to the thread that attached it, so attaching, reading registers and detaching must happen
// on the same one.
bool attach_thread(pid_t tid) {
  if (ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) return false;
  for (;;) {
    int status = 0;
    // __WALL makes waitpid accept threads created by clone as well, which do not announce their
    // end with SIGCHLD as ordinary children do.
    const pid_t got = waitpid(tid, &status, __WALL);
    if (got == tid && WIFSTOPPED(status)) {
      if (WSTOPSIG(status) == SIGSTOP) return true;
      // Another signal arrived first: it stays pending for the thread, which stops again for SIGSTOP.
      if (ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status)))) != 0) return false;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return false;  // the thread ended meanwhile
  }
}

// The GNU build id of the module loaded at `base`, read from its program headers in memory.
std::string build_id(pid_t pid, std::uint64_t base) {
  const std::string header = read_memory(pid, base, sizeof(Elf64_Ehdr));
  if (header.size() != sizeof(Elf64_Ehdr) || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0) return {};
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, header.data(), sizeof ehdr);
  // These counts come from the memory of a crashed process, so they are bounded before they size a
  // read: at most 256 headers.
  if (ehdr.e_phentsize != sizeof(Elf64_Phdr) || ehdr.e_phnum == 0 || ehdr.e_phnum > 256) return {};
  const std::string table = read_memory(pid, base + ehdr.e_phoff, std::size_t{ehdr.e_phnum} * sizeof(Elf64_Phdr));
  if (table.size() != std::size_t{ehdr.e_phnum} * sizeof(Elf64_Phdr)) return {};
  std::vector<Elf64_Phdr> phdrs(ehdr.e_phnum);
  std::memcpy(phdrs.data(), table.data(), table.size());
  // Lowest page-aligned address that the file asks to be loaded at. It is 0 for a typical shared
  // library and often 0x400000 for a fixed-address program.
  std::uint64_t first_load = UINT64_MAX;
  for (const auto& ph : phdrs)
    if (ph.p_type == PT_LOAD) first_load = std::min(first_load, ph.p_vaddr & ~std::uint64_t{0xfff});
  if (first_load == UINT64_MAX) return {};
  // What to add to an address in the file to get the one in memory. A library linked at 0 and
  // loaded at 0x7f0000000000 has that base as its bias; a program linked and loaded at 0x400000
  // has bias 0.
  const std::uint64_t bias = base - first_load;
  for (const auto& ph : phdrs) {
    if (ph.p_type != PT_NOTE || ph.p_memsz > 64 * 1024) continue;
    std::string id = gnu_build_id_in_notes(read_memory(pid, bias + ph.p_vaddr, ph.p_memsz));
    if (!id.empty()) return id;
  }
  return {};
}

// `size` spans from the first to the last mapping of the file. `build_id` is empty when none could
// be read, and the module is listed all the same.
struct Module {
  std::uint64_t base = 0, size = 0;
  std::string path;
  std::string build_id;
};

// One module per mapped file with code: from its mapping at file offset 0 to the end of its last
// consecutive mapping.
std::vector<Module> modules_of(pid_t pid, const std::vector<Mapping>& maps) {
  std::vector<Module> out;
  for (std::size_t i = 0; i < maps.size(); ++i) {
    const Mapping& first = maps[i];
    // Passes over anonymous memory and bracketed names such as [vdso], and starts only where the
    // file's own beginning is mapped, since build_id expects the ELF header there.
    if (first.offset != 0 || first.path.empty() || first.path.front() != '/') continue;
    std::size_t last = i;
    bool code = first.executable;
    // A library is usually mapped in several pieces with different permissions. Pieces at
    // 0x1000-0x2000, 0x2000-0x5000 and 0x5000-0x6000 with one path become a module at 0x1000 of
    // size 0x5000.
    while (last + 1 < maps.size() && maps[last + 1].path == first.path) {
      ++last;
      code = code || maps[last].executable;
    }
    // Files mapped purely as data, such as fonts or locale archives, have no executable piece and
    // are no modules.
    if (!code) continue;
    out.push_back({first.start, maps[last].end - first.start, first.path, build_id(pid, first.start)});
    i = last;
  }
  return out;
}

// Where the program's argument and environment texts begin (at the top of the main thread's
// stack). They are no stack frame and may hold secrets, so the dump stops below them.
std::uint64_t arguments_start(pid_t pid) {
  const auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid));
  if (!stat) return 0;
  // The program name stands in parentheses and may itself contain spaces or ")", so fields are
  // counted from the last ")" on. A result of 0 means unknown, and the caller then cuts nothing
  // off.
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat->substr(name_end + 1));
  std::string field;
  // The state is field 3 of the file; arg_start is field 48.
  for (int index = 3; fields >> field; ++index)
    if (index == 48) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

std::string system_description() {
  utsname names{};
  if (uname(&names) != 0) return "Linux";
  return fmt::format("{} {} {} {}", names.sysname, names.release, names.version, names.machine);
}

}  // namespace

// The sole error returned is an unreadable memory map. Other failures make the dump smaller: a
// thread that cannot be attached is missing, a stack that cannot be read is short, a module
// without a build id has an empty one.
Result<std::string> write_minidump(pid_t pid, const CrashMessage& crash, const MinidumpLimits& limits,
                                   const std::function<void()>& while_stopped) {
  const auto maps_text = read_whole_file(fmt::format("/proc/{}/maps", pid));
  if (!maps_text) return fail(fmt::format("Could not read the memory map of process {}", pid));
  const std::vector<Mapping> maps = parse_maps(*maps_text);

  // Every thread stands still while it is read; the crashing one waits in its handler anyway.
  std::vector<pid_t> attached;
  for (pid_t tid : thread_ids(pid, limits.max_threads))
    if (attach_thread(tid)) attached.push_back(tid);
  // Kept apart from `attached`, because only threads that were really attached may be detached at
  // the end.
  std::vector<pid_t> read = attached;
  // Its registers come from the message, so the crashing thread is read even when it could not be
  // attached.
  if (std::find(read.begin(), read.end(), crash.tid) == read.end()) read.push_back(crash.tid);

  const std::uint64_t arguments = arguments_start(pid);
  std::vector<ThreadCapture> threads;
  for (pid_t tid : read) {
    // Must live until context_record has copied it, as `regs` may point to it.
    user_fpregs_struct fp{};
    std::optional<Registers> regs = tid == crash.tid ? registers_of(crash) : registers_of(tid, fp);
    if (!regs) continue;
    ThreadCapture capture;
    capture.tid = tid;
    capture.context = context_record(*regs);
    if (const Mapping* stack = stack_mapping_of(maps, regs->rsp)) {
      // From the stack pointer on, as readers of the dump walk the stack from there. Below the stack
      // (after an overflow) nothing can be read: those bytes are given as zeros.
      const std::uint64_t below = (regs->rsp - red_zone) & ~std::uint64_t{15};
      const std::uint64_t start = regs->rsp < stack->start ? below : std::max(stack->start, below);
      std::uint64_t end = std::min<std::uint64_t>(stack->end, start + limits.stack_bytes_per_thread);
      // The argument texts lie in the main thread's stack, so for other stacks the range test
      // fails and nothing is cut.
      if (arguments > start && arguments < end) end = arguments;
      // Splits the capture into zeros and real bytes. With a stack at 0x10000 and a stack pointer
      // at 0xff00, `start` is 0xfe80: 384 zeros, then up to 32384 bytes under the default cap.
      // Limiting to `end` matters when the gap alone exceeds the cap; the capture is then all
      // zeros and the read length 0 instead of wrapping round.
      const std::uint64_t readable = std::min(std::max(start, stack->start), end);
      capture.stack_start = start;
      capture.stack.assign(readable - start, '\0');
      capture.stack += read_memory(pid, readable, end - readable);
    }
    threads.push_back(std::move(capture));
  }
  // Has to come before the detach, as the build ids are read from the memory of the stopped
  // process.
  const std::vector<Module> modules = modules_of(pid, maps);
  if (while_stopped) while_stopped();
  for (pid_t tid : attached) (void)ptrace(PTRACE_DETACH, tid, nullptr, nullptr);

  Bytes out;
  // Must equal the number of stream() calls below: the directory is reserved for this many entries
  // of 12 bytes, 72 in all, and a further call would overwrite the data behind it.
  constexpr std::uint32_t stream_count = 6;
  out.put<std::uint32_t>(0x504d444d);  // "MDMP"
  out.put<std::uint32_t>(0xa793);
  out.put<std::uint32_t>(stream_count);
  out.put<std::uint32_t>(32);  // the directory follows the header
  out.put<std::uint32_t>(0);
  out.put<std::uint32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
  out.put<std::uint64_t>(0);
  const std::uint32_t directory = out.size();
  for (std::uint32_t i = 0; i < stream_count * 3; ++i) out.put<std::uint32_t>(0);
  std::uint32_t next_entry = directory;
  // Fills the next directory entry with type, length and offset. The length is whatever was
  // written since `at`, so call it directly after the stream's last byte and before any padding or
  // other data.
  auto stream = [&](std::uint32_t type, std::uint32_t at) {
    out.patch<std::uint32_t>(next_entry, type);
    out.patch<std::uint32_t>(next_entry + 4, out.size() - at);
    out.patch<std::uint32_t>(next_entry + 8, at);
    next_entry += 12;
  };

  // Register records and stack bytes first; the lists point at them.
  std::vector<std::uint32_t> context_at, stack_at;
  std::uint32_t crash_context_at = 0;
  for (const ThreadCapture& t : threads) {
    out.pad_to(16);
    context_at.push_back(out.size());
    // Always set by the end of the loop, since the crashing thread was added to `read` and its
    // registers need no ptrace call. The exception stream shares this record instead of holding a
    // second copy.
    if (t.tid == crash.tid) crash_context_at = out.size();
    out.append(t.context);
    out.pad_to(16);
    stack_at.push_back(out.size());
    out.append(t.stack);
  }

  out.pad_to(8);
  std::uint32_t at = out.size();
  out.put<std::uint32_t>(static_cast<std::uint32_t>(threads.size()));
  for (std::size_t i = 0; i < threads.size(); ++i) {
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].tid));
    out.put<std::uint32_t>(0);  // suspend count
    out.put<std::uint32_t>(0);  // priority class
    out.put<std::uint32_t>(0);  // priority
    out.put<std::uint64_t>(0);  // thread environment block
    out.put<std::uint64_t>(threads[i].stack_start);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].stack.size()));
    out.put<std::uint32_t>(stack_at[i]);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(context_amd64_size));
    out.put<std::uint32_t>(context_at[i]);
  }
  stream(thread_list_stream, at);

  out.pad_to(8);
  at = out.size();
  out.put<std::uint32_t>(static_cast<std::uint32_t>(threads.size()));
  // Points at the same stack bytes as the thread list, so they are stored once.
  for (std::size_t i = 0; i < threads.size(); ++i) {
    out.put<std::uint64_t>(threads[i].stack_start);
    out.put<std::uint32_t>(static_cast<std::uint32_t>(threads[i].stack.size()));
    out.put<std::uint32_t>(stack_at[i]);
  }
  stream(memory_list_stream, at);

  // Module names and build-id records, then the list.
  std::vector<std::uint32_t> name_at, cv_at;
  for (const Module& m : modules) {
    name_at.push_back(out.text(m.path));
    out.pad_to(4);
    cv_at.push_back(out.size());
    out.put<std::uint32_t>(cv_signature_elf);
    out.append(m.build_id);
  }
  out.pad_to(8);
  at = out.size();
  out.put<std::uint32_t>(static_cast<std::uint32_t>(modules.size()));
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::uint32_t record = out.size();
    // Reserves a zeroed record and patches the known fields by offset; version and timestamp
    // fields stay zero.
    out.append(std::string(module_record_size, '\0'));
    out.patch<std::uint64_t>(record, modules[i].base);
    out.patch<std::uint32_t>(record + 8, static_cast<std::uint32_t>(modules[i].size));
    out.patch<std::uint32_t>(record + 20, name_at[i]);
    // Signature plus id: 24 for a 20-byte build id, 4 when there is none.
    out.patch<std::uint32_t>(record + 76, static_cast<std::uint32_t>(4 + modules[i].build_id.size()));
    out.patch<std::uint32_t>(record + 80, cv_at[i]);
  }
  stream(module_list_stream, at);

  out.pad_to(8);
  at = out.size();
  out.put<std::uint32_t>(static_cast<std::uint32_t>(crash.tid));
  out.put<std::uint32_t>(0);
  out.put<std::uint32_t>(static_cast<std::uint32_t>(crash.info.si_signo));
  out.put<std::uint32_t>(static_cast<std::uint32_t>(crash.info.si_code));
  out.put<std::uint64_t>(0);  // no nested exception record
  out.put<std::uint64_t>(reinterpret_cast<std::uint64_t>(crash.info.si_addr));
  out.put<std::uint32_t>(0);  // parameters
  out.put<std::uint32_t>(0);
  for (int i = 0; i < 15; ++i) out.put<std::uint64_t>(0);
  out.put<std::uint32_t>(static_cast<std::uint32_t>(context_amd64_size));
  out.put<std::uint32_t>(crash_context_at);
  stream(exception_stream, at);

  // Written ahead of `at`, so that the text is not counted in the length of the system stream,
  // which refers to it by offset.
  const std::uint32_t description_at = out.text(system_description());
  out.pad_to(8);
  at = out.size();
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  // The processor returns its vendor text in the register order b, d, c. It is saved here because
  // the next __cpuid overwrites all four variables; `a` and `d` of that second call are still
  // needed further down.
  const std::uint32_t vendor[3] = {b, d, c};
  __cpuid(1, a, b, c, d);
  out.put<std::uint16_t>(9);  // x86-64
  out.put<std::uint16_t>(static_cast<std::uint16_t>((a >> 8) & 0xf));  // family
  // With a = 0x906ea the family is 6, the model nibble 0xe and the stepping 0xa, stored as 0x0e0a.
  out.put<std::uint16_t>(static_cast<std::uint16_t>((((a >> 4) & 0xf) << 8) | (a & 0xf)));  // model, stepping
  out.put<std::uint8_t>(static_cast<std::uint8_t>(std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), 255)));
  out.put<std::uint8_t>(0);
  utsname names{};
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "6.8.0-45-generic" gives 6, 8 and 0; numbers that are absent stay 0.
  if (uname(&names) == 0) std::sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
  out.put<std::uint32_t>(major);
  out.put<std::uint32_t>(minor);
  out.put<std::uint32_t>(build);
  out.put<std::uint32_t>(0x8201);  // Linux
  out.put<std::uint32_t>(description_at);
  out.put<std::uint16_t>(0);
  out.put<std::uint16_t>(0);
  for (std::uint32_t word : vendor) out.put<std::uint32_t>(word);
  out.put<std::uint32_t>(a);  // version information
  out.put<std::uint32_t>(d);  // feature information
  out.put<std::uint32_t>(0);
  stream(system_info_stream, at);

  // The text goes in unchanged and byte by byte, so it needs no alignment. It is the same copy
  // that the mappings above were parsed from, so both agree.
  at = out.size();
  out.append(*maps_text);
  stream(linux_maps_stream, at);
  return out.take();
}

}  // namespace tolvek::diagnostics
