/*
 * Gives each test a fresh directory and builds services that start from the defaults and then have
 * their outside effects replaced by hooks. The hooks write into one shared record, which tests
 * read back or use to order a refusal. Small helpers make sessions and states, and read or write
 * files without going through the store. The sessions cache outlives a single test, so it is
 * forgotten before and after each one.
 */
#pragma once
// A temporary application-data directory with the sessions store's services over it: a fixed clock,
// recorded events and recorded calls of the transcript store and the cloud-action pruning, both of
// which can be told to refuse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "json/value_reader.hpp"
#include "records/sessions_state.hpp"
#include "records/stored_session.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store/sessions/sessions_store.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::store::test {

namespace stdfs = std::filesystem;

// A file that cannot be opened gives an empty string, so the result does not tell a missing file
// from an empty one.
inline std::string read_plain(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_plain(const stdfs::path& path, const std::string& content) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read straight away.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline boost::json::value parse_plain(const std::string& text) {
  auto v = json::parse(text);
  // A parse error marks the test as failed but does not stop it; the caller then goes on with a
  // null value.
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : boost::json::value();
}

inline records::StoredSession session(std::string id, std::string created_at = "2026-01-01T00:00:00Z",
                                      std::string text = "") {
  records::StoredSession s;
  s.id = std::move(id);
  // The title uses s.id because the parameter has just been moved from.
  s.title = "Title " + s.id;
  s.text = std::move(text);
  s.created_at = created_at;
  // The same time serves for creation and update, so the parameter is copied first and moved only
  // here.
  s.updated_at = std::move(created_at);
  return s;
}

// A state in the form the store keeps: ordered, backfilled.
inline records::SessionsState state_of(std::vector<records::StoredSession> sessions,
                                       std::optional<std::string> active = std::nullopt) {
  records::SessionsState state;
  state.sessions = std::move(sessions);
  state.active_session_id = std::move(active);
  state.order_initialized = true;
  state.analysis_backfill_version = 1;
  return state;
}

// One batch, answered with a copy of the state it stored.
inline Result<records::SessionsState> apply_batch(SessionsStore& store, std::string_view writer,
                                                  std::vector<records::SessionsMutation> mutations,
                                                  std::optional<records::SessionsState> initial) {
  auto stored = sessions_apply_mutations(store, writer, std::move(mutations), std::move(initial));
  // On success the store hands out a pointer to its state; the copy returned below is the caller's
  // own to keep or change.
  if (!stored) return fail(stored.error());
  return **stored;
}

inline std::vector<std::string> ids_of(const records::SessionsState& state) {
  std::vector<std::string> ids;
  for (const auto& s : state.sessions) ids.push_back(s.id);
  return ids;
}

// Hooks may run on several threads at once, so each takes the mutex before it adds to the lists or
// reads a refusal.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::string, boost::json::value>> events;
  struct TranscriptCall {
    std::vector<AudioSessionRef> refs;
    std::optional<std::string> owner;
    bool remove;
  };
  std::vector<TranscriptCall> transcripts;
  std::optional<std::string> transcript_refusal;
  struct PruneCall {
    base::Uuid owner;
    std::vector<base::Uuid> recordings;
    std::vector<base::Uuid> actions;
  };
  std::vector<PruneCall> prunes;
  std::optional<std::string> prune_refusal;
  std::vector<std::string> diagnostics;
};

class SessionsDirTest : public testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("sessions-test");
    dir_ = temp_->path() / "app.tolvek.desktop";
    stdfs::create_directories(dir_);
    forget_sessions_cache();
  }
  void TearDown() override {
    // Forgotten before the directory is removed, so that no cached state of this test is left for
    // the next.
    forget_sessions_cache();
    temp_.reset();
  }

  // Can be called many times in a test: the results share one directory, one clock and one record.
  // A file system passed in is not owned and must outlive the services.
  SessionsServices services(base::FileSystem* fs = nullptr) {
    auto dir = dir_;
    SessionsServices s = default_sessions_services([dir]() -> Result<stdfs::path> { return dir; });
    if (fs != nullptr) s.fs = fs;
    // The clock reads the member at each call, so a test can move the time after building the
    // services. It also ties them to the life of the fixture, unlike the other hooks, which hold
    // their own copies.
    s.now_ms = [this] { return now_ms_; };
    auto rec = recorded_;
    s.emit = [rec](std::string_view event, const boost::json::value& payload) {
      std::lock_guard lock(rec->mutex);
      rec->events.emplace_back(std::string(event), payload);
    };
    s.transcripts = [rec](const std::vector<AudioSessionRef>& refs, const std::optional<std::string>& owner,
                          bool remove) -> Status {
      std::lock_guard lock(rec->mutex);
      rec->transcripts.push_back({refs, owner, remove});
      // The call is recorded even when refused, and one without references succeeds in spite of a
      // set refusal.
      if (rec->transcript_refusal && !refs.empty()) return fail(*rec->transcript_refusal);
      return {};
    };
    s.prune_action_results = [rec](const stdfs::path&, const base::Uuid& owner, const std::vector<base::Uuid>& r,
                                   const std::vector<base::Uuid>& a) -> Status {
      std::lock_guard lock(rec->mutex);
      rec->prunes.push_back({owner, r, a});
      // Unlike the transcripts hook, this one refuses whatever the lists hold, even when both are
      // empty.
      if (rec->prune_refusal) return fail(*rec->prune_refusal);
      return {};
    };
    s.diagnostic = [rec](std::string_view message) {
      std::lock_guard lock(rec->mutex);
      rec->diagnostics.emplace_back(message);
    };
    return s;
  }

  stdfs::path sessions_path() const { return dir_ / "sessions.json"; }
  stdfs::path journal_path() const { return dir_ / "sessions.journal"; }

  std::optional<tolvek::test::TempDir> temp_;
  stdfs::path dir_;
  std::int64_t now_ms_ = 1'760'000'000'000;
  std::shared_ptr<Recorded> recorded_ = std::make_shared<Recorded>();
};

}  // namespace tolvek::store::test
