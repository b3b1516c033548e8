// Random batches of every mutation kind against the store and against a small in-memory model of
// what they mean. After every batch the state read back from disk by a fresh process (the cache
// forgotten) must equal the model, through journal appends and full rewrites alike. A second run
// keeps the process's cache across batches, with sessions.json now and then rewritten from outside,
// and checks the cache against the files after every batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "json/writer.hpp"
#include "records/sessions_mutation.hpp"
#include "store/sessions/sessions_journal.hpp"
#include "store/sessions/sessions_persistence.hpp"
#include "store/sessions/sessions_store.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using namespace records;

struct ModelSession {
  std::string id;
  std::string title;
  std::string text;
  std::uint64_t revision = 1;
  friend bool operator==(const ModelSession&, const ModelSession&) = default;
};

struct Model {
  std::vector<ModelSession> sessions;
  std::optional<std::string> active;

  ModelSession* find(const std::string& id) {
    auto it = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
    return it == sessions.end() ? nullptr : &*it;
  }
  void apply(const SessionsMutation& m) {
    if (auto* c = std::get_if<CreateSession>(&m.value)) {
      if (find(c->session.id)) return;
      sessions.insert(sessions.begin(), {c->session.id, c->session.title, c->session.text, 1});
      active = c->session.id;
    } else if (auto* u = std::get_if<UpdateSession>(&m.value)) {
      if (auto* s = find(u->session.id)) {
        s->title = u->session.title;
        s->text = u->session.text;
        ++s->revision;
      }
    } else if (auto* r = std::get_if<RenameSession>(&m.value)) {
      if (auto* s = find(r->session_id)) {
        s->title = r->title;
        ++s->revision;
      }
    } else if (auto* sel = std::get_if<SelectSession>(&m.value)) {
      if (find(sel->session_id)) active = sel->session_id;
    } else if (auto* o = std::get_if<ReorderSessions>(&m.value)) {
      std::vector<std::string> listed;
      for (const auto& id : o->session_ids) {
        if (!find(id)) continue;
        if (std::find(listed.begin(), listed.end(), id) != listed.end()) return;
        listed.push_back(id);
      }
      std::size_t next = 0;
      std::vector<ModelSession> out = sessions;
      for (auto& s : out) {
        if (std::find(listed.begin(), listed.end(), s.id) != listed.end()) *&s = *find(listed[next++]);
      }
      sessions = std::move(out);
    } else if (auto* d = std::get_if<DeleteSessions>(&m.value)) {
      auto listed = [&](const std::string& id) {
        return std::find(d->session_ids.begin(), d->session_ids.end(), id) != d->session_ids.end();
      };
      std::optional<std::size_t> first;
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (listed(sessions[i].id) && !first) first = i;
      }
      std::erase_if(sessions, [&](const auto& s) { return listed(s.id); });
      if (active && listed(*active)) {
        if (first && !sessions.empty()) active = sessions[std::min(*first, sessions.size() - 1)].id;
        else active.reset();
      }
    }
  }
};

std::vector<ModelSession> view(const SessionsState& state) {
  std::vector<ModelSession> out;
  for (const auto& s : state.sessions) out.push_back({s.id, s.title, s.text, s.revision.value_or(0)});
  return out;
}

class SessionsModelTest : public SessionsDirTest {
 protected:
  // A random batch of every kind, applied to the model as well.
  std::vector<SessionsMutation> random_batch(Model& model, int batch) {
    auto some_id = [&]() -> std::string {
      if (model.sessions.empty() || pick(6) == 0) return "ghost" + std::to_string(pick(3));
      return model.sessions[pick(model.sessions.size())].id;
    };
    std::vector<SessionsMutation> mutations;
    std::size_t count = 1 + pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      switch (pick(7)) {
        case 0:
        case 1: {
          auto s = session(pick(5) == 0 && !model.sessions.empty() ? some_id() : "s" + std::to_string(next_id_++));
          static const char* pieces[] = {"a", "b", "\n", "\xc3\xa9", "\xf0\x9f\x98\x80"};
          for (std::size_t n = pick(200); n > 0; --n) s.text += pieces[pick(5)];
          if (pick(3) == 0) {
            // Captures without kinds or durations, and no creation time: the next batch's
            // normalisation fills them in.
            s.capture_session_starts = {0};
            s.capture_session_timestamps = {"2026-01-01T00:00:00Z"};
            s.created_at.clear();
          }
          mutations.push_back({CreateSession{s}});
          break;
        }
        case 2: {
          auto s = session(some_id());
          if (auto* known = model.find(s.id)) s.revision = known->revision;
          s.title = "edited " + std::to_string(batch);
          s.text = "text " + std::to_string(pick(1000));
          mutations.push_back({UpdateSession{s}});
          break;
        }
        case 3: mutations.push_back({RenameSession{some_id(), "renamed " + std::to_string(batch), "x"}}); break;
        case 4: mutations.push_back({SelectSession{some_id()}}); break;
        case 5: {
          std::vector<std::string> ids;
          for (std::size_t k = pick(4); k > 0; --k) ids.push_back(some_id());
          mutations.push_back({ReorderSessions{ids}});
          break;
        }
        default: {
          std::vector<std::string> ids;
          for (std::size_t k = 1 + pick(2); k > 0; --k) ids.push_back(some_id());
          mutations.push_back({DeleteSessions{ids}});
        }
      }
    }
    for (const auto& m : mutations) model.apply(m);
    return mutations;
  }

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // The files as a fresh process reads them, without touching this process's cache.
  boost::json::value value_on_disk() {
    auto file = parse_plain(read_plain(sessions_path()));
    auto replay = replay_sessions_journal(file, read_plain(journal_path()));
    EXPECT_TRUE(replay) << (replay ? "" : replay.error());
    return replay ? replay->state : boost::json::value();
  }

  std::mt19937 rng_{20261215};
  int next_id_ = 0;
};

TEST_F(SessionsModelTest, RandomBatchesMatchTheModelAfterEveryFreshLoad) {
  SessionsStore store(services());
  Model model;
  ASSERT_TRUE(apply_batch(store, "main", {}, state_of({})));
  int appends = 0;
  int rewrites = 0;
  for (int batch = 0; batch < 250; ++batch) {
    SCOPED_TRACE(batch);
    auto mutations = random_batch(model, batch);
    if (pick(5) == 0) forget_sessions_cache();
    auto result = apply_batch(store, pick(2) ? "main" : "aux", mutations, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(view(*result), model.sessions);
    ASSERT_EQ(result->active_session_id, model.active);
    forget_sessions_cache();
    auto loaded = sessions_store_load_with_selection(services());
    ASSERT_TRUE(loaded && *loaded);
    ASSERT_EQ(view(**loaded), model.sessions);
    ASSERT_EQ((*loaded)->active_session_id, model.active);
    (stdfs::file_size(journal_path()) == 0 ? rewrites : appends) += 1;
  }
  // Both ways of storing a batch were exercised.
  EXPECT_GT(appends, 20);
  EXPECT_GT(rewrites, 20);
}

TEST_F(SessionsModelTest, RandomBatchesOverAKeptCacheMatchTheFilesAndTheModel) {
  SessionsStore store(services());
  Model model;
  ASSERT_TRUE(apply_batch(store, "main", {}, state_of({})));
  int appends = 0;
  int rewrites = 0;
  int outside = 0;
  for (int batch = 0; batch < 250; ++batch) {
    SCOPED_TRACE(batch);
    if (pick(25) == 0) forget_sessions_cache();
    if (pick(10) == 0 && !model.sessions.empty()) {
      // Another process folds the journal into sessions.json and renames a session on the way; the
      // rewrite keeps the inode, so only its size and times tell.
      auto value = value_on_disk();
      auto& first = value.as_object()["sessions"].as_array()[0].as_object();
      first["title"] = "outside " + std::to_string(batch);
      model.find(std::string(first["id"].as_string()))->title = "outside " + std::to_string(batch);
      value.as_object()["journalGeneration"] = "outside-" + std::to_string(batch);
      write_plain(sessions_path(), json::serialize(value));
      write_plain(journal_path(), "");
      ++outside;
    }
    const auto before = value_on_disk();
    const auto journal_before = read_plain(journal_path());
    auto mutations = random_batch(model, batch);
    auto result = apply_batch(store, pick(2) ? "main" : "aux", mutations, std::nullopt);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(view(*result), model.sessions);
    ASSERT_EQ(result->active_session_id, model.active);

    // The state answered is exactly the state stored.
    const auto on_disk = value_on_disk();
    auto decoded = sessions_state_from_value(on_disk);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(*decoded, *result);

    // The cache holds the same state, with the lengths of its compact text.
    auto entry = sessions_cache_entry_copy(sessions_path());
    ASSERT_TRUE(entry);
    ASSERT_TRUE(json_equal(entry->value, on_disk));
    ASSERT_TRUE(entry->decoded);
    ASSERT_EQ(*entry->decoded, *decoded);
    const auto& sessions = entry->value.at("sessions").as_array();
    ASSERT_EQ(entry->session_lengths.size(), sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      ASSERT_EQ(entry->session_lengths[i], json::serialize(sessions[i]).size()) << i;
    }
    const auto journal = read_plain(journal_path());
    if (journal.empty()) {
      ++rewrites;
      ASSERT_EQ(entry->state_size, read_plain(sessions_path()).size());
    } else {
      ++appends;
      ASSERT_EQ(entry->state_size, json::serialize(on_disk).size());
      // The appended line is the one the whole-state comparison would have written.
      if (journal.size() > journal_before.size() && journal.starts_with(journal_before)) {
        auto expected = build_journal_record(before, on_disk);
        ASSERT_TRUE(expected) << expected.error();
        ASSERT_EQ(journal.substr(journal_before.size()), *expected);
      }
    }
  }
  EXPECT_GT(appends, 20);
  EXPECT_GT(rewrites, 20);
  EXPECT_GT(outside, 5);
}

}  // namespace
}  // namespace tolvek::store::test
