// The registry's limits and signals, and the request and snapshot checks.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "cloud_actions/cloud_actions.hpp"
#include "numbered_uuid.hpp"

namespace tolvek::cloud_actions {
namespace {

using records::ActionKind;
using records::ActionSnapshot;
using records::ActionStatus;

using test::uuid;

// The owner numbers 200 and 201 stand apart from the action ids 1 to 9 and from the session and
// question numbers 50 and 60 used below, so an owner passed where another id belongs cannot match
// by accident.
const base::Uuid kOwnerA = uuid(200);
const base::Uuid kOwnerB = uuid(201);

// How many actions are registered; the registry's refusal while it is unusable.
Result<std::size_t> registered_count(CloudActionStore& store) {
  // The lock access itself yields a Result, so a caller that compares with an expected count also
  // checks that the registry is usable. Only the size leaves the lambda; a reference to the
  // entries would outlive the lock.
  return store.entries.with_locked([](const auto& entries) { return entries.size(); });
}

// The second call differs in owner and in queue group, and neither of those is full. That leaves
// the id as the only ground for the refusal. The first registration lives in `first` until the
// test ends, so the id is still taken.
TEST(CloudActionRegistry, RefusesASecondRunOfTheSameIdWhateverTheOwner) {
  auto store = std::make_shared<CloudActionStore>();
  auto first = register_cloud_action(store, uuid(1), kOwnerA, ActionKind::text);
  ASSERT_TRUE(first);
  auto again = register_cloud_action(store, uuid(1), kOwnerB, ActionKind::live_answer);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "ACTION_ALREADY_RUNNING");
}

// Walks one owner through both queue groups: two places are filled, a third is refused, and a
// place is freed again by letting a registration go. Each refusal uses an id that is not running,
// so ACTION_QUEUE_FULL cannot be mistaken for a clash of ids.
TEST(CloudActionRegistry, LimitsTwoPerOwnerAndGroup) {
  auto store = std::make_shared<CloudActionStore>();
  auto a = register_cloud_action(store, uuid(1), kOwnerA, ActionKind::text);
  auto b = register_cloud_action(store, uuid(2), kOwnerA, ActionKind::screen);
  ASSERT_TRUE(a && b);
  // Text and screen hold the two places, yet document and summary are refused as well: the limit
  // counts the group, not the single kind. The refused id 3 leaves no entry behind, because the
  // same id registers further down.
  for (auto kind : {ActionKind::text, ActionKind::screen, ActionKind::document, ActionKind::summary}) {
    auto third = register_cloud_action(store, uuid(3), kOwnerA, kind);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "ACTION_QUEUE_FULL");
  }
  // After these three calls owner A holds two places in each group and owner B holds one, which
  // shows that the count is kept per owner and per group.
  auto voice1 = register_cloud_action(store, uuid(4), kOwnerA, ActionKind::live_answer);
  auto voice2 = register_cloud_action(store, uuid(5), kOwnerA, ActionKind::question_detection);
  auto other = register_cloud_action(store, uuid(6), kOwnerB, ActionKind::text);
  EXPECT_TRUE(voice1 && voice2 && other);
  auto voice3 = register_cloud_action(store, uuid(7), kOwnerA, ActionKind::context_compression);
  ASSERT_FALSE(voice3);
  EXPECT_EQ(voice3.error(), "ACTION_QUEUE_FULL");
  // "manual_answer" is read as a live answer, so it joins the full voice group.
  auto manual = records::action_kind_from_name("manual_answer");
  ASSERT_TRUE(manual);
  // Id 8 has not been used, so the refusal can only come from the full voice group.
  EXPECT_FALSE(register_cloud_action(store, uuid(8), kOwnerA, *manual));

  { auto released = std::move(*a); }
  // The block above moves the registration into a local that dies at once, and that removes its
  // entry. Owner A then holds only id 2 in this group, so id 3 fits as the second.
  EXPECT_TRUE(register_cloud_action(store, uuid(3), kOwnerA, ActionKind::summary));
  // The released id can run again.
  EXPECT_TRUE(register_cloud_action(store, uuid(1), kOwnerB, ActionKind::text));
}

// The table and the codec are compared in both directions: the loop finds a name that the table
// lacks, and the size check after it finds a name that only the table has.
TEST(CloudActionRegistry, EveryKindNamesItsQueueGroup) {
  // By wire name, so that a kind added to the list fails here until its group is chosen.
  const std::map<std::string_view, bool> voice_by_name = {
      {"text", false},       {"screen", false},        {"document", false},           {"summary", false},
      {"live_answer", true}, {"manual_answer", true},  {"question_detection", true}, {"context_compression", true},
  };
  // Iterating over names instead of kinds also covers aliases: two accepted names can lead to one
  // kind, as "manual_answer" and "live_answer" do.
  for (std::string_view name : json::EnumCodec<ActionKind>::accepted) {
    auto found = voice_by_name.find(name);
    // This has to stop the test, not just record a failure, because `found->second` is read below
    // and the end iterator must not be dereferenced.
    ASSERT_NE(found, voice_by_name.end()) << name << " has no queue group in this table";
    auto kind = records::action_kind_from_name(name);
    ASSERT_TRUE(kind) << name;
    EXPECT_EQ(is_voice_queue_kind(*kind), found->second) << name;
  }
  // The loop has found each accepted name here, so with no name listed twice, equal sizes mean
  // that the table has no leftover entry.
  EXPECT_EQ(voice_by_name.size(), json::EnumCodec<ActionKind>::accepted.size());
}

// Covers the three answers of a cancel: an error for another owner's action, true for a running
// one, and false for an id that is not registered.
TEST(CloudActionRegistry, CancelRaisesOnlyTheOwnersSignalAndKeepsIt) {
  auto store = std::make_shared<CloudActionStore>();
  auto reg = register_cloud_action(store, uuid(1), kOwnerA, ActionKind::text);
  ASSERT_TRUE(reg);
  auto foreign = cancel_cloud_action_entry(*store, uuid(1), kOwnerB);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "ACCOUNT_CHANGED");
  // Checked before the owner's own cancel, since that one raises the signal and would hide a
  // change made by the refused call.
  EXPECT_FALSE(reg->cancel().has_changed());
  // Cancelling only raises the signal and leaves the entry in place, so a repeated cancel still
  // finds the action and answers true again.
  EXPECT_EQ(cancel_cloud_action_entry(*store, uuid(1), kOwnerA), Result<bool>(true));
  EXPECT_EQ(cancel_cloud_action_entry(*store, uuid(1), kOwnerA), Result<bool>(true));
  EXPECT_TRUE(reg->cancel().borrow());
  // An unknown id is a successful answer with the value false, which callers must keep apart from
  // a refusal.
  EXPECT_EQ(cancel_cloud_action_entry(*store, uuid(9), kOwnerA), Result<bool>(false));
}

// The two actions differ in owner and in group, so the call is shown to reach across both.
TEST(CloudActionRegistry, CancelAllRaisesEverySignalAndRemovesNone) {
  auto store = std::make_shared<CloudActionStore>();
  // With nothing registered there is nothing to signal, and that counts as success.
  EXPECT_TRUE(cancel_all_cloud_actions(*store));
  auto a = register_cloud_action(store, uuid(1), kOwnerA, ActionKind::text);
  auto b = register_cloud_action(store, uuid(2), kOwnerB, ActionKind::live_answer);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(cancel_all_cloud_actions(*store));
  EXPECT_TRUE(a->cancel().borrow());
  EXPECT_TRUE(b->cancel().borrow());
  // Both entries remain because `a` and `b` still hold their registrations; an entry goes when its
  // holder does, not when its signal is raised.
  EXPECT_EQ(registered_count(*store), Result<std::size_t>(2u));
}

// An exception thrown while the entries are locked may leave them half changed, so the store
// refuses its later operations instead of working on them.
TEST(CloudActionRegistry, AFailedHolderLeavesEveryOperationRefused) {
  auto store = std::make_shared<CloudActionStore>();
  auto reg = register_cloud_action(store, uuid(1), kOwnerA, ActionKind::text);
  ASSERT_TRUE(reg);
  // The exception still reaches the caller after the store is marked. The explicit return type
  // gives the lambda a value to return, as a body that only throws would deduce void.
  EXPECT_THROW((void)store->entries.with_locked([](auto&) -> bool { throw std::runtime_error("failed while held"); }),
               std::runtime_error);
  auto registered = register_cloud_action(store, uuid(2), kOwnerA, ActionKind::text);
  ASSERT_FALSE(registered);
  // Id 2 is free and the group has room, so without the failure this registration would have
  // succeeded.
  EXPECT_EQ(registered.error(), "ACTION_STATE_UNAVAILABLE");
  EXPECT_FALSE(cancel_cloud_action_entry(*store, uuid(1), kOwnerA));
  EXPECT_FALSE(cancel_all_cloud_actions(*store));
  { auto released = std::move(*reg); }
  // The holder has just been released, yet its entry is still counted: removal is also held back
  // after the failure. The plain locked access would be refused here, so the count needs the
  // variant that ignores the mark.
  EXPECT_EQ(store->entries.with_locked_ignoring_poison([](const auto& entries) { return entries.size(); }), 1u);
}

// Takes an optional so that a missing text can be told from a blank one; the cases below need
// both.
records::ActionRequest text_request(std::optional<std::string> text) {
  records::ActionRequest r;
  r.id = uuid(1);
  r.kind = ActionKind::text;
  r.text = std::move(text);
  return r;
}

// Leaves `text` unset, which a summary requires, so a case that wants a text has to add it
// afterwards.
records::ActionRequest session_request(ActionKind kind, std::optional<records::AudioInput> audio) {
  records::ActionRequest r;
  r.id = uuid(1);
  r.kind = kind;
  r.session_id = uuid(50);
  r.audio = std::move(audio);
  return r;
}

// Builds the input unchecked, so that the cases can also form ranges the check refuses, such as 3
// to 3. Without `question` the reference stays absent instead of being empty.
records::AudioInput audio(std::uint64_t after, std::uint64_t through, bool question, bool final) {
  records::AudioInput a;
  a.after_seq = after;
  a.through_seq = through;
  if (question) a.question = records::QuestionReference{uuid(60), 0};
  a.final = final;
  return a;
}

// Refused rows sit beside accepted ones that differ in little, so a failing row points to one
// rule. Whatever rule is broken, the code is the same INVALID_BODY.
TEST(CloudActionChecks, RequestsFollowTheRulesOfTheirKind) {
  struct Case {
    const char* name;
    records::ActionRequest request;
    bool valid;
  };
  auto summary_with_text = session_request(ActionKind::summary, std::nullopt);
  // The bare summary is valid, so the added text is the only thing that can get this one refused.
  summary_with_text.text = "x";
  // The sequence rows pin both ends of the range: `through_seq` must exceed `after_seq`, and
  // 9007199254740991 (2^53 - 1) passes while one more is refused. The same `final` flag passes for
  // question detection and fails for a summary. The blank text ends in a no-break space, so
  // blankness is not limited to ASCII.
  const Case cases[] = {
      {"text with words", text_request("hello"), true},
      {"text of spaces and line breaks", text_request(" \n\t \u00a0"), false},
      {"text missing", text_request(std::nullopt), false},
      {"summary bare", session_request(ActionKind::summary, std::nullopt), true},
      {"summary with text", summary_with_text, false},
      {"equal seqs", session_request(ActionKind::summary, audio(3, 3, false, false)), false},
      {"largest seq", session_request(ActionKind::summary, audio(0, 9'007'199'254'740'991ULL, false, false)), true},
      {"seq past 2^53", session_request(ActionKind::summary, audio(0, 9'007'199'254'740'992ULL, false, false)), false},
      {"answer without question", session_request(ActionKind::live_answer, audio(0, 2, false, false)), false},
      {"answer with question", session_request(ActionKind::live_answer, audio(0, 2, true, false)), true},
      {"detection final", session_request(ActionKind::question_detection, audio(0, 2, false, true)), true},
      {"summary final", session_request(ActionKind::summary, audio(0, 2, false, true)), false},
  };
  for (const auto& c : cases) {
    auto checked = validate_action_request(c.request);
    EXPECT_EQ(static_cast<bool>(checked), c.valid) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error(), "INVALID_BODY") << c.name;
    }
  }
}

// Leaves `source` unset; the cases that need one add it to the returned value.
ActionSnapshot snapshot(ActionStatus status, std::optional<std::string> result, std::optional<std::string> code) {
  ActionSnapshot s;
  s.id = uuid(1);
  s.status = status;
  s.result = std::move(result);
  s.error_code = std::move(code);
  return s;
}

TEST(CloudActionChecks, SnapshotsMustBeConsistentAndOfTheAskedAction) {
  auto with_source = snapshot(ActionStatus::completed, "answer", std::nullopt);
  with_source.source = records::ActionSource{records::AiProvider::openai, "m"};
  // A failed snapshot with this code passes without a source, so here the source alone causes the
  // refusal.
  auto failed_with_source = snapshot(ActionStatus::failed, std::nullopt, "PROVIDER_ERROR");
  failed_with_source.source = records::ActionSource{records::AiProvider::openai, "m"};
  // Copied after the source was set, so the access through `source` on the next line has a value
  // to change, and `with_source` keeps its model.
  auto blank_model = with_source;
  blank_model.source->model = "  ";
  auto other = snapshot(ActionStatus::completed, "answer", std::nullopt);
  // Consistent in itself, but the check below asks for action 1, so only the id can fail it.
  other.id = uuid(2);
  struct Case {
    const char* name;
    ActionSnapshot s;
    bool valid;
  };
  // A completed snapshot needs a result with words in it, or the code RESULT_EXPIRED in its place;
  // PROVIDER_ERROR does not excuse a missing result. For codes the boundary lies between 64 and 65
  // characters, and lower-case letters are refused.
  const Case cases[] = {
      {"completed with result", with_source, true},
      {"expired result", snapshot(ActionStatus::completed, std::nullopt, "RESULT_EXPIRED"), true},
      {"completed without result", snapshot(ActionStatus::completed, std::nullopt, "PROVIDER_ERROR"), false},
      {"completed blank result", snapshot(ActionStatus::completed, " \n", std::nullopt), false},
      {"completed result and code", snapshot(ActionStatus::completed, "a", "X"), false},
      {"running with result", snapshot(ActionStatus::running, "a", std::nullopt), false},
      {"failed with code", snapshot(ActionStatus::failed, std::nullopt, "PROVIDER_ERROR"), true},
      {"failed with source", failed_with_source, false},
      {"blank model", blank_model, false},
      {"code of 65", snapshot(ActionStatus::failed, std::nullopt, std::string(65, 'A')), false},
      {"code of 64", snapshot(ActionStatus::failed, std::nullopt, std::string(64, 'A')), true},
      {"lower-case code", snapshot(ActionStatus::failed, std::nullopt, "Provider"), false},
      {"another action", other, false},
  };
  for (const auto& c : cases) {
    auto checked = validate_action_snapshot(c.s, uuid(1));
    EXPECT_EQ(static_cast<bool>(checked), c.valid) << c.name;
    if (!checked) {
      // The code differs from the one for requests because the inconsistent data came from the
      // platform and not from the caller.
      EXPECT_EQ(checked.error(), "INVALID_PLATFORM_RESPONSE") << c.name;
    }
  }
}

}  // namespace
}  // namespace tolvek::cloud_actions
