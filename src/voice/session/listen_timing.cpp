/*
 * Times the start of a session against a process-wide table keyed by session id.
 * begin_listen_startup_timing creates the entry whose start time later marks are measured from;
 * marks, activation and first turn do nothing for an id without an entry, so begin must come
 * first. Writers go through with_table, which keeps their failures away from the caller. The clock
 * and the recorder can both be replaced at run time.
 */
#include "voice/session/listen_timing.hpp"

#include <atomic>
#include <map>
#include <string>

#include "base/installed_slot.hpp"
#include "diagnostics/telemetry.hpp"
#include "runtime/guarded.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;

constexpr std::uint64_t kNanosPerMs = 1'000'000;
struct ListenStartupTiming {
  bj::object marks;  // "<stage>Ms": milliseconds since the start, in the order first marked
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> activated_at;
  bool first_turn_recorded = false;
};

using TimingTable = runtime::Locked<std::map<std::string, ListenStartupTiming, std::less<>>>;

// Never destroyed: an end confirmation may still discard an entry while the process exits.
TimingTable& timing_table() {
  static auto* t = new TimingTable;
  return *t;
}

base::InstalledSlot<ListenPerformanceRecorder>& recorder_slot() {
  static base::InstalledSlot<ListenPerformanceRecorder> recorder;
  return recorder;
}

// Not owned: an installed clock must stay alive for as long as it may be read here.
std::atomic<const base::MonotonicClock*> timing_clock_override{nullptr};
std::uint64_t now_ns() {
  const base::MonotonicClock* clock = timing_clock_override.load();
  return clock ? clock->now_ns() : base::performance_counter_now();
}

// Clamped because unsigned subtraction would wrap: from 500 to 300 gives 0, not a huge number.
std::uint64_t elapsed_ns(std::uint64_t from, std::uint64_t now) { return now > from ? now - from : 0; }

// Called from inside with_table steps, so the recorder runs while the table is locked and should
// be quick. With none installed the record is dropped.
void record_performance(bj::object record) {
  if (const ListenPerformanceRecorder recorder = recorder_slot().get()) recorder(std::move(record));
}

bj::object record_head(std::string_view event_type, std::string_view session_id) {
  return bj::object{{"schemaVersion", 1}, {"eventType", event_type}, {"sessionId", session_id}};
}

// Runs `step` on the table under its lock; a poisoned lock skips it. A step that throws poisons the
// lock (its guard goes while the exception unwinds) and goes no further than here.
template <typename Step>
void with_table(Step step) {
  try {
    (void)timing_table().with_locked(std::move(step));
  } catch (...) {
  }
}

}  // namespace

void begin_listen_startup_timing(std::string_view session_id) {
  with_table([&](auto& entries) {
    const std::uint64_t now = now_ns();
    const std::uint64_t lifetime_s = static_cast<std::uint64_t>(kStartupTimingLifetime.count());
    // Whole seconds are compared: an entry aged 599.9 s counts as 599 and stays, one aged 600 s
    // goes. This sweep catches entries that were not discarded.
    std::erase_if(entries, [&](const auto& item) { return elapsed_ns(item.second.started_at, now) / kNanosPerSecond >= lifetime_s; });
    // Beginning again with the same id restarts its clock and forgets earlier marks, activation
    // and first turn.
    entries.insert_or_assign(std::string(session_id), ListenStartupTiming{{}, now, std::nullopt, false});
  });
}

void mark_listen_startup_phase(std::string_view session_id, std::string_view stage) {
  with_table([&](auto& entries) {
    auto found = entries.find(session_id);
    if (found == entries.end()) return;
    const std::uint64_t ms = elapsed_ns(found->second.started_at, now_ns()) / kNanosPerMs;
    // Marking a stage twice overwrites its time, while the telemetry event goes out both times.
    // Fractions are cut off: 1,999,999 ns is stored as 1.
    found->second.marks[std::string(stage) + "Ms"] = ms;
    diagnostics::capture_telemetry_event(kStartupEvent,
                                         bj::object{{"sessionId", session_id}, {"stage", stage}, {"elapsedMs", ms}});
  });
}

void mark_listen_activated(std::string_view session_id) {
  // Done first and in its own locked step, so that "activatedMs" is among the marks copied below.
  // The entry could be discarded between the two steps, hence the second lookup.
  mark_listen_startup_phase(session_id, "activated");
  with_table([&](auto& entries) {
    auto found = entries.find(session_id);
    if (found == entries.end()) return;
    found->second.activated_at = now_ns();
    bj::object record = record_head("listen_startup", session_id);
    for (const auto& mark : found->second.marks) record[mark.key()] = mark.value();
    record_performance(std::move(record));
  });
}

void record_listen_first_turn(std::string_view session_id, std::uint64_t turn_end_ms,
                              std::optional<std::uint64_t> requested_at) {
  with_table([&](auto& entries) {
    auto found = entries.find(session_id);
    // The flag lets the first turn through once per entry; later turns return here.
    if (found == entries.end() || found->second.first_turn_recorded) return;
    found->second.first_turn_recorded = true;
    const std::uint64_t now = now_ns();
    bj::object record = record_head("listen_first_turn", session_id);
    record["turnEndMs"] = turn_end_ms;
    // Null when activation was not marked. With activation at 2,000,000,000 ns and now at
    // 3,500,000,000 ns the value is 1500.
    record["deliveredAfterActivationMs"] =
        found->second.activated_at ? bj::value(elapsed_ns(*found->second.activated_at, now) / kNanosPerMs) : bj::value(nullptr);
    // requested_at must be a nanosecond reading of the same clock as now_ns, or the difference
    // means nothing.
    record["recognitionMs"] = requested_at ? bj::value(elapsed_ns(*requested_at, now) / kNanosPerMs) : bj::value(nullptr);
    // Has to precede the next line, which moves the record away.
    diagnostics::capture_telemetry_event(kStartupEvent, record);
    record_performance(std::move(record));
  });
}

void discard_listen_startup_timing(std::string_view session_id) {
  with_table([&](auto& entries) {
    if (auto found = entries.find(session_id); found != entries.end()) entries.erase(found);
  });
}

void set_listen_performance_recorder(ListenPerformanceRecorder recorder) { recorder_slot().install(std::move(recorder)); }

// Null goes back to the system counter. Entries begun under another clock would then be measured
// against an unrelated origin, so switch before a session begins.
void set_listen_timing_clock(const base::MonotonicClock* clock) { timing_clock_override.store(clock); }

bool listen_startup_timing_tracked(std::string_view session_id) {
  // Unlike with_table, this still answers after a step has thrown and poisoned the lock.
  return timing_table().with_locked_ignoring_poison([session_id](const auto& entries) { return entries.contains(session_id); });
}

}  // namespace tolvek::voice
