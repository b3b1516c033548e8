// From the click to the request at the provider, for the first capture of the process and for the
// later ones apart (the first one after the start-up warm-up, or cold with TOLVEK_BENCH_COLD=1); and
// from a capture to the first streamed answer text, split into its shares: the desktop grab, text
// recognition, building the request, and the provider's first piece (the fake provider on 127.0.0.1).
// The `tesseract` command reads the same PNG in the same run, for comparison with our recognition:
// as it comes, and with one OpenMP thread like ours; ImageMagick's `import -window root` followed by
// the command is the reference for a whole capture. A window of ours (the toolkit's, on a main loop
// of its own thread) is shown over part of the screen, so that the capture keeps it out as the
// program does; and the snapshot stage is measured alone with ours over the window of another program
// that draws itself again only after a delay.
// Needs an X display with a window manager: run it under tests/support/with-desktop (the benchmark
// shows a text window of another program with ImageMagick's `display`, and one of its own).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "autopilot/capture_schema.hpp"
#include "autopilot/capture_stream/capture_request.hpp"
#include "autopilot/prompts/capture_prompts.hpp"
#include "autopilot/request_bodies.hpp"
#include "autopilot/screen_capture/capture_thread.hpp"
#include "autopilot/screen_capture/desktop_snapshot.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "bench_windows.hpp"
#include "http/program_clients.hpp"
#include "os/capture/crop.hpp"
#include "os/capture/kept_window_contents.hpp"
#include "os/capture/x11_display.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"
#include "records/ocr_block_json.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"

extern char** environ;

namespace {

using namespace tolvek;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const bench::Area kProgramArea{100, 100, 1200, 500};
const bench::Area kOurArea{300, 250, 600, 250};

// Ours over the question's lines of the `display` window.
const bench::Area kOverQuestion{200, 60, 700, 150};


// `extra_env` ("NAME=value") is added to this process's environment for the child.
pid_t spawn(std::vector<std::string> args, bool quiet, std::vector<std::string> extra_env = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : extra_env) envp.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

bool run(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
  const pid_t pid = spawn(std::move(args), true, std::move(extra_env));
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The question on the screen, shown by ImageMagick's `display` at the top left; 0 when it cannot be.
pid_t show_question(const std::filesystem::path& dir) {
  const std::string question = (dir / "question.png").string();
  if (!run({"convert", "-size", "1400x500", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "40", "-fill", "black",
            "-annotate", "+40+80",
            "Question 3 of 10\\nWhat is the time complexity of binary search\\non a sorted array of n elements?",
            question})) {
    return 0;
  }
  return spawn({"display", "-geometry", "+0+0", "-title", "tolvek-bench-question", question}, true);
}

const std::string kBatch =
    R"({"status":"ok","tasks":[{"quiz":null,"question":"What is two plus two?","answer":"Four.","id":"t1",)"
    R"("title":"Sum","kind":"math"}],"noteTitle":"Sum","summary":"A sum.","ignoredRegions":[]})";

// One capture as the user's click starts it, up to the request's arrival at the provider: the capture
// with its recognition, the request built and sent.
// The provider both benchmarks send to: the fake on 127.0.0.1 streaming a capture batch, with the
// runtime and client of the analysis.
struct StandInProvider {
  test::FakeProvider fake;
  runtime::Runtime rt{{.workers = 2, .blocking_threads = 1}};
  http::Client client{rt.worker_executor(), http::analysis_client_options()};
  const autopilot::ProviderRequestTarget target{.provider = records::AiProvider::groq, .model = "qwen/qwen3.6-27b",
                                                .api_key = "gsk-bench", .structured_output = true};

  StandInProvider() {
    test::ProviderAnswer answer;
    answer.model = "qwen/qwen3.6-27b";
    answer.pieces = {kBatch.substr(0, 30), kBatch.substr(30)};
    fake.stream(test::provider_paths::groq_chat, test::WireStyle::chat_completions, answer);
  }
};

// The processor time the whole process has used: on a shared machine a run's wall time is mostly
// how long its threads waited for a core, its processor time what it did.
double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct ClickTimes {
  double to_request_ms = 0;
  double capture_ms = 0;
  double capture_cpu_ms = 0;
  double ocr_ms = 0;  // the recognition's share of the capture
};
std::optional<ClickTimes> click_to_request(runtime::Runtime& rt, http::Client& client, test::FakeProvider& fake,
                                           const autopilot::ProviderRequestTarget& target, std::string& error) {
  const std::size_t seen = fake.requests().size();
  const auto click = Clock::now();
  const double cpu_at_click = process_cpu_ms();
  auto out = autopilot::screen_capture::capture_screen_text(records::CaptureMode::screen_instant, false, false);
  const auto captured = Clock::now();
  const double capture_cpu_ms = process_cpu_ms() - cpu_at_click;
  if (!out) {
    error = out.error();
    return std::nullopt;
  }
  const std::string user = autopilot::build_capture_instructions(records::ocr_blocks_to_json_text(out->blocks), true,
                                                                 {}, false, "en");
  const std::string system = autopilot::build_capture_output_rules("You help in an interview.", "en", true,
                                                                   autopilot::build_capture_response_schema());
  boost::json::object body = autopilot::build_chat_completions_body(
      target, autopilot::BodyInputs{.system_prompt = system, .user_text = user, .max_output_tokens = 2000,
                                    .reasoning_effort = "none"});
  autopilot::ProviderRequest request{.client = client, .target = target, .body = std::move(body),
                                     .style = autopilot::ApiStyle::chat_completions,
                                     .endpoint = fake.url(test::provider_paths::groq_chat),
                                     .operation_id = "bench", .stage = "capture_primary",
                                     .progress = [](std::string_view, bool) {},
                                     .timeout = std::chrono::seconds(30), .recorder = [](boost::json::object) {}};
  auto streamed = runtime::block_on(rt, autopilot::stream_capture_response(std::move(request)));
  const auto requests = fake.requests();
  if (!streamed || !*streamed || requests.size() <= seen) {
    error = "the fake provider's stream failed";
    return std::nullopt;
  }
  return ClickTimes{ms(requests[seen].arrived - click), ms(captured - click), capture_cpu_ms,
                    static_cast<double>(out->ocr_ms)};
}

// First in the program, so that its first capture is the process's first: nothing of the capture
// path has run before it but what the start-up warm-up readies.
void BM_ClickToProviderRequest(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display (run under tests/support/with-desktop)");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvek-capture-bench";
  std::filesystem::create_directories(dir);
  const pid_t viewer = show_question(dir);
  // The question is on the screen once its window is; not read through our capture, which would
  // warm what is measured.
  if (viewer <= 0 || !run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "tolvek-bench-question"})) {
    state.SkipWithError("ImageMagick could not show the question");
    return;
  }
  ::usleep(300'000);  // its first paint

  StandInProvider provider;
  auto& [fake, rt, client, target] = provider;
  const bool cold = std::getenv("TOLVEK_BENCH_COLD") != nullptr;
  double warm_up = 0, warm_up_cpu = 0;
  if (!cold) {
    // What the program does once its workspace is shown, before the user's first click.
    const auto w0 = Clock::now();
    const double cpu0 = process_cpu_ms();
    if (auto warmed = autopilot::screen_capture::warm_screen_capture(); !warmed) {
      state.SkipWithError(warmed.error().c_str());
      return;
    }
    warm_up = ms(Clock::now() - w0);
    warm_up_cpu = process_cpu_ms() - cpu0;
  }

  constexpr int kLater = 5;
  ClickTimes first, later;
  std::string error;
  for (auto _ : state) {
    auto once = click_to_request(rt, client, fake, target, error);
    if (!once) break;
    first = *once;
    for (int i = 0; i < kLater; ++i) {
      auto next = click_to_request(rt, client, fake, target, error);
      if (!next) break;
      later.to_request_ms += next->to_request_ms / kLater;
      later.capture_ms += next->capture_ms / kLater;
      later.capture_cpu_ms += next->capture_cpu_ms / kLater;
      later.ocr_ms += next->ocr_ms / kLater;
    }
  }
  if (viewer > 0) {
    ::kill(viewer, SIGTERM);
    ::waitpid(viewer, nullptr, 0);
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["cold"] = cold ? 1 : 0;
  state.counters["warm_up_ms"] = warm_up;
  state.counters["warm_up_cpu_ms"] = warm_up_cpu;
  state.counters["first_click_to_request_ms"] = first.to_request_ms;
  state.counters["first_capture_ms"] = first.capture_ms;
  state.counters["later_click_to_request_ms"] = later.to_request_ms;
  state.counters["later_capture_ms"] = later.capture_ms;
  state.counters["first_capture_cpu_ms"] = first.capture_cpu_ms;
  state.counters["later_capture_cpu_ms"] = later.capture_cpu_ms;
  state.counters["first_ocr_ms"] = first.ocr_ms;
  state.counters["later_ocr_ms"] = later.ocr_ms;
  state.counters["first_to_later_cpu_ratio"] = later.capture_cpu_ms > 0 ? first.capture_cpu_ms / later.capture_cpu_ms : 0;
  state.counters["first_to_later_ratio"] = later.to_request_ms > 0 ? first.to_request_ms / later.to_request_ms : 0;
}
BENCHMARK(BM_ClickToProviderRequest)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CaptureToFirstProgress(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display (run under tests/support/with-desktop)");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tolvek-capture-bench";
  std::filesystem::create_directories(dir);
  const pid_t viewer = show_question(dir);
  if (viewer <= 0) {
    state.SkipWithError("ImageMagick could not render the screen");
    return;
  }

  StandInProvider provider;
  auto& [fake, rt, client, target] = provider;

  // The viewer maps its window in its own time: wait until its text is read.
  for (int i = 0; i < 100; ++i) {
    auto out = autopilot::screen_capture::capture_screen_text(records::CaptureMode::screen_instant, false, false);
    if (out && !out->blocks.empty()) break;
    ::usleep(100'000);
  }
  // A window of ours over the question's lines, as the program's workspace can be; the program has
  // warmed its capture path by the time the user clicks.
  bench::OurWindow ours(kOverQuestion);
  if (!ours.shown()) {
    state.SkipWithError("our window did not appear");
    return;
  }
  if (auto warmed = autopilot::screen_capture::warm_screen_capture(); !warmed) {
    state.SkipWithError(warmed.error().c_str());
    return;
  }
  ::usleep(500'000);  // the viewer draws what ours covers into the contents the server now keeps

  double grab = 0, ocr = 0, build = 0, first = 0, command = 0, single_thread_command = 0, engine_load = 0;
  double import_grab = 0, question_read = 0;
  std::vector<double> totals, references;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto out = autopilot::screen_capture::capture_screen_text(records::CaptureMode::screen_instant, false, true);
    const auto t1 = Clock::now();
    if (!out) {
      state.SkipWithError(out.error().c_str());
      break;
    }
    const std::string ocr_json = records::ocr_blocks_to_json_text(out->blocks);
    std::string system = autopilot::build_capture_output_rules("You help in an interview.", "en", true,
                                                               autopilot::build_capture_response_schema());
    system = autopilot::response_length_instruction(system, records::ResponseLength::balanced,
                                                    records::ContextMode::interview);
    const std::string user = autopilot::build_capture_instructions(ocr_json, true, {}, false, "en");
    boost::json::object body = autopilot::build_chat_completions_body(
        target, autopilot::BodyInputs{.system_prompt = system, .user_text = user, .max_output_tokens = 2000,
                                      .reasoning_effort = "none"});
    const auto t2 = Clock::now();

    auto first_piece = std::make_shared<std::pair<std::mutex, std::optional<Clock::time_point>>>();
    // Sent to the fake's address directly: release builds have no seam for the provider hosts.
    autopilot::ProviderRequest request{.client = client, .target = target, .body = std::move(body),
                                       .style = autopilot::ApiStyle::chat_completions,
                                       .endpoint = fake.url(test::provider_paths::groq_chat),
                                       .operation_id = "bench", .stage = "capture_primary",
                                       .progress = [first_piece](std::string_view text, bool reset) {
                                         std::lock_guard lock(first_piece->first);
                                         if (!reset && !text.empty() && !first_piece->second)
                                           first_piece->second = Clock::now();
                                       },
                                       .timeout = std::chrono::seconds(30), .recorder = [](boost::json::object) {}};
    auto streamed = runtime::block_on(rt, autopilot::stream_capture_response(std::move(request)));
    if (!streamed || !*streamed || !first_piece->second) {
      state.SkipWithError("the fake provider's stream failed");
      break;
    }
    const double ocr_share = static_cast<double>(out->ocr_ms);
    grab += ms(t1 - t0) - ocr_share;
    ocr += ocr_share;
    build += ms(t2 - t1);
    first += ms(*first_piece->second - t2);

    totals.push_back(ms(*first_piece->second - t0));
    question_read += ocr_json.find("sorted array") != std::string::npos ? 1 : 0;

    // The reference: ImageMagick grabs the screen (hiding nothing) and the command reads it.
    const std::string screen_png = (dir / "screen.png").string();
    const auto g0 = Clock::now();
    if (!run({"import", "-window", "root", screen_png})) {
      state.SkipWithError("ImageMagick's import failed");
      break;
    }
    const double import_ms = ms(Clock::now() - g0);
    import_grab += import_ms;
    const std::string png = (dir / "capture.png").string();
    std::ofstream(png, std::ios::binary)
        .write(reinterpret_cast<const char*>(out->png.data()), static_cast<std::streamsize>(out->png.size()));
    const auto c0 = Clock::now();
    if (!run({"tesseract", png, "stdout"})) {
      state.SkipWithError("the tesseract command failed");
      break;
    }
    command += ms(Clock::now() - c0);
    references.push_back(import_ms + ms(Clock::now() - c0));
    // Ours back on the screen before the next capture.
    (void)bench::wait_for_colour(kOverQuestion, 0xff0000, std::size_t(kOverQuestion.width) * kOverQuestion.height / 2,
                                 std::chrono::seconds(20));
    // The command once more with one OpenMP thread, as our recognition runs: on a busy machine the
    // command's thread teams wait for cores, which says more about the machine than about the engine.
    const auto s0 = Clock::now();
    if (!run({"tesseract", png, "stdout"}, {"OMP_THREAD_LIMIT=1"})) {
      state.SkipWithError("the tesseract command failed");
      break;
    }
    single_thread_command += ms(Clock::now() - s0);
    // What loading the OCR language data takes: the captures share one engine, made by the warm-up
    // (or the first capture) and not again, so this is what a capture that made its own would pay.
    // A new backend, as the system's keeps an idle engine per language and would hand one out.
    auto fresh = os::ocr::make_tesseract_ocr_backend();
    const auto e0 = Clock::now();
    if (!autopilot::screen_capture::create_ocr_engine(*fresh)) {
      state.SkipWithError("no OCR engine");
      break;
    }
    engine_load += ms(Clock::now() - e0);
    ++runs;
  }
  if (viewer > 0) {
    ::kill(viewer, SIGTERM);
    ::waitpid(viewer, nullptr, 0);
  }
  if (runs == 0) return;
  const double n = static_cast<double>(runs);
  state.counters["grab_ms"] = grab / n;
  state.counters["ocr_ms"] = ocr / n;
  state.counters["build_ms"] = build / n;
  state.counters["first_byte_ms"] = first / n;
  state.counters["total_ms"] = (grab + ocr + build + first) / n;
  state.counters["engine_load_ms"] = engine_load / n;
  state.counters["tesseract_cmd_ms"] = command / n;
  state.counters["tesseract_cmd_1thread_ms"] = single_thread_command / n;
  state.counters["import_ms"] = import_grab / n;
  state.counters["total_median_ms"] = median(totals);
  state.counters["import_then_tesseract_median_ms"] = median(references);
  state.counters["question_read"] = question_read / n;
}
BENCHMARK(BM_CaptureToFirstProgress)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// The repaint delay of the program beneath our window: TOLVEK_BENCH_REPAINT_DELAY_MS (default 300),
// "never" for a program that does not draw again; TOLVEK_BENCH_SERVER_BACKGROUND=0 gives its window
// no background of the server's (the screen keeps what covered it until the program draws).
std::optional<std::chrono::milliseconds> program_repaint_delay() {
  const char* value = std::getenv("TOLVEK_BENCH_REPAINT_DELAY_MS");
  if (value == nullptr || *value == '\0') return std::chrono::milliseconds(300);
  if (std::string(value) == "never") return std::nullopt;
  return std::chrono::milliseconds(std::atoi(value));
}
bool program_server_background() {
  const char* value = std::getenv("TOLVEK_BENCH_SERVER_BACKGROUND");
  return value == nullptr || std::string(value) != "0";
}
// TOLVEK_BENCH_KEEP_AT_WARM_UP=1: the keeping starts once ours cover the program's window, as the
// program's warm-up starts it, and the program answers the drawing that asks of it before the first
// snapshot (the warm-up is long before the user's first click).
bool keep_at_warm_up() {
  const char* value = std::getenv("TOLVEK_BENCH_KEEP_AT_WARM_UP");
  return value != nullptr && std::string(value) == "1";
}

// The snapshot stage alone with a window of ours shown over part of another program's window, which
// draws itself again only after its repaint delay. The first snapshot of the process finds the
// windows' contents not kept by the server (unless an earlier benchmark of the run kept them) and
// starts keeping them; the later ones find them kept. Each snapshot's picture of the program's window
// is compared with the window as it drew itself before ours came: our_pixels are red pixels of ours
// in it, wrong_pixels every pixel that differs (ours, stale or blank; the program's title bar too,
// about 23,000 pixels, which the window manager draws in its unfocused colours once ours is shown). ImageMagick's `import -window
// root` grabs the screen in the same run, for comparison (it hides nothing).
void BM_SnapshotOverOurWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display with a window manager (run under tests/support/with-desktop)");
    return;
  }
  const bool kept_before = os::capture::window_contents_kept_since().has_value();
  bench::ProgramWindow program(kProgramArea, program_repaint_delay(), program_server_background(),
                               {"Question 3 of 10", "What is the time complexity of binary search",
                                "on a sorted array of n elements?", "A. O(n)   B. O(log n)   C. O(1)"});
  if (!program.open() || !bench::wait_for_colour(kProgramArea, 0, 100, std::chrono::seconds(20))) {
    state.SkipWithError("the program's window did not appear");
    return;
  }
  (void)program.wait_until_drawn(std::chrono::seconds(20));
  const std::vector<std::uint32_t> expected = bench::read_screen(kProgramArea);
  bench::OurWindow ours(kOurArea);
  if (!ours.shown()) {
    state.SkipWithError("our window did not appear");
    return;
  }
  if (keep_at_warm_up() && !kept_before) {
    if (!bench::wait_for_colour(kOurArea, 0xff0000, std::size_t(kOurArea.width) * kOurArea.height / 2,
                                std::chrono::seconds(20)) ||
        !os::capture::keep_window_contents()) {
      state.SkipWithError("the server could not keep the windows' contents with ours shown");
      return;
    }
    (void)program.wait_until_drawn(std::chrono::seconds(20));
  }
  const std::string png = (std::filesystem::temp_directory_path() / "tolvek-bench-import.png").string();
  std::vector<double> grabs, imports;
  double first_ms = 0, first_ours = 0, first_wrong = 0, later_ours = 0, later_wrong = 0;
  for (auto _ : state) {
    auto display = os::capture::XDisplay::open();
    if (!display) {
      state.SkipWithError(display.error().c_str());
      return;
    }
    const auto t0 = Clock::now();
    auto snapshot = autopilot::screen_capture::take_desktop_snapshot(*display);
    const double grab_ms = ms(Clock::now() - t0);
    if (!snapshot) {
      state.SkipWithError(snapshot.error().c_str());
      return;
    }
    auto image = os::capture::crop_snapshot_to_rgba(
        *snapshot, {kProgramArea.x, kProgramArea.y, kProgramArea.x + kProgramArea.width,
                    kProgramArea.y + kProgramArea.height});
    std::size_t red = 0, wrong = 0;
    for (std::size_t i = 0; image && i < expected.size(); ++i) {
      const std::uint8_t* p = &image->pixels[i * 4];
      const std::uint32_t rgb = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
      red += rgb == 0xff0000;
      wrong += rgb != expected[i];
    }
    if (grabs.empty() && first_ms == 0) {
      first_ms = grab_ms;
      first_ours = static_cast<double>(red);
      first_wrong = static_cast<double>(wrong);
    } else {
      grabs.push_back(grab_ms);
      later_ours = std::max(later_ours, static_cast<double>(red));
      later_wrong = std::max(later_wrong, static_cast<double>(wrong));
    }
    const auto i0 = Clock::now();
    if (!run({"import", "-window", "root", png})) {
      state.SkipWithError("ImageMagick's import failed");
      return;
    }
    imports.push_back(ms(Clock::now() - i0));
    // Each snapshot starts from a settled screen: ours back, and the program done with its drawing.
    (void)bench::wait_for_colour(kOurArea, 0xff0000, std::size_t(kOurArea.width) * kOurArea.height / 2,
                                 std::chrono::seconds(20));
    (void)program.wait_until_drawn(std::chrono::seconds(20));
  }
  state.counters["kept_before_first"] = kept_before ? 1 : 0;
  state.counters["kept_at_warm_up"] = keep_at_warm_up() && !kept_before ? 1 : 0;
  state.counters["first_grab_ms"] = first_ms;
  state.counters["first_our_pixels"] = first_ours;
  state.counters["first_wrong_pixels"] = first_wrong;
  state.counters["later_grab_median_ms"] = median(grabs);
  state.counters["later_our_pixels_max"] = later_ours;
  state.counters["later_wrong_pixels_max"] = later_wrong;
  state.counters["import_median_ms"] = median(imports);
  state.counters["program_drawings"] = program.drawings();
}
BENCHMARK(BM_SnapshotOverOurWindow)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
