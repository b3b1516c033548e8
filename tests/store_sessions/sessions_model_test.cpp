// Random batches of every mutation kind against the store and against a small in-memory model of
// what they mean. After every batch the state read back from disk by a fresh process (the cache
// forgotten) must equal the model, through journal appends and full rewrites alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "records/sessions_mutation.hpp"
#include "store/sessions_persistence.hpp"
#include "store/sessions_store.hpp"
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

class SessionsModelTest : public SessionsDirTest {};

TEST_F(SessionsModelTest, RandomBatchesMatchTheModelAfterEveryFreshLoad) {
  std::mt19937 rng(20261215);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  SessionsStore store(services());
  Model model;
  ASSERT_TRUE(sessions_apply_mutations(store, "main", {}, state_of({})));
  int next_id = 0;
  int appends = 0;
  int rewrites = 0;
  auto some_id = [&]() -> std::string {
    if (model.sessions.empty() || pick(6) == 0) return "ghost" + std::to_string(pick(3));
    return model.sessions[pick(model.sessions.size())].id;
  };
  for (int batch = 0; batch < 250; ++batch) {
    SCOPED_TRACE(batch);
    std::vector<SessionsMutation> mutations;
    std::size_t count = 1 + pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      switch (pick(7)) {
        case 0:
        case 1: {
          auto s = session(pick(5) == 0 && !model.sessions.empty() ? some_id() : "s" + std::to_string(next_id++));
          static const char* pieces[] = {"a", "b", "\n", "\xc3\xa9", "\xf0\x9f\x98\x80"};
          for (std::size_t n = pick(200); n > 0; --n) s.text += pieces[pick(5)];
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
    if (pick(5) == 0) forget_sessions_cache();
    auto result = sessions_apply_mutations(store, pick(2) ? "main" : "aux", mutations, std::nullopt);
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

}  // namespace
}  // namespace tolvek::store::test
