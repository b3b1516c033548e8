#include "pdf_text/worker_flags.hpp"

#include <atomic>

namespace tolvek::pdf_text {
namespace {
// Written once at start; atomics keep test programs that flip them well defined.
std::atomic<bool> g_available{false};
std::atomic<bool> g_process{false};
}  // namespace

bool pdf_worker_available() { return g_available.load(std::memory_order_relaxed); }
bool pdf_worker_process() { return g_process.load(std::memory_order_relaxed); }

namespace detail {
void set_pdf_worker_available(bool value) { g_available.store(value, std::memory_order_relaxed); }
void set_pdf_worker_process(bool value) { g_process.store(value, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace tolvek::pdf_text
