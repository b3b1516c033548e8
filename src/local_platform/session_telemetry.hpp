#pragma once
// "session-telemetry" on the local backend: Tolvek's Listen diagnostics snapshots, one JSON object
// per session (named by its "id", a session UUID), accepted from the signed-in account and kept in
// memory, the latest per session and at most kSnapshotsKept per account. A snapshot that names a
// Listen session of another account is refused as that session's requests are.

#include <boost/json/object.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

class SessionTelemetry {
 public:
  static constexpr std::size_t kSnapshotsKept = 200;
  static constexpr std::size_t kSnapshotCap = 1024 * 1024;
  // The owner of a Listen session the backend knows.
  using OwnerOf = std::function<std::optional<std::string>(const std::string& session_id)>;

  explicit SessionTelemetry(OwnerOf owner_of);
  void serve(test::FakePlatform& platform);

  // The latest snapshot of an account's session.
  std::optional<boost::json::object> snapshot(const std::string& account_id, const std::string& session_id) const;

 private:
  test::ScriptedAnswer accept(const test::RecordedRequest& request, const test::FakePlatform::Account& account);

  OwnerOf owner_of_;
  mutable std::mutex mutex_;
  struct Kept {
    std::map<std::string, boost::json::object> by_session;
    std::deque<std::string> order;  // the oldest first
  };
  std::map<std::string, Kept> by_account_;
};

}  // namespace tolvek::local_platform
