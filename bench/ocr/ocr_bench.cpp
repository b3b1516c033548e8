// Recognition time of a full-HD capture, against the `tesseract` command on the same PNG.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "autopilot/screen_capture/lanczos_resample.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"

// Times text recognition and image halving on one synthetic 1920x1080 page. The page is drawn by
// ImageMagick's convert on first use, then kept both as a PNG for the external tesseract command
// and as decoded RGBA pixels for the in-process engine, so both sides read the same picture.
// Helpers that fail throw, which ends the benchmark program instead of reporting a figure for a
// broken run. The fixture has to exist before a clock starts, or the drawing would be counted as
// recognition time.
extern char** environ;

namespace {

using namespace tolvek::autopilot::screen_capture;
using namespace tolvek::os::ocr;
using Clock = std::chrono::steady_clock;

constexpr const char* kText =
    "Screen capture turns the pixels of the desktop into text that the assistant can read. Each line of "
    "the page becomes a block with its position, so that answers can point at the place where a question "
    "was asked. The engine reads the whole screen at its full resolution and keeps the words in reading "
    "order. Questions in an interview, a quiz with several options or a request in a chat window all "
    "arrive the same way: as lines of words with their boxes. The quick brown fox jumps over the lazy dog "
    "while the river runs past the old mill and the children play in the garden behind the house. When "
    "the first reading is not sure of its language, other installed languages read the capture again and "
    "replace the lines that they read with more confidence. This paragraph repeats so that the capture "
    "is as dense as a document or a web page on a large monitor. ";

// Starts a program found through PATH, waits for it and gives its exit code. A failed spawn or
// death by a signal gives -1, which no exit code (0 to 255) can equal, so callers need only
// compare with 0.
int run(const std::vector<std::string>& argv, bool single_thread = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 go to /dev/null, so the recognised text neither mixes with the benchmark's
  // report nor costs terminal time.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  if (single_thread) env_strings.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char*> env;
  // Pointers are taken only once env_strings has its final size: a later emplace_back could
  // reallocate and leave them dangling.
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
  std::string png;
  OcrImage image;
  // The static fixture lives until the program exits normally, and its PNG goes with it. If set-up
  // throws, unwinding removes the file as well.
  ~Fixture() {
    if (!png.empty()) unlink(png.c_str());
  }
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    const char* tmp = std::getenv("TMPDIR");
    out.png = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/ocr-bench-" + std::to_string(getpid()) + ".png";
    // Two columns of 45 lines each, like a document beside a chat window.
    std::vector<std::string> lines(1, "");
    const std::string words = std::string(kText) + kText + kText + kText + kText + kText + kText + kText;
    // Greedy word wrap at 78 characters: a line of 72 takes a 5-letter word (72 + 5 + 1 = 78),
    // while a 6-letter word opens the next line. The loop stops once a 91st line is opened; that
    // line may be incomplete and is not drawn.
    for (std::size_t start = 0; start < words.size() && lines.size() <= 90;) {
      std::size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(start, end - start);
      if (lines.back().size() + word.size() + 1 > 78) lines.emplace_back();
      lines.back() += (lines.back().empty() ? "" : " ") + word;
      start = end + 1;
    }
    std::string left, right;
    // The doubled backslash passes a literal \n to convert, which itself turns it into a line
    // break in annotated text.
    for (std::size_t i = 0; i < 90 && i < lines.size(); ++i) (i < 45 ? left : right) += lines[i] + "\\n";
    if (run({"convert", "-size", "1920x1080", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "16", "-fill",
             "black", "-annotate", "+30+40", left, "-annotate", "+990+40", right, "PNG32:" + out.png}) != 0) {
      throw std::runtime_error("convert failed");
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, out.png.c_str())) throw std::runtime_error("cannot read the PNG");
    // The format must be set between the two read calls, since PNG_IMAGE_SIZE depends on it: four
    // bytes a pixel, 1920 x 1080 x 4 = 8,294,400 bytes.
    png.format = PNG_FORMAT_RGBA;
    out.image.width = png.width;
    out.image.height = png.height;
    out.image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, out.image.rgba.data(), 0, nullptr)) {
      throw std::runtime_error("cannot decode the PNG");
    }
    if (out.image.width != 1920 || out.image.height != 1080) throw std::runtime_error("unexpected fixture size");
    return out;
  }();
  return f;
}

std::unique_ptr<OcrBackend> english_platform() {
  TesseractBackendOptions options;
  options.user_languages = std::vector<std::string>{"en"};
  return make_tesseract_ocr_backend(options);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a capture costs: the engine is made for the capture, then the capture is recognised.
double ours_once(OcrBackend& platform, std::size_t& blocks) {
  // Fetched before the clock starts, so that a first call does not time the drawing of the page.
  const auto& f = fixture();
  const auto start = Clock::now();
  auto engine = create_ocr_engine(platform);
  if (!engine) throw std::runtime_error(engine.error());
  auto result = recognize_capture_blocks(platform, **engine, CapturedImageView{f.image.width, f.image.height, f.image.rgba});
  if (!result) throw std::runtime_error(result.error());
  blocks = result->size();
  // The elapsed time is computed before the locals are destroyed, so releasing the engine and the
  // result is not included.
  return ms_since(start);
}

// Wall time of the whole process, from spawn to exit. The clock is already running when fixture()
// is called, so callers must have built the fixture beforehand.
double command_once(bool single_thread = false) {
  const auto start = Clock::now();
  if (run({"tesseract", fixture().png, "stdout", "-l", "eng"}, single_thread) != 0) {
    throw std::runtime_error("tesseract failed");
  }
  return ms_since(start);
}

// Engine creation and recognition against the command, alternating so that both see the same load.
// The argument 1 runs the command with OMP_THREAD_LIMIT=1, its fastest form on a busy machine.
void BM_CaptureVersusTesseractCommand(benchmark::State& state) {
  double ours = 0, command = 0;
  std::size_t blocks = 0;
  for (auto _ : state) {
    // A new backend each time: a backend hands out its idle engine again, and the command loads its
    // language data on every run.
    auto platform = english_platform();
    ours += ours_once(*platform, blocks);
    command += command_once(state.range(0) == 1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n;
  state.counters["tesseract_cmd_ms"] = command / n;
  // A ratio of the summed times, not a mean of per-run ratios: 1500 ms against 3000 ms gives 0.5,
  // and below 1 means the in-process engine was faster.
  state.counters["ratio"] = ours / command;
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_CaptureVersusTesseractCommand)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// The capture's ocrMs: recognition alone, the engine made beforehand.
void BM_RecognizeCaptureBlocks(benchmark::State& state) {
  auto platform = english_platform();
  const auto& f = fixture();
  for (auto _ : state) {
    // Creating the engine is left out of the timing, but its destruction at the end of each
    // iteration is counted.
    state.PauseTiming();
    auto engine = create_ocr_engine(*platform);
    if (!engine) throw std::runtime_error(engine.error());
    state.ResumeTiming();
    auto result = recognize_capture_blocks(*platform, **engine, CapturedImageView{f.image.width, f.image.height, f.image.rgba});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RecognizeCaptureBlocks)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TesseractCommand(benchmark::State& state) {
  // Builds the page outside the timed loop, because command_once would otherwise draw it during
  // the first iteration.
  fixture();
  for (auto _ : state) command_once();
}
BENCHMARK(BM_TesseractCommand)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_LanczosHalveFullHd(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    // Exactly half of each side, which relies on the size check made when the fixture was built.
    auto out = resize_rgba_lanczos3(f.image.rgba, f.image.width, f.image.height, 960, 540);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_LanczosHalveFullHd)->Unit(benchmark::kMillisecond);

}  // namespace
