/*
 * Drives the real program through capture tests against fake services and a real X display. A
 * world first writes the addresses of its fakes to scratch files named by environment variables,
 * then starts the program inside a driver session, which the page scripts, clicks and posted
 * commands then go through. Keys and drags for the display bypass the page and go to the X server.
 * The fakes belong to the world and outlast each session, so the program can be stopped and
 * started again against the same ones. Calls that reach the page need a start method to have
 * succeeded first; failures come back as Status or Result values.
 */
#include "e2e/capture_world.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <X11/Xlib.h>
#undef Status  // Xlib's macro would hide our Status type

#include "base/app_paths.hpp"
#include "os/credentials/credential_store.hpp"
#include "support/desktop_driver/pixels.hpp"
#include "support/desktop_driver/x11_windows.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that the text
// window inherits the test's environment, its display included.
extern char** environ;

namespace tolvek::test::e2e {
namespace bj = boost::json;
using namespace std::chrono_literals;

namespace {

// An unset and an empty variable both fall back to /tmp, so the result is never an empty prefix
// that would put the files in the root directory.
std::string scratch_dir() {
  const char* root = std::getenv("TOLVEK_TEST_ROOT");
  return root && *root ? root : "/tmp";
}

Status write_json(const std::string& path, const bj::object& value) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bj::serialize(value);
  // Closed before the check because the stream buffers: a full disk may show only when the last
  // bytes are flushed.
  out.close();
  if (!out) return fail("could not write " + path);
  return {};
}

// The first-time setup as its completion leaves it. The program's setup check needs a sound server
// for Listen, which the test desktop has none of, so the record is written as the program writes it.
Status record_setup_done() {
  // Needs the same environment as the program will get, since both must arrive at the same data
  // directory.
  auto dir = base::app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("could not create " + dir->string() + ": " + ec.message());
  std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, ec);
  return write_json((*dir / "onboarding.json").string(),
                    {{"step", 2}, {"completed", true}, {"deferred", false}, {"systemAudioRequested", true}});
}

// The text cut into `count` delta events of a cloud action's stream.
std::vector<std::string> delta_events(const std::string& text, std::size_t count = 4) {
  std::vector<std::string> events;
  // Rounds up, so there are at most `count` pieces and the last may be short: 10 bytes in 4 give
  // size 13 / 4 = 3 and pieces of 3, 3, 3 and 1, while 5 bytes give size 2 and only three pieces.
  // Empty text gives no events. `count` is a divisor and must not be zero.
  const std::size_t size = (text.size() + count - 1) / count;
  for (std::size_t at = 0; at < text.size(); at += size)
    events.push_back(FakePlatform::sse_event("delta", bj::serialize(bj::object{{"text", text.substr(at, size)}, {"reset", false}})));
  return events;
}

// Matches parts of the WebDriver error texts that a page in the middle of a re-render can cause.
// `click` tries again on these and gives up at once on every other error, so a text added here
// turns a quick failure into a wait of up to kWait.
bool click_not_taken_yet(const std::string& error) {
  return error.find("not interactable") != std::string::npos || error.find("stale element") != std::string::npos ||
         error.find("click intercepted") != std::string::npos || error.find("no such element") != std::string::npos;
}

}  // namespace

Result<std::unique_ptr<TextWindow>> TextWindow::show(const std::string& title, const std::vector<std::string>& lines) {
  // Owned from the start, so each early return below runs the destructor, which closes the pipe
  // and ends the process as far as they were set up.
  std::unique_ptr<TextWindow> window(new TextWindow);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
  const std::string program = build_dir() + "/tests/e2e/tolvek_e2e_text_window";
  std::vector<std::string> args{program, title};
  args.insert(args.end(), lines.begin(), lines.end());
  // These pointers lead into the strings of `args`, which must not grow or change between here and
  // the spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's copy on descriptor 0 loses the close-on-exec flag, while both original ends keep
  // it and close at exec. That matters for the write end: if the child held one too, its input
  // would never end when the destructor closes ours.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  const int rc = posix_spawn(&window->pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  window->input_ = pipe_fds[1];
  if (rc != 0) {
    // After a failed spawn the pid is unspecified, and the destructor must not wait for or kill
    // whatever it happens to name.
    window->pid_ = -1;
    return fail(fmt::format("could not start {}", program));
  }
  if (auto shown = wait_for_viewable_window(title, kWait); !shown) return fail(shown.error());
  return window;
}

TextWindow::~TextWindow() {
  if (input_ >= 0) ::close(input_);  // the window ends when its input does
  if (pid_ > 0) {
    // Gives the window 100 looks 50 ms apart, about five seconds, to end by itself. After that it
    // is killed, and the blocking wait collects it so that no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// The title is used twice, for the task and for the note, so a search for it in the page may match
// more than one element.
std::string capture_batch(const std::string& question, const std::string& answer, const std::string& title) {
  bj::object task{{"quiz", nullptr}, {"question", question}, {"answer", answer},
                  {"id", "t1"},      {"title", title},       {"kind", "general"}};
  bj::object batch{{"status", "ok"},
                   {"tasks", bj::array{task}},
                   {"noteTitle", title},
                   {"summary", "The screen asks one question."},
                   {"ignoredRegions", bj::array{}}};
  return bj::serialize(batch);
}

ProviderAnswer answer_in_pieces(const std::string& text, std::size_t count) {
  ProviderAnswer a;
  a.model = "qwen/qwen3.6-27b";
  // The same rounding up as in `delta_events`: at most `count` pieces, none for empty text, and
  // `count` must not be zero.
  const std::size_t size = (text.size() + count - 1) / count;
  for (std::size_t at = 0; at < text.size(); at += size) a.pieces.push_back(text.substr(at, size));
  return a;
}

Result<Box> box_of_text(DesktopSession& page, const std::string& words, const std::string& within) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    // Every ancestor of the wanted element contains the words too, so the shortest text picks the
    // innermost match; among equal lengths the first in document order wins. Edges are rounded
    // outwards so that no part of the element is cut off: left 10.4 and right 50.2 become 10 and
    // 51.
    auto rect = page.execute(R"JS(
      const words = arguments[0];
      const found = [...document.querySelectorAll(arguments[1])]
        .filter((e) => e.innerText && e.innerText.includes(words))
        .sort((a, b) => a.innerText.length - b.innerText.length)[0];
      if (!found) return null;
      const r = found.getBoundingClientRect();
      return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom)];
    )JS", bj::array{bj::value(words), bj::value(within)});
    // A script error ends the search at once; only a null answer, meaning no match yet, is tried
    // again.
    if (!rect) return fail(rect.error());
    if (rect->is_array()) {
      const auto& r = rect->as_array();
      // `to_number` accepts whichever number kind the JSON parser chose, where `as_double` would
      // refuse a whole number parsed as an integer.
      return Box{static_cast<int>(r[0].to_number<double>()), static_cast<int>(r[1].to_number<double>()),
                 static_cast<int>(r[2].to_number<double>()), static_cast<int>(r[3].to_number<double>())};
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail("no element shows " + words);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Result<Pixels> screenshot_with_ink(DesktopSession& page, Box box) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto shot = page.screenshot();
    if (!shot) return fail(shot.error());
    // The most common colour in the box counts as its background, and ink is the share of pixels
    // that differ from it by the given threshold. With the limit below, a box of 1000 pixels needs
    // more than 20 such pixels.
    const double ink = share_unlike(*shot, box, dominant_colour(*shot, box), 60);
    if (ink > 0.02) return shot;
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("the box {},{}-{},{} stayed blank (ink {})", box.left, box.top, box.right, box.bottom, ink));
  }
}

// Scripted in the constructor so that the answer is in place before either start method can launch
// the program.
CaptureWorld::CaptureWorld() {
  platform_.set_api_answer("GET", "ai/prompts/modes",
                           bj::object{{"interview", "Answer as the candidate would."},
                                      {"quizTest", "Answer the quiz."},
                                      {"call", "Help on the call."}});
}

// The program's session ends before the fakes it talks to are destroyed.
CaptureWorld::~CaptureWorld() { session_.reset(); }

Status CaptureWorld::point_at_fakes() {
  // A session still open is dropped first: a running program would not see the environment set
  // below, so the new settings count only for the next launch.
  session_.reset();
  const std::string hosts_file = scratch_dir() + "/provider-hosts.json";
  const std::string platform_file = scratch_dir() + "/platform.json";
  const std::string origin = provider_.base_url();
  // All four provider names lead to the one fake, so a request lands there whichever of them the
  // program picks.
  TRY(write_json(hosts_file, {{"groq", origin}, {"openai", origin}, {"openrouter", origin}, {"gemini", origin}}));
  TRY(write_json(platform_file, {{"supabaseUrl", platform_.supabase_url()},
                                 {"publishableKey", FakePlatform::kPublishableKey},
                                 {"caFile", platform_.ca_file()}}));
  ::setenv("TOLVEK_TEST_PROVIDER_HOSTS", hosts_file.c_str(), 1);
  ::setenv("TOLVEK_TEST_PLATFORM", platform_file.c_str(), 1);
  return {};
}

Status CaptureWorld::launch(const std::string& ready) {
  // This world brings its own platform and sign-in, so the driver's local backend stays off.
  DesktopOptions options;
  options.local_backend = false;
  options.signed_in = false;
  auto started = DesktopSession::start(options);
  if (!started) return fail(started.error());
  // Stored before the wait because `wait_for` and `note_text` work through `session_`. It also
  // stays set when the wait fails, so the caller can still look at the page.
  session_ = std::move(*started);
  TRY(wait_for(ready));
  // Notices come and go within seconds: keep every one, so that a failure can say what was shown.
  auto watched = session_->execute(R"JS(
    window.__e2eNotices = [];
    new MutationObserver(() => {
      for (const n of document.querySelectorAll('.workspace-mode-toast-message')) {
        const text = n.innerText.trim();
        if (text && window.__e2eNotices.at(-1) !== text) window.__e2eNotices.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  )JS");
  if (!watched) return fail(watched.error());
  return {};
}

// The order matters: credentials and the setup record must be stored before the launch, and the
// provider key after it, because `invoke` needs a running page. Any failing step ends the start,
// leaving what was already done in place.
Status CaptureWorld::start_program() {
  TRY(point_at_fakes());
  // Signed in as a finished sign-in leaves it: the refresh token and the local history's owner in
  // the Secret Service, under the platform host's name.
  auto tokens = platform_.open_session({kAccount, "someone@example.test"});
  const std::string space = "app.tolvek.desktop.auth.127.0.0.1";
  TRY(os::credential_store_save(space, "refresh-token", tokens.refresh_token));
  TRY(os::credential_store_save(space, "local-history-owner", kAccount));
  TRY(record_setup_done());
  TRY(launch(kWorkspaceShown));
  // The flag is set only after a successful save, so a restart skips the command and a failed save
  // is tried again by the next call.
  if (!key_saved_) {
    auto saved = invoke("byok_save_api_key", {{"provider", "groq"}, {"apiKey", kProviderKey}});
    if (!saved) return fail("saving the provider key: " + saved.error());
    key_saved_ = true;
  }
  return {};
}

// Stores no credentials and no setup record, and deletes none either, so it belongs in a world
// where `start_program` has not run.
Status CaptureWorld::start_signed_out() {
  TRY(point_at_fakes());
  return launch("return !!document.querySelector('#root .sign-in-screen input[type=email]');");
}

// With no session there is nothing to stop, and that counts as success.
Status CaptureWorld::stop_program() {
  if (!session_) return {};
  // The answer may be lost with the program: the driver then fails the script.
  (void)invoke("quit_app", {});
  // The session is kept until the program is gone, because the wait goes through it; on a timeout
  // it stays for the caller to inspect.
  if (!session_->wait_until_program_gone(kWait)) return fail("the program did not quit");
  session_.reset();
  return {};
}

Status CaptureWorld::terminate_program() {
  if (!session_) return {};
  const std::string program = (std::filesystem::path(build_dir()) / "tolvek").string();
  pid_t pid = -1;
  // The driver may have other children, so the program is recognised by its executable path, which
  // must equal the one in the build directory exactly.
  for (pid_t child : child_processes(session_->driver_pid()))
    if (process_executable(child) == program) pid = child;
  if (pid <= 0) return fail("the program's process was not found below the driver");
  if (::kill(pid, SIGTERM) != 0) return fail("SIGTERM could not be sent");
  // A zombie counts as ended: the program is the driver's child, so only the driver can collect
  // it, and the entry may remain until it does.
  if (!waits_until([pid] { return !process_state(pid) || process_state(pid)->state == 'Z'; }))
    return fail("the program did not end after SIGTERM");
  session_.reset();
  return {};
}

Result<bj::value> CaptureWorld::invoke(const std::string& name, bj::object args) {
  // The driver passes its completion callback as the last argument, after the name and the
  // arguments. A failed fetch also calls it, with status 0, so the failure is reported at once
  // instead of running into the script timeout.
  auto answer = session_->execute_async(R"JS(
    const [name, args, done] = arguments;
    fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
          body: JSON.stringify(args) })
      .then(async (r) => done({ status: r.status, body: await r.text() }), (e) => done({ status: 0, body: String(e) }));
  )JS", bj::array{bj::value(name), std::move(args)});
  if (!answer) return fail(answer.error());
  const auto& a = answer->as_object();
  if (a.at("status") != bj::value(200)) return fail(fmt::format("{} answered {}", name, bj::serialize(*answer)));
  boost::system::error_code ec;
  bj::value parsed = bj::parse(a.at("body").as_string(), ec);
  // A body that is not JSON is no error here: it comes back as a plain string value, so callers
  // must check the kind before treating the answer as an object.
  if (ec) return bj::value(a.at("body"));
  return parsed;
}

// On failure `note_text` is asked for the page's content, so that method must not itself call this
// one.
Status CaptureWorld::wait_for(const std::string& script, std::chrono::milliseconds timeout) {
  if (auto met = session_->wait_until(script, timeout); !met)
    return fail(fmt::format("{}\n  waited for: {}\n  the page shows: {}", met.error(), script, note_text()));
  return {};
}

Status CaptureWorld::click(const std::string& css) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  TRY(wait_for(fmt::format("return !!document.querySelector({});", bj::serialize(bj::value(css)))));
  for (;;) {
    // Looked up again on each try, because a re-render replaces the element and makes the old
    // reference stale.
    auto element = session_->find_element(css);
    Result<void> clicked = element ? session_->click(*element) : Result<void>(fail(element.error()));
    if (clicked) return {};
    if (!click_not_taken_yet(clicked.error()) || std::chrono::steady_clock::now() >= deadline)
      return fail(css + ": " + clicked.error());
    std::this_thread::sleep_for(50ms);
  }
}

// Goes through the driver to the page with focus; use `press_on_display` for shortcuts that are
// grabbed on the display.
Status CaptureWorld::press_key(const std::string& key) {
  bj::object keyboard{{"type", "key"},
                      {"id", "keyboard"},
                      {"actions", bj::array{bj::object{{"type", "keyDown"}, {"value", key}},
                                            bj::object{{"type", "keyUp"}, {"value", key}}}}};
  return session_->perform_actions(bj::array{keyboard});
}

Status CaptureWorld::press_on_display(const std::string& keys) {
  // `--clearmodifiers` lifts modifier keys that are held down at the moment, which would otherwise
  // become part of the combination.
  const ProcessResult sent = run_process({"xdotool", "key", "--clearmodifiers", keys});
  if (sent.exit_code != 0) return fail(fmt::format("xdotool key {}: {} {}", keys, sent.out, sent.err));
  return {};
}

Status CaptureWorld::wait_for_keyboard_grab(std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return fail("cannot open the X display");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool grabbed = false;
  while (!grabbed && std::chrono::steady_clock::now() < deadline) {
    // X has no request that asks who holds the keyboard, so the grab is attempted: AlreadyGrabbed
    // means another client has it. On success nobody did, and the grab is given back at once.
    // Other refusals are simply tried again.
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == AlreadyGrabbed) grabbed = true;
    if (status == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    // Sends the ungrab and waits until the server has handled it. Left in Xlib's buffer during the
    // sleep, it would keep the keyboard ours and the overlay's own grab would be refused.
    XSync(display, False);
    if (!grabbed) std::this_thread::sleep_for(20ms);
  }
  XCloseDisplay(display);
  if (!grabbed) return fail("nothing took the keyboard: the selection overlay did not come up");
  return {};
}

Status CaptureWorld::drag_on_display(int x0, int y0, int x1, int y1) {
  // The stop halfway gives the receiver a motion event with the button down before the release.
  // From 100,100 to 300,200 it lies at 200,150.
  const std::vector<std::string> steps[] = {
      {"xdotool", "mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"},
      {"xdotool", "mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)},
      {"xdotool", "mousemove", std::to_string(x1), std::to_string(y1), "mouseup", "1"}};
  for (const auto& step : steps) {
    const ProcessResult done = run_process(step);
    if (done.exit_code != 0) return fail("xdotool: " + done.err);
  }
  return {};
}

Status CaptureWorld::start_held(const std::string& name, bj::object args) {
  // The slot is cleared before the request goes out, so an earlier answer cannot pass for this
  // one. There is a single slot, so collect one answer before starting the next command. The
  // script returns without awaiting the fetch, which leaves the page free for other calls
  // meanwhile.
  auto started = session_->execute(R"JS(
    const [name, args] = arguments;
    window.__e2eHeld = null;
    fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
          headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
          body: JSON.stringify(args) })
      .then(async (r) => { window.__e2eHeld = { status: r.status, body: await r.text() }; },
            (e) => { window.__e2eHeld = { status: 0, body: String(e) }; });
    return true;
  )JS", bj::array{bj::value(name), std::move(args)});
  if (!started) return fail(started.error());
  return {};
}

Result<bj::value> CaptureWorld::held_answer(std::chrono::milliseconds timeout) {
  // Needs a `start_held` in this page first: before that the slot is undefined, which is not null,
  // and the wait would end at once.
  TRY(wait_for("return window.__e2eHeld !== null;", timeout));
  auto held = session_->execute("return window.__e2eHeld;");
  if (!held) return fail(held.error());
  // Unlike `invoke`, this hands back the whole object with `status` and the unparsed `body` text,
  // and a status other than 200 is not turned into a failure.
  return *held;
}

// Meant for failure messages, so it reports its own trouble as a placeholder text instead of an
// error. The notices gathered since the launch follow the column's text.
std::string CaptureWorld::note_text() {
  if (!session_) return "<no program>";
  auto text = session_->execute(
      "return (document.querySelector('main')?.innerText ?? '') + '\\n[notices] ' + JSON.stringify(window.__e2eNotices ?? []);");
  return text && text->is_string() ? std::string(text->as_string()) : "<unreadable>";
}

// Counts the Groq chat path only, which matches the provider whose key `start_program` saves.
std::size_t CaptureWorld::answer_requests() const { return provider_.count(provider_paths::groq_chat); }

std::vector<RecordedRequest> CaptureWorld::answer_request_log() const {
  return provider_.requests_to(provider_paths::groq_chat);
}

void CaptureWorld::answer_on_platform(const std::string& text, std::chrono::milliseconds gap) {
  platform_.set_action_status("completed");
  platform_.set_action_result(text);
  // The stream is built later, once for each action, so the text and gap are captured by value.
  // The events go out in a fixed order: the action's id, the text pieces, then the completed
  // snapshot.
  platform_.set_action_stream([text, gap](const std::string& id, const bj::object& snapshot) {
    std::vector<std::string> events{FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}}))};
    for (auto& delta : delta_events(text)) events.push_back(std::move(delta));
    events.push_back(FakePlatform::sse_event("completed", bj::serialize(snapshot)));
    return sse_answer(std::move(events), gap);
  });
}

void CaptureWorld::stall_on_platform(const std::string& text) {
  platform_.set_action_status("running");
  platform_.set_action_stream([text](const std::string& id, const bj::object&) {
    std::vector<std::string> events{FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}}))};
    for (auto& delta : delta_events(text)) events.push_back(std::move(delta));
    ScriptedAnswer answer = sse_answer(std::move(events));
    // No completed event is sent and the stream stays open after the last piece, so the action
    // looks unfinished until the client gives up or cancels it.
    answer.stall_after_body = true;
    return answer;
  });
}

// Only a POST to exactly this route starts an action; requests below it, such as the DELETE for
// one id, are left out.
std::vector<RecordedRequest> CaptureWorld::action_request_log() const {
  const std::string route = std::string(FakePlatform::kApiPrefix) + "ai/actions";
  std::vector<RecordedRequest> out;
  for (auto& request : platform_.requests())
    if (request.method == "POST" && request.path() == route) out.push_back(request);
  return out;
}

// Returns an empty string when the body is not a JSON object or holds no string `id`, so check for
// that before passing the result to `action_cancellations`.
std::string CaptureWorld::action_id(const RecordedRequest& start) {
  boost::system::error_code ec;
  bj::value body = bj::parse(start.body, ec);
  if (ec || !body.is_object()) return {};
  const bj::value* id = body.as_object().if_contains("id");
  return id && id->is_string() ? std::string(id->as_string()) : std::string();
}

std::size_t CaptureWorld::action_cancellations(const std::string& id) const {
  return platform_.count("DELETE", std::string(FakePlatform::kApiPrefix) + "ai/actions/" + id);
}

}  // namespace tolvek::test::e2e
