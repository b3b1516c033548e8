/*
 * Follows a report from a filled-in ReportEvent through its JSON form and back, and through the
 * scrubber, which gives back a typed event or nothing. Breadcrumbs take a parallel path: scrubbing
 * one also adds it to a journal, and an attached crash-reporter link gets the journal first and
 * then each new entry. The journal, the identity and the link belong to the process and not to a
 * test, so the tests look at the newest entries, at names of their own, or fill the journal
 * completely. The client tests bind a client, capture, take the queue and unbind, in that order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;

// Type and level keep the defaults of Breadcrumb; a test that needs others sets them afterwards.
Breadcrumb crumb(std::string category, json::object data = {}, std::optional<std::string> message = {}) {
  Breadcrumb out;
  out.category = std::move(category);
  out.data = std::move(data);
  out.message = std::move(message);
  out.timestamp = report_now();
  return out;
}

// The values are picked so that scrubbing has something to change and something to leave: a bearer
// token in the message, a sensitive key holding a number, a query parameter inside a URL, and a
// plain id. The JSON pointers in TypedFieldsThatDoNotReadBackAreErrors refer to these members, so
// removing a tag, a context or the second breadcrumb breaks that test too.
ReportEvent sample_event() {
  ReportEvent event;
  event.event_id = new_event_id();
  event.timestamp = report_now();
  event.level = ReportLevel::error;
  event.message = "Could not refresh: Bearer abc.def";
  event.release = "tolvek@0.3.17";
  event.environment = "production";
  event.tags = {{"operation", "auth"}, {"app.os", "linux"}};
  event.fingerprint = {"{{ default }}", "auth"};
  event.contexts["operation"] = json::object{{"token", 5}, {"url", "/cb?code=1&x=2"}, {"id", 7}};
  event.contexts["app_state"] = json::object{{"theme", "system"}};
  event.user_id = "0b5f3d1e-0000-4000-8000-000000000001";
  event.breadcrumbs = {crumb("startup", {{"step", "builder"}}), crumb("voice.phase", {{"prompt", "hi"}}, "at /home/x/y")};
  return event;
}

TEST(ReportRecords, EventJsonRoundTrip) {
  const ReportEvent event = sample_event();
  const json::value value = report_event_to_json(event);
  EXPECT_EQ(value.at("platform"), "native");
  EXPECT_EQ(value.at("message").at("formatted").as_string(), event.message);
  EXPECT_EQ(value.at("breadcrumbs").at("values").as_array().size(), 2u);
  // An id is 32 lower-case hexadecimal digits, without the dashes of the usual UUID spelling.
  EXPECT_EQ(event.event_id.size(), 32u);
  EXPECT_EQ(event.event_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto back = report_event_from_json(value);
  ASSERT_TRUE(back) << back.error();
  // Compares through ReportEvent's own equality, so the timestamp has to survive the conversion to
  // a JSON number and back exactly.
  EXPECT_EQ(*back, event);
}

TEST(ReportRecords, AThreadStackAndItsModulesRoundTripAndTheirPathsAreScrubbed) {
  ReportEvent event = sample_event();
  // The first frame has a function name and start: 0x5500000010ab lies 0x10ab into its module and
  // 0xb into "main". The second has neither, so an absent name and a zero start must also survive
  // the round trip.
  event.thread = ReportThread{4242, "tolvek-worker",
                              {{0x5500000010ab, "/home/alice/bin/tolvek", 0x550000000000, "main", 0x5500000010a0},
                               {0x7f0000002000, "/lib/x86_64-linux-gnu/libc.so.6", 0x7f0000000000, std::nullopt, 0}}};
  // The second image has empty identifiers, which must come back as empty texts and not make the
  // event unreadable.
  event.debug_images = {{"/home/alice/bin/tolvek", 0x550000000000, 0x20000, "e60bc470a5a927c3",
                         "c7c40be6-a9a5-c327-0000-000000000000"},
                        {"/lib/x86_64-linux-gnu/libc.so.6", 0x7f0000000000, 0x1000, "", ""}};
  const json::value value = report_event_to_json(event);
  EXPECT_EQ(value.at("threads").at("values").at(0).at("stacktrace").at("frames").at(0).at("instruction_addr"),
            "0x5500000010ab");
  EXPECT_EQ(value.at("debug_meta").at("images").at(0).at("type"), "elf");
  auto back = report_event_from_json(value);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, event);

  auto scrubbed = scrub_report_event(event);
  ASSERT_TRUE(scrubbed);
  ASSERT_TRUE(scrubbed->thread);
  // Only paths are rewritten. Addresses and build identifiers must stay exact, because frames are
  // matched to images and symbols through them.
  EXPECT_EQ(scrubbed->thread->frames[0].module, "~/bin/tolvek");
  EXPECT_EQ(scrubbed->thread->frames[0].instruction_addr, 0x5500000010abu);
  EXPECT_EQ(scrubbed->debug_images[0].code_file, "~/bin/tolvek");
  EXPECT_EQ(scrubbed->debug_images[0].code_id, "e60bc470a5a927c3");

  // Damages one address in a copy of the valid JSON. Text that is not hexadecimal has to fail the
  // whole event instead of being read as some other address.
  json::value bad = value;
  bad.at("threads").at("values").at(0).at("stacktrace").at("frames").at(0).as_object()["image_addr"] = "0xzz";
  EXPECT_FALSE(report_event_from_json(bad));
}

// A stack is added when the level is error or above and the report brings no frames. The four
// reports cover both conditions: an error without frames gets one, a warning does not, an error
// whose "exception" context lists frames does not, and a fatal report whose exception has no
// frames does.
TEST(ReportClientStack, ErrorReportsWithoutFramesOfTheirOwnCarryTheCallersStack) {
  bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  capture_report_message({}, ReportLevel::error, "native");
  capture_report_message({}, ReportLevel::warning, "a warning");
  ReportScope page;
  page.contexts["exception"] = json::object{{"type", "TypeError"}, {"frames", json::array{json::object{{"function", "f"}}}}};
  capture_report_message(std::move(page), ReportLevel::error, "from the page");
  ReportScope page_without_frames;
  page_without_frames.contexts["exception"] = json::object{{"type", "TypeError"}};
  capture_report_message(std::move(page_without_frames), ReportLevel::fatal, "from the page, no frames");
  const std::vector<ReportEvent> queued = take_queued_reports();
  unbind_report_client();
  ASSERT_EQ(queued.size(), 4u);
  std::vector<bool> stacks;
  // Stack and module list must come together: a report counts as having a stack only when both are
  // there, since addresses mean little without the images they fall in.
  for (const ReportEvent& event : queued) stacks.push_back(event.thread.has_value() && !event.debug_images.empty());
  EXPECT_EQ(stacks, (std::vector<bool>{true, false, false, true}));
  // This test's own function is among the frames, in this program's module.
  ASSERT_TRUE(queued[0].thread);
  EXPECT_FALSE(queued[0].thread->frames.empty());
  // The match is on the file name of the test executable, so renaming that program means changing
  // the suffix here.
  bool own_module = false;
  for (const StackFrame& frame : queued[0].thread->frames)
    own_module = own_module || frame.module.ends_with("/diagnostics_tests");
  EXPECT_TRUE(own_module);
}

// Each case starts from a fresh valid event and replaces a single value, so a refusal can be put
// down to that value. Most replacements are the scrubber's own placeholder, which is what a typed
// field would hold if its name were treated as sensitive.
TEST(ReportRecords, TypedFieldsThatDoNotReadBackAreErrors) {
  struct Case {
    const char* pointer;
    json::value replacement;
  };
  const Case cases[] = {
      {"/level", "[Filtered]"},
      {"/timestamp", "[Filtered]"},
      {"/event_id", 5},
      {"/message", "[Filtered]"},
      {"/tags/operation", 1},
      {"/fingerprint", "[Filtered]"},
      {"/contexts/operation", "[Filtered]"},
      {"/breadcrumbs/values/0/timestamp", "[Filtered]"},
      {"/breadcrumbs/values/1/data", "[Filtered]"},
      {"/user", "[Filtered]"},
  };
  for (const auto& c : cases) {
    json::value value = report_event_to_json(sample_event());
    // at_pointer throws when the path does not exist, so a renamed member shows up as a test
    // failure and cannot pass unnoticed.
    value.at_pointer(c.pointer) = c.replacement;
    EXPECT_FALSE(report_event_from_json(value)) << c.pointer;
  }
  EXPECT_FALSE(report_event_from_json(json::value("x")));
  EXPECT_FALSE(breadcrumb_from_json(json::parse(R"({"type":"default","category":"c","level":"loud","timestamp":1})")));
}

TEST(ScrubReportEvent, ScrubsTheWholeEventAndKeepsItsTypedFields) {
  const ReportEvent event = sample_event();
  auto scrubbed = scrub_report_event(event);
  ASSERT_TRUE(scrubbed);
  EXPECT_EQ(scrubbed->event_id, event.event_id);
  EXPECT_EQ(scrubbed->timestamp, event.timestamp);
  EXPECT_EQ(scrubbed->level, event.level);
  EXPECT_EQ(scrubbed->tags, event.tags);
  EXPECT_EQ(scrubbed->message, "Could not refresh: [Filtered]");
  // "token" is replaced whole because of its name, even though it holds a number. In "url" only
  // the value of "code" goes, while "x=2" and the number under "id" stay.
  EXPECT_EQ(scrubbed->contexts.at("operation"),
            (json::object{{"token", "[Filtered]"}, {"url", "/cb?code=[Filtered]&x=2"}, {"id", 7}}));
  ASSERT_EQ(scrubbed->breadcrumbs.size(), 2u);
  EXPECT_EQ(scrubbed->breadcrumbs[1].data, (json::object{{"prompt", "[Filtered]"}}));
  // The home folder of user x, "/home/x", becomes "~", which leaves "~/y".
  EXPECT_EQ(scrubbed->breadcrumbs[1].message, "at ~/y");
  EXPECT_EQ(scrubbed->breadcrumbs[1].timestamp, event.breadcrumbs[1].timestamp);
}

TEST(ScrubReportEvent, EventThatCannotBeReadBackIsDropped) {
  ReportEvent event = sample_event();
  // A context under a sensitive name becomes a text, which no context may be.
  event.contexts["secret"] = json::object{{"a", 1}};
  // The placeholder that replaces the object is the same text that the "/contexts/operation" case
  // above refuses. The result is no event at all, not an event with that context left out.
  EXPECT_FALSE(scrub_report_event(event));
}

TEST(ScrubReportBreadcrumb, MessageAndDataAreScrubbedTheRestIsKept) {
  Breadcrumb input = crumb("auth", {{"content", json::object{{"a", 1}}},
                                    {"details", json::object{{"password", 1}, {"n", "see /Users/bob"}}},
                                    {"token", 5},
                                    {"id", 5}},
                           "GET /cb?code=42");
  input.type = "http";
  input.level = ReportLevel::warning;
  const Breadcrumb out = scrub_report_breadcrumb(input);
  EXPECT_EQ(out.type, "http");
  EXPECT_EQ(out.category, "auth");
  EXPECT_EQ(out.level, ReportLevel::warning);
  EXPECT_EQ(out.timestamp, input.timestamp);
  EXPECT_EQ(out.message, "GET /cb?code=[Filtered]");
  EXPECT_EQ(out.data, (json::object{{"content", "[Filtered]"},
                                    {"details", json::object{{"password", "[Filtered]"}, {"n", "see ~"}}},
                                    {"token", "[Filtered]"},
                                    {"id", 5}}));
  // Scrubbing a breadcrumb also records it: the journal's newest entry is the scrubbed form, so
  // the raw text never has to be stored.
  const auto journal = breadcrumb_journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back(), out);
}

TEST(BreadcrumbJournal, KeepsTheNewestThousandOldestFirst) {
  // The loop runs from 0 to 1000, which is 1001 entries for 1000 places. That pushes out "n0" and
  // whatever earlier tests left behind, so the result does not depend on test order.
  for (int i = 0; i <= 1000; ++i) scrub_report_breadcrumb(crumb("n" + std::to_string(i)));
  const auto journal = breadcrumb_journal();
  ASSERT_EQ(journal.size(), 1000u);
  EXPECT_EQ(journal.front().category, "n1");
  EXPECT_EQ(journal.back().category, "n1000");
}

// Records what the crash-reporter process would receive.
class RecordingLink : public CrashReporterLink {
 public:
  // Shared with the test because the link itself is handed over on installation. The mutex is
  // needed since breadcrumbs may be sent from several threads.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> categories;
    std::vector<std::string> users;
  };
  explicit RecordingLink(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void send_breadcrumb(const Breadcrumb& breadcrumb) override {
    std::lock_guard lock(log_->mutex);
    log_->categories.push_back(breadcrumb.category);
  }
  void send_user(const std::string& id) override {
    std::lock_guard lock(log_->mutex);
    log_->users.push_back(id);
  }

 private:
  std::shared_ptr<Log> log_;
};

TEST(CrashReporterHandle, ReplaysIdentityAndJournalThenForwardsEachBreadcrumbOnce) {
  scrub_report_breadcrumb(crumb("before-1"));
  scrub_report_breadcrumb(crumb("before-2", {}, {}));
  set_installation_identity("11111111-2222-4333-8444-555555555555");
  // The first identity wins, and later calls change nothing. The check below therefore needs this
  // test to be the first in its process to set one.
  set_installation_identity("ignored");
  EXPECT_EQ(installation_identity(), "11111111-2222-4333-8444-555555555555");

  auto log = std::make_shared<RecordingLink::Log>();
  install_crash_reporter_handle(std::make_unique<RecordingLink>(log));
  scrub_report_breadcrumb(crumb("after"));
  {
    // The block releases the mutex before the test locks it again further down; one thread locking
    // a std::mutex twice is undefined behaviour.
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->users, std::vector<std::string>{"11111111-2222-4333-8444-555555555555"});
    // The replay sends the whole journal, so only this test's entries are looked at.
    std::vector<std::string> ours;
    for (const auto& category : log->categories) {
      if (category.starts_with("before-") || category == "after") ours.push_back(category);
    }
    EXPECT_THAT(ours, testing::ElementsAre("before-1", "before-2", "after"));
  }

  // Taking the handle detaches the link. Breadcrumbs recorded afterwards still reach the journal,
  // but the log must still end with "after".
  EXPECT_NE(take_crash_reporter_handle(), nullptr);
  scrub_report_breadcrumb(crumb("detached"));
  EXPECT_EQ(breadcrumb_journal().back().category, "detached");
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->categories.back(), "after");
}

TEST(CrashReporterHandle, BreadcrumbsRacingTheAttachmentArriveExactlyOnce) {
  // Several threads record breadcrumbs while the link is installed in the middle of the stream; fewer
  // than the journal holds, so none may be lost either.
  constexpr int threads = 3;
  // Three threads with 300 breadcrumbs each make 900, below the journal's 1000, so none of them
  // can push another out before the replay.
  constexpr int per_thread = 300;
  std::atomic<int> recorded{0};
  auto log = std::make_shared<RecordingLink::Log>();
  std::vector<std::thread> recorders;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run; the
    // counter is shared by reference and is atomic.
    recorders.emplace_back([t, &recorded] {
      for (int i = 0; i < per_thread; ++i) {
        scrub_report_breadcrumb(crumb("race-" + std::to_string(t) + "-" + std::to_string(i)));
        ++recorded;
      }
    });
  }
  while (recorded.load() < threads * per_thread / 4) std::this_thread::yield();
  // Installed once at least 225 of the 900 are recorded. Those already in the journal must arrive
  // by replay and the later ones by forwarding, with no gap or overlap where the two meet.
  install_crash_reporter_handle(std::make_unique<RecordingLink>(log));
  for (auto& recorder : recorders) recorder.join();
  std::map<std::string, int> seen;
  std::lock_guard lock(log->mutex);
  for (const auto& category : log->categories) {
    if (category.starts_with("race-")) ++seen[category];
  }
  // 900 different names means nothing was lost; the count of names not seen exactly once then
  // rules out duplicates.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
  int repeated = 0;
  for (const auto& [category, times] : seen) repeated += times != 1;
  EXPECT_EQ(repeated, 0);
}

}  // namespace
}  // namespace tolvek::diagnostics
