// Sessions and notes in the real program, driven through the real workspace page: what the user does
// in the session list and the note reaches sessions.json (with its journal) in the data directory,
// and a new start on the same directory shows the same workspace again.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <thread>

#include "base/app_paths.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/paths.hpp"

namespace {

using namespace tolvek::test;
using namespace std::chrono_literals;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr auto kWait = 60s;  // generous: a loaded 2-core machine starts web processes slowly
constexpr const char* kEnter = "\xEE\x80\x87";  // the WebDriver key code of Enter (U+E007)

fs::path data_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return fs::path(data ? data : "") / "app.tolvek.desktop";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stored sessions as a later start reads them: sessions.json with the records of its journal
// that extend it applied in order (each one carries the whole order and top-level fields, and the
// sessions that changed), and the saved selection over the stored active id.
struct Stored {
  std::vector<json::object> sessions;
  std::optional<std::string> active;

  std::vector<std::string> field(const char* key) const {
    std::vector<std::string> out;
    for (const auto& s : sessions) {
      const auto* v = s.if_contains(key);
      out.push_back(v && v->is_string() ? std::string(v->as_string()) : "<none>");
    }
    return out;
  }
  std::vector<std::string> ids() const { return field("id"); }
  std::vector<std::string> titles() const { return field("title"); }
  const json::object* session(const std::string& id) const {
    for (const auto& s : sessions)
      if (s.at("id") == json::value(id)) return &s;
    return nullptr;
  }
  std::string text_of(const std::string& id) const {
    const auto* s = session(id);
    return s ? std::string(s->at("text").as_string()) : "<no session " + id + ">";
  }
};

std::string describe(const std::optional<Stored>& stored) {
  if (!stored) return "<no sessions.json>";
  std::string out = fmt::format("active {}:", stored->active.value_or("<none>"));
  for (const auto& s : stored->sessions) out += " " + json::serialize(s);
  return out;
}

std::optional<Stored> read_stored() {
  auto file = read_file(data_dir() / "sessions.json");
  if (!file) return std::nullopt;
  boost::system::error_code ec;
  json::value base = json::parse(*file, ec);
  if (ec || !base.is_object()) return std::nullopt;  // mid-replacement never shows: the writer is atomic
  const json::value generation = base.as_object().contains("journalGeneration") ? base.at("journalGeneration") : json::value();
  json::object top = base.as_object();
  std::map<std::string, json::object> by_id;
  std::vector<std::string> order;
  for (const auto& s : top["sessions"].as_array()) {
    order.emplace_back(s.at("id").as_string());
    by_id[order.back()] = s.as_object();
  }
  std::istringstream journal(read_file(data_dir() / "sessions.journal").value_or(""));
  std::string line;
  while (std::getline(journal, line)) {
    if (journal.eof()) break;  // an unfinished last line is not a record yet
    json::value record = json::parse(line, ec);
    if (ec || !record.is_object()) break;
    const auto& r = record.as_object();
    const json::value g = r.contains("generation") ? r.at("generation") : json::value();
    if (g != generation) continue;
    for (const auto& u : r.at("upserts").as_array()) by_id[std::string(u.at("id").as_string())] = u.as_object();
    order.clear();
    for (const auto& id : r.at("order").as_array()) order.emplace_back(id.as_string());
    json::object next = r.at("metadata").as_object();
    top = std::move(next);
  }
  Stored stored;
  for (const auto& id : order) stored.sessions.push_back(by_id.at(id));
  if (const auto* a = top.if_contains("activeSessionId"); a && a->is_string()) stored.active = std::string(a->as_string());
  if (auto selection = read_file(data_dir() / "sessions-selection.json")) {
    json::value saved = json::parse(*selection, ec);
    if (!ec && saved.is_string() && stored.session(std::string(saved.as_string()))) stored.active = std::string(saved.as_string());
  }
  return stored;
}

// The stored state once `holds` is true of it, or the last one read when the time is up.
template <typename Holds>
std::optional<Stored> stored_once(Holds holds) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (true) {
    auto stored = read_stored();
    if ((stored && holds(*stored)) || std::chrono::steady_clock::now() >= deadline) return stored;
    std::this_thread::sleep_for(100ms);
  }
}

std::unique_ptr<DesktopSession> start_workspace(const DesktopOptions& options = {}) {
  auto session = DesktopSession::start(options);
  if (!session) {
    ADD_FAILURE() << session.error();
    return nullptr;
  }
  auto& s = **session;
  // Shown, and at the workspace's size: until the window is on the display nothing can be clicked.
  if (auto shown = s.wait_until("return !!document.querySelector('main.prompter-stage .workspace-sidebar-new-session') && "
                                "innerWidth >= 800 && innerHeight >= 520;",
                                kWait);
      !shown) {
    ADD_FAILURE() << shown.error();
    return nullptr;
  }
  return std::move(*session);
}

// A command of the core, called from the page as the front end calls it; answers the parsed value.
tolvek::Result<json::value> invoke(DesktopSession& s, const std::string& name, json::object args) {
  auto answer = s.execute_async(R"JS(
    const [name, args, done] = arguments;
    fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
          body: JSON.stringify(args) })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ status: 0, body: String(e) }));
  )JS", json::array{json::value(name), std::move(args)});
  if (!answer) return tolvek::fail(answer.error());
  const auto& a = answer->as_object();
  if (a.at("status") != json::value(200)) return tolvek::fail(fmt::format("{} answered {}", name, json::serialize(*answer)));
  return json::parse(a.at("body").as_string());
}

// The page keeps the draft context per account, under "tolvek.session-context.v1:<account>": the one
// signed-in account's entry.
constexpr const char* kCurrentContext =
    "(() => { const keys = Object.keys(localStorage).filter((k) => k.startsWith('tolvek.session-context.v1:') && "
    "k !== 'tolvek.session-context.v1:signed-out'); return keys.length === 1 ? localStorage.getItem(keys[0]) : null; })()";

std::string context_id(DesktopSession& s) {
  auto id = s.execute(fmt::format("return {};", kCurrentContext));
  return id && id->is_string() ? std::string(id->as_string()) : "";
}

// What the capture pipeline sends when the first answer in a project has no session to go into; the
// session is a plain note here, so that the user can write in it.
void file_new_session(DesktopSession& s, const std::string& id, const std::string& title) {
  const std::string context = context_id(s);
  ASSERT_FALSE(context.empty()) << "the page keeps no current project";
  json::object session{{"id", id},          {"title", title},       {"text", ""},
                       {"createdAt", "2026-12-16T01:00:00.000Z"}, {"updatedAt", "2026-12-16T01:00:00.000Z"},
                       {"contextId", context}, {"readOnly", false}};
  auto answer = invoke(s, "apply_sessions_mutations",
                       {{"mutations", json::array{json::object{{"type", "createSession"}, {"session", session}}}}});
  ASSERT_TRUE(answer) << answer.error();
}

json::value element(DesktopSession& s, const std::string& css) {
  if (auto shown = s.wait_until(fmt::format("return !!document.querySelector({});", json::serialize(json::value(css))), kWait);
      !shown)
    ADD_FAILURE() << shown.error();
  auto found = s.find_element(css);
  EXPECT_TRUE(found) << found.error();
  return found ? *found : json::value{};
}

// Types `text` into the note editor and waits until the page has all of it: the driver can answer
// before the page has handled the last keys, and a quit that does not come through the page's own
// input (the tray, a signal) would then race keys the program never saw. The change is still held
// back for saving when this returns.
void type_into_note(DesktopSession& s, const std::string& text) {
  ASSERT_TRUE(s.type_text(element(s, ".workspace-note-editor"), text));
  const auto typed = s.wait_until(fmt::format("return document.querySelector('.workspace-note-editor').value === {};",
                                              json::serialize(json::value(text))),
                                  kWait);
  ASSERT_TRUE(typed) << "the page never had all of the typing: " << typed.error();
}

std::string row(const std::string& id) { return fmt::format(".workspace-session-row[data-session-id=\"{}\"]", id); }

// Where the element is and what the page has on top of its middle: why a click could not land.
std::string whereabouts(DesktopSession& s, const std::string& css) {
  auto value = s.execute(R"JS(
    const e = document.querySelector(arguments[0]);
    if (!e) return "absent";
    const r = e.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return JSON.stringify({ box: [r.left, r.top, r.width, r.height], top: top ? top.outerHTML.slice(0, 200) : null,
                            window: [innerWidth, innerHeight],
                            sidebar: document.querySelector('.workspace-sidebar')?.className });
  )JS", json::array{json::value(css)});
  return value ? json::serialize(*value) : value.error();
}

// A click the page was not ready for: the element is being replaced by a new render, or is still
// being laid out or opened. The click is tried again on the element found afresh.
bool click_not_taken_yet(const std::string& error) {
  return error.find("not interactable") != std::string::npos || error.find("stale element") != std::string::npos ||
         error.find("click intercepted") != std::string::npos;
}

void click(DesktopSession& s, const std::string& css) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto clicked = s.click(element(s, css));
    if (clicked) return;
    ASSERT_TRUE(click_not_taken_yet(clicked.error()) && std::chrono::steady_clock::now() < deadline)
        << css << ": " << clicked.error() << " " << whereabouts(s, css);
    std::this_thread::sleep_for(50ms);
  }
}

// The element matching the selector whose text is `text`, clicked once it exists. When it is gone
// before the click lands (a menu closed by a render of the page that opened it), `reopen` brings it
// back, as a user opens the menu again.
void click_text(DesktopSession& s, const std::string& selector, const std::string& text,
                const std::function<void()>& reopen = {}) {
  const std::string find = fmt::format(
      "return [...document.querySelectorAll({})].find((e) => e.textContent.trim() === {}) || null;",
      json::serialize(json::value(selector)), json::serialize(json::value(text)));
  const std::string present = fmt::format("{{ const f = () => {{ {} }}; return !!f(); }}", find);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  std::string last = "never found";
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto shown = s.wait_until(present, reopen ? 5s : kWait); !shown) {
      last = shown.error();
      if (!reopen) break;
      reopen();
      continue;
    }
    auto entry = s.execute(find);
    ASSERT_TRUE(entry) << entry.error();
    if (!entry->is_object()) continue;  // gone between the two looks: look again
    auto clicked = s.click(*entry);
    if (clicked) return;
    last = clicked.error();
    ASSERT_TRUE(click_not_taken_yet(last)) << text << ": " << last;
    std::this_thread::sleep_for(50ms);
  }
  FAIL() << text << ": " << last;
}

// Opens the row's context menu and chooses the entry with that text.
void choose_for_row(DesktopSession& s, const std::string& id, const std::string& text) {
  const auto open = [&] {
    auto opened = s.right_click(element(s, row(id)));
    EXPECT_TRUE(opened) << opened.error();
  };
  open();
  click_text(s, "[role=menuitem]", text, open);
}

// The selections the core has confirmed to the page ("sessions-selected"), heard through the page's
// own bridge from the first call on.
constexpr const char* kSelectionsHeard = R"JS(
  if (!window.__selectionsHeard) {
    window.__selectionsHeard = [];
    window.__TOLVEK_BRIDGE__.bridge.listen("sessions-selected", (e) => window.__selectionsHeard.push(e.payload))
      .then(() => { window.__selectionsListening = true; });
  }
  return window.__selectionsHeard;
)JS";

// Starts listening (once) and answers how many selections were heard so far.
std::size_t selections_heard(DesktopSession& s) {
  auto heard = s.execute(kSelectionsHeard);
  EXPECT_TRUE(s.wait_until("return window.__selectionsListening === true;", kWait)) << "no subscription";
  return heard && heard->is_array() ? heard->as_array().size() : 0;
}

// The session shown once its row is the active one (the note editor then belongs to it).
void select_session(DesktopSession& s, const std::string& id) {
  click(s, row(id) + " .workspace-session-select");
  ASSERT_TRUE(s.wait_until(fmt::format("return document.querySelector('.workspace-session-row.is-active')?.dataset.sessionId === {} && "
                                       "!!document.querySelector('.workspace-note-editor');",
                                       json::serialize(json::value(id))),
                           kWait));
}

json::value page_value(DesktopSession& s, const std::string& script) {
  auto value = s.execute(script);
  EXPECT_TRUE(value) << value.error();
  return value ? *value : json::value{};
}

// The titles of the rows, top first, once they read `expected` (or as they read when time is up).
json::value rows_once(DesktopSession& s, const json::value& expected) {
  const std::string read = "return [...document.querySelectorAll('.workspace-session-row')].map((r) => r.dataset.sessionId + ':' + r.textContent.trim());";
  (void)s.wait_until(fmt::format("{{ const f = () => {{ {} }}; return JSON.stringify(f()) === {}; }}", read,
                                 json::serialize(json::value(json::serialize(expected)))),
                     kWait);
  return page_value(s, read);
}

void quit_through_account_menu(std::unique_ptr<DesktopSession>& s) {
  // The menu is opened and its entry clicked until the program is gone: the menu may still be
  // opening, a click may miss it, and the driver may report a click as failed when the program
  // leaves while answering it.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    auto entry = s->execute("return [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === 'Quit') || null;");
    if (entry && entry->is_object()) {
      (void)s->click(*entry);
    } else if (auto trigger = s->find_element(".workspace-account-trigger")) {
      (void)s->click(*trigger);
    }
    gone = static_cast<bool>(s->wait_until_program_gone(500ms));
  }
  EXPECT_TRUE(gone) << "the program did not quit from its account menu";
  s.reset();
}

class RealSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ignored;  // absent on the first test
    fs::remove_all(data_dir(), ignored);
  }
};

TEST_F(RealSessions, ListAndNoteChangesAreStoredAndShownAgainAfterARestart) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  // A fresh directory: the first load stores the page's empty state.
  auto stored = stored_once([](const Stored& st) { return st.sessions.empty(); });
  ASSERT_TRUE(stored) << "no sessions.json after the first start";
  EXPECT_TRUE(stored->sessions.empty()) << describe(stored);
  EXPECT_EQ(page_value(*s, "return document.querySelector('.workspace-toolbar-title').textContent;"),
            json::value("Start a new session"));

  // Three sessions, each filed in the project that "New session" made current before it; the page
  // learns of each from the core's event and lists the newest first.
  file_new_session(*s, "alpha", "Alpha");
  EXPECT_EQ(rows_once(*s, {"alpha:Alpha"}), (json::value{"alpha:Alpha"}));
  std::vector<std::string> contexts{context_id(*s)};
  for (const auto& [id, title] : {std::pair{"beta", "Beta"}, std::pair{"gamma", "Gamma"}}) {
    // The previous session is shown and its selection stored before the next one is made: the page
    // sends a selection a moment after the click, and one arriving after the next session was filed
    // would select the old one again.
    const std::string previous = contexts.size() == 1 ? "alpha" : "beta";
    const std::size_t heard_before = selections_heard(*s);
    select_session(*s, previous);
    ASSERT_TRUE(s->wait_until("return !document.querySelector('.workspace-launcher');", kWait));
    ASSERT_TRUE(s->wait_until(fmt::format("{{ const f = () => {{ {} }}; const h = f(); return h.length > {} && h[h.length - 1] === {}; }}",
                                          kSelectionsHeard, heard_before, json::serialize(json::value(previous))),
                              kWait))
        << "the core never confirmed the selection";
    click(*s, ".workspace-sidebar-new-session");
    ASSERT_TRUE(s->wait_until(fmt::format("return !!document.querySelector('.workspace-launcher') && "
                                          "{} !== {};",
                                          kCurrentContext, json::serialize(json::value(contexts.back()))),
                              kWait));
    contexts.push_back(context_id(*s));
    file_new_session(*s, id, title);
  }
  EXPECT_EQ(rows_once(*s, {"gamma:Gamma", "beta:Beta", "alpha:Alpha"}), (json::value{"gamma:Gamma", "beta:Beta", "alpha:Alpha"}));
  // (The saved selection is written just after the sessions: both are waited for.)
  stored = stored_once([](const Stored& st) { return st.ids().size() == 3 && st.active == "gamma"; });
  EXPECT_EQ(stored->ids(), (std::vector<std::string>{"gamma", "beta", "alpha"})) << describe(stored);
  EXPECT_EQ(stored->field("contextId"), (std::vector<std::string>{contexts[2], contexts[1], contexts[0]})) << describe(stored);
  EXPECT_EQ(stored->active, "gamma") << describe(stored);

  // A note typed into Alpha.
  select_session(*s, "alpha");
  // (The driver types capitals as small letters: the text is typed as a user writes it in small ones.)
  const std::string note = "buy milk\ncall the bank at nine";
  auto typed = s->type_text(element(*s, ".workspace-note-editor"), "buy milk" + std::string(kEnter) + "call the bank at nine");
  ASSERT_TRUE(typed) << typed.error();
  stored = stored_once([&](const Stored& st) { return st.text_of("alpha") == note && st.active == "alpha"; });
  EXPECT_EQ(stored->text_of("alpha"), note) << describe(stored);
  EXPECT_EQ(stored->active, "alpha") << describe(stored);
  EXPECT_EQ(stored->ids(), (std::vector<std::string>{"gamma", "beta", "alpha"})) << describe(stored);

  // Renamed from its context menu; the name is stored without the spaces around it.
  choose_for_row(*s, "alpha", "Rename…");
  auto field = element(*s, ".workspace-session-name-dialog input");
  ASSERT_TRUE(s->command("POST", fmt::format("/element/{}/clear", std::string(field.at("element-6066-11e4-a52e-4f735466cecf").as_string()))));
  ASSERT_TRUE(s->type_text(field, "  shopping list  " + std::string(kEnter)));
  stored = stored_once([](const Stored& st) { return st.titles() == std::vector<std::string>{"Gamma", "Beta", "shopping list"}; });
  EXPECT_EQ(stored->titles(), (std::vector<std::string>{"Gamma", "Beta", "shopping list"})) << describe(stored);
  EXPECT_EQ(stored->text_of("alpha"), note) << "the rename lost the note: " << describe(stored);
  EXPECT_EQ(page_value(*s, "return document.querySelector('.workspace-toolbar-title').textContent;"), json::value("shopping list"));

  // (The list is ordered by the toolkit's drag and drop, which this display cannot drive: WebKitGTK
  // ends a drag begun under automation at once, before the pointer reaches the drop place, even with
  // the X server's own pointer input. The order the core stores is still checked after the deletion
  // and the restart below.)

  // Gamma deleted through its context menu and the confirmation dialog.
  choose_for_row(*s, "gamma", "Delete");
  ASSERT_TRUE(s->wait_until("return document.querySelector('[role=alertdialog]')?.textContent.includes('“Gamma” will be permanently removed');", kWait));
  click_text(*s, "[role=alertdialog] button", "Delete");
  stored = stored_once([](const Stored& st) { return st.ids() == std::vector<std::string>{"beta", "alpha"} && st.active == "alpha"; });
  EXPECT_EQ(stored->ids(), (std::vector<std::string>{"beta", "alpha"})) << describe(stored);
  EXPECT_EQ(stored->active, "alpha") << "the shown session lost its selection: " << describe(stored);
  EXPECT_EQ(rows_once(*s, {"beta:Beta", "alpha:shopping list"}), (json::value{"beta:Beta", "alpha:shopping list"}));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('[role=alertdialog]');", kWait));

  // Beta selected last.
  click(*s, row("beta") + " .workspace-session-select");
  stored = stored_once([](const Stored& st) { return st.active == "beta"; });
  EXPECT_EQ(stored->active, "beta") << describe(stored);
  const Stored before_quit = *stored;
  quit_through_account_menu(s);

  // A new start on the same directory shows the same workspace.
  s = start_workspace();
  ASSERT_TRUE(s);
  EXPECT_EQ(rows_once(*s, {"beta:Beta", "alpha:shopping list"}), (json::value{"beta:Beta", "alpha:shopping list"}));
  ASSERT_TRUE(s->wait_until("return document.querySelector('.workspace-session-row.is-active')?.dataset.sessionId === 'beta';", kWait))
      << "the selected session is not shown again";
  EXPECT_EQ(page_value(*s, "return document.querySelector('.workspace-toolbar-title').textContent;"), json::value("Beta"));
  click(*s, row("alpha") + " .workspace-session-select");
  ASSERT_TRUE(s->wait_until("return document.querySelector('.workspace-toolbar-title').textContent === 'shopping list';", kWait));
  EXPECT_EQ(page_value(*s, "return document.querySelector('.workspace-note-editor').value;"), json::value(note));
  // Reading it again changed nothing that was stored.
  stored = stored_once([](const Stored& st) { return st.active == "alpha"; });
  EXPECT_EQ(stored->ids(), before_quit.ids()) << describe(stored);
  EXPECT_EQ(stored->text_of("alpha"), note) << describe(stored);
}

TEST_F(RealSessions, ANoteTypedJustBeforeQuittingIsStored) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  ASSERT_TRUE(stored_once([](const Stored&) { return true; })) << "no sessions.json after the first start";
  file_new_session(*s, "alpha", "Alpha");
  select_session(*s, "alpha");
  const std::string note = "the last words before quitting";
  auto editor = element(*s, ".workspace-note-editor");
  ASSERT_TRUE(s->type_text(editor, note));
  // Quit at once from the account menu, while the page may still be holding the change back to
  // send it with the next ones.
  quit_through_account_menu(s);
  auto stored = stored_once([&](const Stored& st) { return st.text_of("alpha") == note; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text_of("alpha"), note) << describe(stored);
}

TEST_F(RealSessions, ANoteTypedJustBeforeTheProgramIsToldToQuitIsStored) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  ASSERT_TRUE(stored_once([](const Stored&) { return true; })) << "no sessions.json after the first start";
  file_new_session(*s, "alpha", "Alpha");
  select_session(*s, "alpha");
  const std::string note = "typed while the tray quits";
  ASSERT_NO_FATAL_FAILURE(type_into_note(*s, note));
  // The core is told to quit (as by the tray menu) while the page still holds the change back.
  // Its answer may be lost with the program: the driver then fails the script.
  (void)invoke(*s, "quit_app", {});
  // It ends on its own, as after a quit from the tray, before the driver's session goes.
  auto gone = s->wait_until_program_gone(kWait);
  EXPECT_TRUE(gone) << gone.error();
  s.reset();
  auto stored = stored_once([&](const Stored& st) { return st.text_of("alpha") == note; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text_of("alpha"), note) << describe(stored);
}

// The program as the driver starts it, through a wrapper that tells the test the program's process id
// and, once it has ended, how: its exit code, or 128 and the signal that ended it.
struct WatchedProgram {
  fs::path wrapper, pid_file, status_file;

  static WatchedProgram make(const std::string& name) {
    const fs::path root = std::getenv("TOLVEK_TEST_ROOT") ? std::getenv("TOLVEK_TEST_ROOT") : "/tmp";
    WatchedProgram watched{root / (name + "-wrapper"), root / (name + ".pid"), root / (name + ".status")};
    std::ofstream(watched.wrapper) << "#!/bin/sh\n\"" << build_dir() << "/tolvek\" \"$@\" &\necho $! > \"" << watched.pid_file.string()
                           << "\"\nwait $!\necho $? > \"" << watched.status_file.string() << ".part\"\nmv \""
                           << watched.status_file.string() << ".part\" \"" << watched.status_file.string() << "\"\n";
    fs::permissions(watched.wrapper, fs::perms::owner_all);
    return watched;
  }

  pid_t pid() const {
    const std::string text = read_file(pid_file).value_or("");
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }
  // The status line once the program has ended, or none when it is still running at the time limit.
  std::optional<std::string> ended() const {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = read_file(status_file)) return status;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
};

// At logout the session manager ends the program with SIGTERM: it leaves as Quit does, so the note
// the page still held back is stored, the instance socket is gone and the exit code is a quit's.
TEST_F(RealSessions, ANoteTypedJustBeforeTheSessionManagerEndsTheProgramIsStored) {
  const auto watched = WatchedProgram::make("terminated");
  DesktopOptions options;
  options.program = watched.wrapper.string();
  auto s = start_workspace(options);
  ASSERT_TRUE(s);
  ASSERT_TRUE(stored_once([](const Stored&) { return true; })) << "no sessions.json after the first start";
  file_new_session(*s, "alpha", "Alpha");
  select_session(*s, "alpha");
  const auto runtime = tolvek::base::app_runtime_dir();
  ASSERT_TRUE(runtime) << runtime.error();
  const fs::path socket = *runtime / "instance.sock";
  ASSERT_TRUE(fs::exists(socket)) << socket;
  const pid_t pid = watched.pid();
  ASSERT_GT(pid, 0);

  const std::string note = "typed as the session ends";
  ASSERT_NO_FATAL_FAILURE(type_into_note(*s, note));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto status = watched.ended();
  ASSERT_TRUE(status) << "the program did not end after SIGTERM";
  EXPECT_EQ(*status, "0\n") << "(143 is a death by SIGTERM)";
  EXPECT_FALSE(fs::exists(socket)) << "the instance socket was left behind";
  auto stored = stored_once([&](const Stored& st) { return st.text_of("alpha") == note; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text_of("alpha"), note) << describe(stored);
  s.reset();
}

// Half an emoji in a note (as a cut or a bad paste leaves it) is stored as U+FFFD, and what is typed
// after it is stored too: the save queue does not stall on it.
TEST_F(RealSessions, ANoteWithHalfAnEmojiIsStoredAndTypingGoesOn) {
  auto s = start_workspace();
  ASSERT_TRUE(s);
  ASSERT_TRUE(stored_once([](const Stored&) { return true; })) << "no sessions.json after the first start";
  file_new_session(*s, "alpha", "Alpha");
  click(*s, row("alpha") + " .workspace-session-select");
  auto editor = element(*s, ".workspace-note-editor");
  auto set = s->execute(R"JS(
    const editor = document.querySelector(".workspace-note-editor");
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(editor, "half \uD83D");
    editor.dispatchEvent(new Event("input", { bubbles: true }));
    return editor.value.length;
  )JS");
  ASSERT_TRUE(set) << set.error();
  ASSERT_TRUE(s->type_text(editor, " then more"));
  const std::string expected = "half \xEF\xBF\xBD then more";
  auto stored = stored_once([&](const Stored& st) { return st.text_of("alpha") == expected; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text_of("alpha"), expected) << describe(stored);
}

}  // namespace
