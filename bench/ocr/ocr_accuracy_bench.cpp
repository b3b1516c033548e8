// Character accuracy and time of a capture's recognition on rendered screens with known text, against
// the `tesseract` command on the same image in the same run. Each benchmark is one image; its counters
// are our accuracy and time and the command's (as it comes, with its OpenMP threads, and with one
// OpenMP thread as our engine runs), our time over each of the two, the recognitions of one capture,
// and our time with a fresh backend for each capture (every language loaded again) and with only the
// main engine kept, beside the kept one. Times are the median of the runs (with their minimum and
// maximum beside it). The command starts cold on every image, so the like-for-like figure beside it
// is the fresh backend's (fresh_to_cmd, fresh_to_cmd1); ours_to_cmd compares the warm engine that
// the program keeps after its first capture. Accuracy is the Levenshtein ratio of the recognised
// text and the known text, both without whitespace (engines differ in how they space ideographs and
// where they break lines; what counts is which characters come out, and in which order).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "autopilot/screen_capture/kept_ocr_engine.hpp"
#include "autopilot/screen_capture/ocr_recognition.hpp"
#include "base/utf8.hpp"
#include "os/ocr/tesseract_ocr_backend.hpp"

extern char** environ;

namespace {

using namespace tolvek::autopilot::screen_capture;
using namespace tolvek::os::ocr;
using Clock = std::chrono::steady_clock;
using tolvek::Result;

struct Case {
  std::string name;
  std::vector<std::string> user_languages;  // ours: the user's languages
  // The command's -l: the languages our engine reads the screen with (its first reading's and its
  // second pass's), so that both read with the same language data.
  std::string command_languages;
  std::string expected;                     // the text in reading order
  std::vector<std::string> draw;            // ImageMagick arguments after the canvas
  std::string canvas = "1000x600";
  std::string background = "white";
};

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// ImageMagick reads "\n" in annotate text as a line break.
std::string annotate_text(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\\n" : "") + lines[i];
  return out;
}

std::vector<std::string> text_at(const std::string& font, int size, int x, int y, const std::vector<std::string>& lines,
                                 const std::string& fill = "black") {
  return {"-font", font, "-pointsize", std::to_string(size), "-fill", fill, "-annotate",
          "+" + std::to_string(x) + "+" + std::to_string(y), annotate_text(lines)};
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

const std::vector<std::string> kProse = {
    "Screen capture turns the pixels of the desktop into text",
    "that the assistant can read. Each line of the page becomes",
    "a block with its position, so that answers can point at the",
    "place where a question was asked on the screen."};

std::vector<Case> make_cases() {
  std::vector<Case> cases;
  {
    Case c{"paragraphs", {"en"}, "eng", {}, {}};
    std::vector<std::string> second = {"The quick brown fox jumps over the lazy dog while the",
                                       "river runs past the old mill behind the house."};
    c.expected = join(kProse) + join(second);
    append(c.draw, text_at("DejaVu-Sans", 20, 30, 50, kProse));
    append(c.draw, text_at("DejaVu-Sans", 20, 30, 250, second));
    cases.push_back(c);
  }
  {
    std::vector<std::string> code = {"int main(int argc, char** argv) {",
                                     "  std::vector<int> values{1, 2, 3};",
                                     "  for (auto v : values) total += v * 2;",
                                     "  if (total > 10) return 1;",
                                     "  return 0; // done",
                                     "}"};
    Case c{"code listing", {"en"}, "eng", join(code), {}};
    append(c.draw, text_at("DejaVu-Sans-Mono", 18, 30, 50, code));
    cases.push_back(c);
  }
  {
    // A ruled table: a grid of lines with one word or number per cell, read row by row.
    const std::vector<std::vector<std::string>> rows = {
        {"Name", "Size", "Owner"}, {"report", "2048", "alice"}, {"budget", "512", "bob"}, {"notes", "77", "carol"}};
    Case c{"ruled table", {"en"}, "eng", {}, {}};
    c.draw = {"-stroke", "#a0a0a0", "-strokewidth", "1", "-fill", "none"};
    for (int r = 0; r <= 4; ++r) append(c.draw, {"-draw", "line 40," + std::to_string(40 + r * 60) + " 640," + std::to_string(40 + r * 60)});
    for (int k = 0; k <= 3; ++k) append(c.draw, {"-draw", "line " + std::to_string(40 + k * 200) + ",40 " + std::to_string(40 + k * 200) + ",280"});
    append(c.draw, {"-stroke", "none"});
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t k = 0; k < 3; ++k) {
        append(c.draw, text_at("DejaVu-Sans", 22, 60 + static_cast<int>(k) * 200, 80 + static_cast<int>(r) * 60, {rows[r][k]}));
        c.expected += rows[r][k] + " ";
      }
    }
    cases.push_back(c);
  }
  {
    std::vector<std::string> left = {"The left column holds a document", "about the weather in the north,",
                                     "with rain on most days of the week", "and strong wind along the coast.",
                                     "Farmers wait for the dry season", "before they bring the harvest in",
                                     "and sell it at the market square", "on the first day of the month."};
    std::vector<std::string> right = {"The right column is a chat window", "where a friend asks what time the",
                                      "train leaves and whether tickets", "can be bought at the station.",
                                      "Another message says that the", "platform changed this morning",
                                      "because of repairs on the line", "between the two old bridges."};
    Case c{"two columns", {"en"}, "eng", join(left) + join(right), {}};
    append(c.draw, text_at("DejaVu-Sans", 18, 30, 50, left));
    append(c.draw, text_at("DejaVu-Sans", 18, 540, 50, right));
    cases.push_back(c);
  }
  {
    std::vector<std::vector<std::string>> cols = {
        {"Apples grow on trees", "in the orchard near", "the village school", "and ripen in autumn", "when days are short."},
        {"Bread is baked early", "every morning by the", "baker on the corner", "who opens the shop", "before sunrise."},
        {"Cheese is kept cold", "in the cellar under", "the old town hall", "where the walls are", "thick and damp."}};
    Case c{"three columns", {"en"}, "eng", {}, {}};
    for (std::size_t k = 0; k < cols.size(); ++k) {
      append(c.draw, text_at("DejaVu-Sans", 18, 30 + static_cast<int>(k) * 330, 50, cols[k]));
      c.expected += join(cols[k]);
    }
    cases.push_back(c);
  }
  {
    Case c{"dialog with buttons", {"en"}, "eng", {}, {}};
    c.canvas = "800x400";
    c.draw = {"-fill", "#f0f0f0", "-stroke", "#808080", "-draw", "rectangle 100,60 700,340", "-fill", "#3070c0",
              "-stroke", "none", "-draw", "rectangle 101,61 699,100", "-fill", "white", "-stroke", "#606060",
              "-draw", "roundrectangle 380,270 510,315 6,6", "-draw", "roundrectangle 540,270 670,315 6,6",
              "-stroke", "none"};
    append(c.draw, text_at("DejaVu-Sans", 18, 120, 88, {"Save changes"}, "white"));
    append(c.draw, text_at("DejaVu-Sans", 16, 130, 150, {"Do you want to save the changes you made", "to the file before closing it?"}));
    append(c.draw, text_at("DejaVu-Sans", 16, 410, 299, {"Cancel"}));
    append(c.draw, text_at("DejaVu-Sans", 16, 580, 299, {"Save"}));
    c.expected = "Save changes\nDo you want to save the changes you made\nto the file before closing it?\nCancel Save\n";
    cases.push_back(c);
  }
  {
    std::vector<std::string> term = {"user@host:~/project$ ls -la", "total 24",
                                     "drwxr-xr-x 3 user user 4096 Jan 10 build",
                                     "-rw-r--r-- 1 user user  812 Jan 10 main.cpp",
                                     "user@host:~/project$ make test"};
    Case c{"dark terminal", {"en"}, "eng", join(term), {}};
    c.background = "#1e1e1e";
    append(c.draw, text_at("DejaVu-Sans-Mono", 16, 20, 40, term, "#d0d0d0"));
    cases.push_back(c);
  }
  {
    std::vector<std::string> ru = {"Снимок экрана превращает пиксели", "рабочего стола в текст, который",
                                   "помощник может прочитать и понять."};
    Case c{"russian", {"ru"}, "rus", join(ru), {}};
    append(c.draw, text_at("DejaVu-Sans", 22, 30, 50, ru));
    cases.push_back(c);
  }
  {
    // A screen of Russian for a user who reads English, Russian and Chinese: the English engine reads
    // it first, and the Chinese one finds stray ideographs in Cyrillic. The command reads it with the
    // same three languages.
    std::vector<std::string> ru = {"Широкая электрификация южных губерний даст мощный толчок",
                                   "подъёму сельского хозяйства и промышленности края.",
                                   "Съешь же ещё этих мягких французских булок да выпей чаю.",
                                   "В чащах юга жил бы цитрус, но фальшивый экземпляр.",
                                   "Снимок экрана превращает пиксели рабочего стола в текст,",
                                   "который помощник может прочитать, понять и объяснить.",
                                   "Каждая строка страницы становится блоком со своим местом,",
                                   "чтобы ответ мог указать, где на экране задан вопрос.",
                                   "Утром поезд отходит от старого вокзала ровно в семь часов,",
                                   "а билеты можно купить в кассе или в приложении на телефоне."};
    Case c{"russian screen for en ru zh", {"en", "ru", "zh-CN"}, "eng+rus+chi_sim", join(ru), {}};
    c.canvas = "1280x720";
    append(c.draw, text_at("DejaVu-Sans", 22, 40, 60, ru));
    cases.push_back(c);
  }
  {
    std::vector<std::string> zh = {"屏幕截图把桌面上的像素变成文字，", "助手可以阅读并回答你的问题。",
                                   "每一行都有自己的位置。"};
    Case c{"chinese", {"zh-CN"}, "chi_sim", join(zh), {}};
    append(c.draw, text_at("Noto-Sans-CJK-SC", 26, 30, 60, zh));
    cases.push_back(c);
  }
  {
    std::vector<std::string> ja = {"画面のキャプチャは文字に変わります。", "アシスタントが質問に答えます。",
                                   "今日はとても良い天気です。"};
    Case c{"japanese", {"ja"}, "jpn", join(ja), {}};
    append(c.draw, text_at("Noto-Sans-CJK-JP", 26, 30, 60, ja));
    cases.push_back(c);
  }
  {
    std::vector<std::string> mixed = {"你好 world, 这是 OCR 测试", "Version 2.5 版本发布了", "请点击 Save 按钮保存文件"};
    Case c{"mixed scripts", {"en-US", "zh-CN"}, "chi_sim+eng", join(mixed), {}};
    append(c.draw, text_at("Noto-Sans-CJK-SC", 26, 30, 60, mixed));
    cases.push_back(c);
  }
  {
    std::vector<std::string> ui = {"File  Edit  View  Search  Terminal  Help", "Open Recent", "Preferences",
                                   "Keyboard Shortcuts", "Quit"};
    Case c{"small ui text", {"en"}, "eng", {}, {}};
    c.canvas = "420x160";
    append(c.draw, text_at("DejaVu-Sans", 11, 10, 20, {ui[0]}));
    append(c.draw, text_at("DejaVu-Sans", 11, 20, 50, {ui[1], ui[2], ui[3], ui[4]}));
    c.expected = join(ui);
    cases.push_back(c);
  }
  {
    // A full-HD screen: two dense columns of 45 lines, like a document beside a chat window.
    const std::string sentence =
        "Screen capture turns the pixels of the desktop into text that the assistant can read. Each line "
        "of the page becomes a block with its position, so that answers can point at the place where a "
        "question was asked. The quick brown fox jumps over the lazy dog while the river runs past the "
        "old mill and the children play in the garden behind the house. ";
    std::string words;
    for (int i = 0; i < 12; ++i) words += sentence;
    std::vector<std::string> lines(1, "");
    for (std::size_t start = 0; start < words.size() && lines.size() <= 90;) {
      std::size_t end = words.find(' ', start);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(start, end - start);
      if (!lines.back().empty() && lines.back().size() + word.size() + 1 > 78) lines.emplace_back();
      lines.back() += (lines.back().empty() ? "" : " ") + word;
      start = end + 1;
    }
    lines.resize(90);
    const std::vector<std::string> left(lines.begin(), lines.begin() + 45), right(lines.begin() + 45, lines.end());
    Case c{"full hd two columns", {"en"}, "eng", join(left) + join(right), {}};
    c.canvas = "1920x1080";
    append(c.draw, text_at("DejaVu-Sans", 16, 30, 40, left));
    append(c.draw, text_at("DejaVu-Sans", 16, 990, 40, right));
    cases.push_back(c);
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = make_cases();
  return all;
}

struct Spawned {
  int status = -1;
  std::string out;
};

// The command's environment is ours, with OMP_THREAD_LIMIT=1 added when it is to run one OpenMP
// thread (the way our engine runs).
Spawned run(const std::vector<std::string>& argv, bool single_thread = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("OMP_THREAD_LIMIT=")) continue;
    env_strings.emplace_back(*e);
  }
  if (single_thread) env_strings.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  char out_path[] = "/tmp/ocr-accuracy-out-XXXXXX";
  const int fd = mkstemp(out_path);
  if (fd < 0) throw std::runtime_error("cannot create an output file");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  Spawned result;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  unlink(out_path);
  result.out = std::move(text);
  return result;
}

struct Rendered {
  std::string png;
  OcrImage image;
};

Rendered render(const Case& c) {
  const char* tmp = std::getenv("TMPDIR");
  Rendered out;
  out.png = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/ocr-accuracy-" + std::to_string(getpid()) + ".png";
  std::vector<std::string> argv = {"convert", "-size", c.canvas, "xc:" + c.background};
  append(argv, c.draw);
  argv.push_back("PNG32:" + out.png);
  if (run(argv).status != 0) throw std::runtime_error("convert failed for " + c.name);
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, out.png.c_str())) throw std::runtime_error("cannot read the PNG");
  png.format = PNG_FORMAT_RGBA;
  out.image.width = png.width;
  out.image.height = png.height;
  out.image.rgba.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.image.rgba.data(), 0, nullptr)) throw std::runtime_error("cannot decode");
  return out;
}

std::u32string without_whitespace(const std::string& text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t ch = tolvek::base::next_scalar_lossy(text, pos);
    if (ch == U' ' || ch == U'\n' || ch == U'\t' || ch == U'\r' || ch == U'\f' || ch == 0x3000) continue;
    out.push_back(ch);
  }
  return out;
}

double levenshtein_ratio(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return 1.0 - static_cast<double>(row[b.size()]) / static_cast<double>(std::max(a.size(), b.size()));
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The times of one figure over the runs, reported as their median with the minimum and maximum.
struct Times {
  std::vector<double> ms;

  double median() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
  double min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

void report(benchmark::State& state, const std::string& name, const Times& times) {
  state.counters[name + "_ms"] = times.median();
  state.counters[name + "_min_ms"] = times.min();
  state.counters[name + "_max_ms"] = times.max();
}

// Whether the languages are those of the command's -l list ("eng+rus"), in any order.
bool same_languages(std::vector<std::string> languages, const std::string& command_languages) {
  std::vector<std::string> listed;
  for (std::size_t from = 0; from <= command_languages.size();) {
    const std::size_t plus = std::min(command_languages.find('+', from), command_languages.size());
    listed.push_back(command_languages.substr(from, plus - from));
    from = plus + 1;
  }
  std::sort(languages.begin(), languages.end());
  std::sort(listed.begin(), listed.end());
  return languages == listed;
}

double ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0; }

// The folder that TOLVEK_OCR_BENCH_DUMP names, or none when it is unset or empty (an empty value
// would otherwise put the files at the root).
std::optional<std::string> dump_folder() {
  const char* dump = std::getenv("TOLVEK_OCR_BENCH_DUMP");
  if (dump == nullptr || *dump == '\0') return std::nullopt;
  return std::string(dump);
}

struct Reading {
  std::string text;
  double ms = 0;
};

// The program as it was while only the captures' shared engine was kept: that engine from one
// backend for the whole run, the second pass's engines from a new backend for each capture, so that
// the second pass loads its language every time.
class SecondPassLoadsAgain final : public OcrBackend {
 public:
  explicit SecondPassLoadsAgain(TesseractBackendOptions options)
      : options_(std::move(options)), kept_(make_tesseract_ocr_backend(options_)) {}
  void next_capture() { second_ = make_tesseract_ocr_backend(options_); }

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    return kept_->create_engine_from_user_languages();
  }
  Result<std::vector<std::string>> available_recognizer_languages() override {
    return kept_->available_recognizer_languages();
  }
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    return second_->create_engine_for_language(tag);
  }
  std::vector<std::string> user_languages() override { return kept_->user_languages(); }

 private:
  TesseractBackendOptions options_;
  std::unique_ptr<OcrBackend> kept_;
  std::unique_ptr<OcrBackend> second_ = make_tesseract_ocr_backend(options_);
};

// The backend it wraps, counting the recognitions of the engines it hands out.
class CountingBackend final : public OcrBackend {
 public:
  explicit CountingBackend(std::unique_ptr<OcrBackend> inner) : inner_(std::move(inner)) {}
  int recognitions = 0;

  Result<std::unique_ptr<OcrEngine>> create_engine_from_user_languages() override {
    return counted(inner_->create_engine_from_user_languages());
  }
  Result<std::vector<std::string>> available_recognizer_languages() override {
    return inner_->available_recognizer_languages();
  }
  Result<std::unique_ptr<OcrEngine>> create_engine_for_language(const std::string& tag) override {
    return counted(inner_->create_engine_for_language(tag));
  }
  std::vector<std::string> user_languages() override { return inner_->user_languages(); }

 private:
  class Engine final : public OcrEngine {
   public:
    Engine(std::unique_ptr<OcrEngine> inner, int& count) : inner_(std::move(inner)), count_(count) {}
    std::uint32_t max_image_dimension() const override { return inner_->max_image_dimension(); }
    Result<std::string> recognizer_language_tag() const override { return inner_->recognizer_language_tag(); }
    Result<std::vector<OcrEngineLine>> recognize(const OcrImage& bitmap) override {
      ++count_;
      return inner_->recognize(bitmap);
    }

   private:
    std::unique_ptr<OcrEngine> inner_;
    int& count_;
  };

  Result<std::unique_ptr<OcrEngine>> counted(Result<std::unique_ptr<OcrEngine>> engine) {
    if (!engine) return engine;
    return std::unique_ptr<OcrEngine>(std::make_unique<Engine>(std::move(*engine), recognitions));
  }

  std::unique_ptr<OcrBackend> inner_;
};

// One capture's recognition: the engine of the user's languages, then the capture's blocks with the
// second pass.
Reading read_capture(OcrBackend& platform, KeptOcrEngine* kept, const OcrImage& image) {
  const auto start = Clock::now();
  std::unique_ptr<OcrEngine> own;
  OcrEngine* engine = nullptr;
  if (kept != nullptr) {
    auto shared = kept->engine(platform);
    if (!shared) throw std::runtime_error(shared.error());
    engine = *shared;
  } else {
    auto made = create_ocr_engine(platform);
    if (!made) throw std::runtime_error(made.error());
    own = std::move(*made);
    engine = own.get();
  }
  auto blocks = recognize_capture_blocks(platform, *engine, CapturedImageView{image.width, image.height, image.rgba});
  if (!blocks) throw std::runtime_error(blocks.error());
  Reading out;
  out.ms = ms_since(start);
  for (const auto& block : *blocks) out.text += block.text + "\n";
  return out;
}

void BM_Accuracy(benchmark::State& state) {
  const Case& c = cases().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(c.name);
  const Rendered image = render(c);
  int loads = 0;
  std::vector<std::string> loaded;  // every language loaded, in order
  TesseractBackendOptions options;
  options.user_languages = c.user_languages;
  options.on_language_loaded = [&loads, &loaded](const OcrLanguage& language) {
    ++loads;
    loaded.push_back(language.tesseract_code);
  };
  // Kept: one backend for the whole run and its captures' shared engine, as the program reads every
  // capture after its first (the backend keeps the second pass's engines too). Fresh: a new backend
  // for each capture, which loads every language the capture is read in. Main kept: the shared
  // engine kept but the second pass's language loaded for each capture, as the program did before
  // its backend kept idle engines.
  CountingBackend platform_counted(make_tesseract_ocr_backend(options));
  OcrBackend* platform = &platform_counted;
  KeptOcrEngine kept;
  SecondPassLoadsAgain main_kept_platform(options);
  KeptOcrEngine main_kept;
  const auto expected = without_whitespace(c.expected);
  // The kept engines read one capture before the timed runs, as the program has read its first
  // capture before the later ones: that first capture loads their languages, and every timed run
  // then shows what a capture costs once they are loaded.
  read_capture(*platform, &kept, image.image);
  main_kept_platform.next_capture();
  read_capture(main_kept_platform, &main_kept, image.image);
  const auto dump = dump_folder();
  Times ours_ms, fresh_ms, main_kept_ms, command_ms, command_one_thread_ms;
  double ours_accuracy = 0, command_accuracy = 0;
  int recognitions = 0;
  int kept_loads = 0, fresh_loads = 0, agree = 1;
  std::vector<std::string> fresh_languages;  // those a fresh backend's capture loaded
  for (auto _ : state) {
    const int before_kept = loads;
    platform_counted.recognitions = 0;
    const Reading ours = read_capture(*platform, &kept, image.image);
    recognitions = platform_counted.recognitions;
    kept_loads += loads - before_kept;
    ours_ms.ms.push_back(ours.ms);
    ours_accuracy = levenshtein_ratio(without_whitespace(ours.text), expected);

    const int before_fresh = loads;
    const std::size_t fresh_from = loaded.size();
    {
      auto fresh_platform = make_tesseract_ocr_backend(options);
      const Reading fresh = read_capture(*fresh_platform, nullptr, image.image);
      fresh_ms.ms.push_back(fresh.ms);
      // A kept engine reads as a new one does; 0 when some run read otherwise.
      if (fresh.text != ours.text) agree = 0;
    }
    fresh_loads = loads - before_fresh;
    fresh_languages.assign(loaded.begin() + static_cast<std::ptrdiff_t>(fresh_from), loaded.end());

    main_kept_platform.next_capture();
    const Reading main_only = read_capture(main_kept_platform, &main_kept, image.image);
    main_kept_ms.ms.push_back(main_only.ms);
    if (main_only.text != ours.text) agree = 0;

    auto start = Clock::now();
    auto command = run({"tesseract", image.png, "stdout", "-l", c.command_languages});
    command_ms.ms.push_back(ms_since(start));
    if (command.status != 0) throw std::runtime_error("tesseract failed");
    command_accuracy = levenshtein_ratio(without_whitespace(command.out), expected);
    start = Clock::now();
    auto one_thread = run({"tesseract", image.png, "stdout", "-l", c.command_languages}, true);
    command_one_thread_ms.ms.push_back(ms_since(start));
    if (one_thread.status != 0) throw std::runtime_error("tesseract failed");
    // TOLVEK_OCR_BENCH_DUMP=<folder> keeps both readings of every image for a look.
    if (dump) {
      std::ofstream(*dump + "/" + c.name + ".ours.txt") << ours.text;
      std::ofstream(*dump + "/" + c.name + ".command.txt") << command.out;
      std::filesystem::copy_file(image.png, *dump + "/" + c.name + ".png",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  unlink(image.png.c_str());
  state.counters["ours_acc"] = ours_accuracy;
  state.counters["cmd_acc"] = command_accuracy;
  report(state, "ours", ours_ms);
  report(state, "fresh", fresh_ms);
  state.counters["fresh_to_ours"] = ratio(fresh_ms.median(), ours_ms.median());
  report(state, "main_kept", main_kept_ms);
  state.counters["main_kept_to_ours"] = ratio(main_kept_ms.median(), ours_ms.median());
  report(state, "cmd", command_ms);
  // The command as it comes runs OpenMP teams on every core it may use; ours runs one thread, so
  // the like-for-like reference is the command with one OpenMP thread. Both are wall times.
  report(state, "cmd1", command_one_thread_ms);
  state.counters["ours_to_cmd"] = ratio(ours_ms.median(), command_ms.median());
  state.counters["ours_to_cmd1"] = ratio(ours_ms.median(), command_one_thread_ms.median());
  // A fresh backend loads its languages as the command does on every start.
  state.counters["fresh_to_cmd"] = ratio(fresh_ms.median(), command_ms.median());
  state.counters["fresh_to_cmd1"] = ratio(fresh_ms.median(), command_one_thread_ms.median());
  // Recognitions of one capture (the first reading and those of the second pass).
  state.counters["reads"] = recognitions;
  // Language loads of a fresh backend's capture, and of the kept one's timed captures (0 when
  // everything it reads with is kept).
  state.counters["fresh_loads"] = fresh_loads;
  state.counters["kept_loads"] = kept_loads;
  state.counters["kept_reads_as_fresh"] = agree;
  // 1 when the command read with the very languages our capture read in, 0 when the two differ.
  state.counters["cmd_same_languages"] = same_languages(fresh_languages, c.command_languages);
}

// Enough runs for a median that one busy moment of the machine does not move.
constexpr int kRuns = 5;

void register_cases() {
  for (std::size_t i = 0; i < cases().size(); ++i) {
    benchmark::RegisterBenchmark(("BM_Accuracy/" + cases()[i].name).c_str(), BM_Accuracy)
        ->Arg(static_cast<long>(i))
        ->Iterations(kRuns)
        ->Unit(benchmark::kMillisecond);
  }
}

const int kRegistered = (register_cases(), 0);

}  // namespace
