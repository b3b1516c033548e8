#pragma once
// The onboarding progress: the record lives only in onboarding.json in the application-data
// directory and is read afresh by every operation; the store holds the lock over the file and the
// one-permit gate of the completion. Every successful save is announced to all windows with
// "onboarding-changed".
//
// A damaged onboarding.json is moved aside (onboarding-invalid-<random>.json beside it) with a
// diagnostic and the initial progress is used, so that a user is never stuck in onboarding.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "records/onboarding.hpp"
#include "runtime/poisonable_mutex.hpp"

namespace tolvek::app {

inline constexpr std::string_view kOnboardingFileName = "onboarding.json";
inline constexpr std::string_view kOnboardingChangedEvent = "onboarding-changed";
inline constexpr std::string_view kInvalidOnboardingStep = "Invalid onboarding step";
inline constexpr std::string_view kInvalidOnboardingDirectory = "Invalid onboarding directory";

// One permit, taken without waiting.
class CompletionGate {
 public:
  bool try_take() {
    bool expected = false;
    return taken_.compare_exchange_strong(expected, true);
  }
  void release() { taken_.store(false); }
  bool taken() const { return taken_.load(); }

 private:
  std::atomic<bool> taken_{false};
};

struct OnboardingStore {
  CompletionGate completion_gate;
  runtime::PoisonableMutex file_lock;
};

Result<std::filesystem::path> onboarding_file_path(const desktop::App& app);

// The caller holds file_lock for these two.
Result<records::Progress> read_onboarding_file(const desktop::App& app);
Status save_onboarding_and_notify(desktop::App& app, const records::Progress& progress);

Result<records::Progress> read_onboarding_progress(const desktop::App& app, OnboardingStore& store);
// Records that system audio was requested (once); the store is looked up on the app.
Status update_onboarding_progress(desktop::App& app);
// Step 0 or 2 only; sets the step and the deferred flag and saves even when nothing changed.
Result<records::Progress> navigate_onboarding(desktop::App& app, OnboardingStore& store, std::uint8_t step,
                                              bool deferred);

}  // namespace tolvek::app
