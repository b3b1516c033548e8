/*
 * Builds the configuration on a short-lived thread with a larger stack, while the caller blocks
 * until it is done. The result and the failure flag travel through a Job on the caller's stack.
 */
#include "app/startup/generated_context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "config/asset_table.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::app {
namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

struct Job {
  std::optional<config::GeneratedContext> context;
  bool failed = false;
};

// The failures here come before the configuration, and so before the report client: they are
// diagnostics notes (scrubbed lines on standard error), not reports.
void* build(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // An exception that left a thread's start function would end the process through std::terminate,
  // so each one is caught and turned into the flag.
  try {
    job->context.emplace(config::build_generated_context(config::embedded_assets()));
  } catch (const std::exception& e) {
    diagnostics::log_note("The generated application context failed with a fatal error during its creation: {}",
                          e.what());
    job->failed = true;
  } catch (...) {
    diagnostics::log_note("The generated application context failed with a fatal error during its creation");
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

config::GeneratedContext create_generated_context() {
  Job job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  // The pthread calls return their error code instead of setting errno, hence strerror(rc) below.
  int rc = pthread_create(&thread, &attributes, build, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    diagnostics::log_note("unable to create thread with 8MiB stack: {}", std::strerror(rc));
    std::abort();
  }
  pthread_setname_np(thread, "tolvek-config");
  // The join keeps `job` alive for as long as the thread uses it, and makes its writes visible
  // here without a lock.
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) std::exit(101);
  return std::move(*job.context);
}

}  // namespace tolvek::app
