/*
 * Keeps each held secret as a record in a linked chain in this process, and copies such a chain
 * out of another process by address. Hold, drop and clear change the chain under one mutex. The
 * reader cannot take that mutex; it relies on the order of the writers' stores, the magic numbers
 * and the size bounds. New records go in at the head, so a reading gives the newest text first.
 */
#include "diagnostics/secret_registry.hpp"

#include <sys/uio.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/secure_wipe.hpp"

namespace tolvek::diagnostics {
namespace {

// What the reader checks before it trusts a chain or a record read from another process.
constexpr std::uint64_t kChainMagic = 0x4e49414843544553ull;
constexpr std::uint64_t kRecordMagic = 0x0044524345525445ull;

// One held secret: this header, then its bytes. Addresses are kept as integers, since the reader
// is another process, for which they are only numbers.
struct Record {
  std::uint64_t magic = kRecordMagic;
  std::atomic<std::uint64_t> next{0};
  std::uint64_t size = 0;
};
// The reader fetches this header as three 64-bit words, in the order magic, next, size, and
// expects the text right behind them. A change of field order or size must be made in
// read_secret_registry too.
static_assert(sizeof(Record) == 24);

struct Chain {
  std::uint64_t magic = kChainMagic;
  std::atomic<std::uint64_t> first{0};
};

Chain chain;
std::mutex writers;  // one change of the chain at a time

char* text_of(Record* record) { return reinterpret_cast<char*>(record + 1); }
Record* record_at(std::uint64_t address) { return reinterpret_cast<Record*>(static_cast<std::uintptr_t>(address)); }

bool read_remote(pid_t pid, std::uint64_t address, void* into, std::size_t size) {
  iovec local{into, size};
  iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size};
  // The call may transfer fewer bytes than asked for, so a short read counts as a failure just as
  // an error's -1 does.
  return process_vm_readv(pid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

}  // namespace

void registry_hold_secret(std::string_view secret) {
  // The reader stops at a record whose size is 0 or above the bound and would lose all records
  // behind it, so such a text is not linked.
  if (secret.empty() || secret.size() > kLargestRegisteredSecret) return;
  std::lock_guard lock(writers);
  for (std::uint64_t at = chain.first.load(std::memory_order_relaxed); at;) {
    Record* record = record_at(at);
    if (record->size == secret.size() && std::memcmp(text_of(record), secret.data(), secret.size()) == 0) return;
    at = record->next.load(std::memory_order_relaxed);
  }
  void* block = std::malloc(sizeof(Record) + secret.size());
  if (!block) return;
  Record* record = new (block) Record;
  record->size = secret.size();
  std::memcpy(text_of(record), secret.data(), secret.size());
  record->next.store(chain.first.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Whole before it is reachable.
  chain.first.store(reinterpret_cast<std::uintptr_t>(record), std::memory_order_release);
}

void registry_drop_secret(std::string_view secret) {
  std::lock_guard lock(writers);
  // Points at whatever leads to the current record, the chain's head or the previous record's
  // next, so one store unlinks a record in either place.
  std::atomic<std::uint64_t>* link = &chain.first;
  for (std::uint64_t at = link->load(std::memory_order_relaxed); at; at = link->load(std::memory_order_relaxed)) {
    Record* record = record_at(at);
    if (record->size == secret.size() && std::memcmp(text_of(record), secret.data(), secret.size()) == 0) {
      // Unreachable first, then wiped and freed.
      link->store(record->next.load(std::memory_order_relaxed), std::memory_order_release);
      record->magic = 0;
      base::secure_wipe(text_of(record), record->size);
      record->~Record();
      std::free(record);
      return;
    }
    link = &record->next;
  }
}

void registry_clear() {
  std::lock_guard lock(writers);
  std::uint64_t at = chain.first.exchange(0, std::memory_order_acq_rel);
  while (at) {
    Record* record = record_at(at);
    // Must be read before the record is freed below.
    at = record->next.load(std::memory_order_relaxed);
    record->magic = 0;
    base::secure_wipe(text_of(record), record->size);
    record->~Record();
    std::free(record);
  }
}

std::uint64_t secret_registry_address() { return reinterpret_cast<std::uintptr_t>(&chain); }

std::vector<std::string> read_secret_registry(pid_t pid, std::uint64_t address) {
  std::vector<std::string> out;
  std::uint64_t head[2] = {};
  if (!address || !read_remote(pid, address, head, sizeof head) || head[0] != kChainMagic) return out;
  // The bound on the count also ends a chain that loops back on itself.
  for (std::uint64_t at = head[1]; at && out.size() < kMostRegisteredSecrets;) {
    std::uint64_t fields[3] = {};  // magic, next, size
    if (!read_remote(pid, at, fields, sizeof fields) || fields[0] != kRecordMagic || fields[2] == 0 ||
        fields[2] > kLargestRegisteredSecret)
      break;
    std::string text(fields[2], '\0');
    // The header takes 24 bytes, so the text of a record at address 1000 is read from 1024.
    if (!read_remote(pid, at + sizeof fields, text.data(), text.size())) break;
    out.push_back(std::move(text));
    at = fields[1];
  }
  return out;
}

}  // namespace tolvek::diagnostics
