#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "os/ocr/tesseract_engine.hpp"
#include "text_fixture.hpp"

namespace tolvek::os::ocr {
namespace {

using namespace std::chrono_literals;

const OcrLanguage kEnglish{"en", "eng"};

TEST(TesseractEngineTest, ReadsLinesAndWordBoxesOfARenderedImage) {
  auto image = test::render_text_image("Hello World 12345\ncapture test line two");
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractEngineOptions options;
  options.recognition_timeout = 5min;  // a busy machine is slow, not stuck
  auto engine = open_tesseract_engine(kEnglish, options);
  ASSERT_TRUE(engine.has_value()) << engine.error();
  EXPECT_EQ(engine->language().tag, "en");
  EXPECT_EQ(engine->max_image_dimension(), kDefaultMaxImageDimension);
  auto lines = engine->recognize(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, "Hello World 12345");
  ASSERT_EQ((*lines)[0].words.size(), 3u);
  EXPECT_EQ((*lines)[1].words[0].text, "capture");
  const auto& hello = (*lines)[0].words[0];
  const auto& world = (*lines)[0].words[1];
  EXPECT_GE(hello.x, 20.0f);  // inside the 30 px margin, give or take
  EXPECT_LT(hello.x + hello.width, world.x);
  EXPECT_LT(hello.y + hello.height, (*lines)[1].words[0].y + (*lines)[1].words[0].height);
  EXPECT_LE(world.x + world.width, static_cast<float>(image->width));

  // The engine can be used again.
  auto again = engine->recognize(*image);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->size(), 2u);
}

std::string annotated(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\\n" : "") + lines[i];
  return out;
}

std::vector<std::string> line_texts(const std::vector<OcrEngineLine>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.text);
  return out;
}

Result<std::vector<OcrEngineLine>> read_english(const OcrImage& image) {
  TesseractEngineOptions options;
  options.recognition_timeout = 5min;
  auto engine = TRY(open_tesseract_engine(kEnglish, options));
  return engine.recognize(image);
}

// Screens are columns and tables, not one block: the lines of two columns side by side come out one
// column after the other, never joined across the gap.
TEST(TesseractEngineTest, ReadsSideBySideColumnsOneAfterTheOther) {
  const std::vector<std::string> left = {"The left column holds a document", "about the weather in the north,",
                                         "with rain on most days of the week", "and strong wind along the coast.",
                                         "Farmers wait for the dry season", "before they bring the harvest in"};
  const std::vector<std::string> right = {"The right column is a chat window", "where a friend asks what time the",
                                          "train leaves and whether tickets", "can be bought at the station.",
                                          "Another message says that the", "platform changed this morning"};
  auto image = test::render_drawing("1000x300", {"-font", "DejaVu-Sans", "-pointsize", "18", "-fill", "black",
                                                 "-annotate", "+30+50", annotated(left), "-annotate", "+540+50",
                                                 annotated(right)});
  ASSERT_TRUE(image.has_value()) << image.error();
  auto lines = read_english(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  std::vector<std::string> expected = left;
  expected.insert(expected.end(), right.begin(), right.end());
  EXPECT_EQ(line_texts(*lines), expected);
}

// A ruled table loses nothing to its grid lines: every cell is read, row by row.
TEST(TesseractEngineTest, ReadsEveryCellOfARuledTable) {
  const std::vector<std::vector<std::string>> rows = {
      {"Name", "Size", "Owner"}, {"report", "2048", "alice"}, {"budget", "512", "bob"}, {"notes", "77", "carol"}};
  std::vector<std::string> drawing = {"-stroke", "#a0a0a0", "-strokewidth", "1", "-fill", "none"};
  for (int r = 0; r <= 4; ++r) {
    const std::string y = std::to_string(40 + r * 60);
    drawing.insert(drawing.end(), {"-draw", "line 40," + y + " 640," + y});
  }
  for (int k = 0; k <= 3; ++k) {
    const std::string x = std::to_string(40 + k * 200);
    drawing.insert(drawing.end(), {"-draw", "line " + x + ",40 " + x + ",280"});
  }
  drawing.insert(drawing.end(), {"-stroke", "none", "-fill", "black", "-font", "DejaVu-Sans", "-pointsize", "22"});
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t k = 0; k < 3; ++k) {
      drawing.insert(drawing.end(), {"-annotate", "+" + std::to_string(60 + k * 200) + "+" + std::to_string(80 + r * 60),
                                     rows[r][k]});
    }
  }
  auto image = test::render_drawing("700x320", drawing);
  ASSERT_TRUE(image.has_value()) << image.error();
  auto lines = read_english(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  std::vector<std::string> words;
  for (const auto& line : *lines) {
    // The grid lines come back as blank words, which the line handling drops.
    for (const auto& word : line.words) {
      if (word.text.find_first_not_of(" ") != std::string::npos) words.push_back(word.text);
    }
  }
  std::vector<std::string> expected;
  for (const auto& row : rows) expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(words, expected);
}

// A dialog is one block: its title in light letters on a coloured bar is read with the message.
TEST(TesseractEngineTest, ReadsTheTitleBarOfADialog) {
  auto image = test::render_drawing(
      "800x400", {"-fill", "#f0f0f0", "-stroke", "#808080", "-draw", "rectangle 100,60 700,340", "-fill", "#3070c0",
                  "-stroke", "none", "-draw", "rectangle 101,61 699,100", "-font", "DejaVu-Sans", "-pointsize", "18",
                  "-fill", "white", "-annotate", "+120+88", "Save changes", "-pointsize", "16", "-fill", "black",
                  "-annotate", "+130+150", annotated({"Do you want to save the changes you made",
                                                      "to the file before closing it?"})});
  ASSERT_TRUE(image.has_value()) << image.error();
  auto lines = read_english(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(line_texts(*lines), (std::vector<std::string>{"Save changes", "Do you want to save the changes you made",
                                                          "to the file before closing it?"}));
}

// A window on a dark desktop, as a capture of the whole screen shows it: the text is read and nothing
// else. The desktop around the window would skew the page's black-and-white threshold so that the
// window's shaded title bar came out as a line of made-up letters. Word boxes are in the whole
// image's coordinates.
TEST(TesseractEngineTest, ReadsAWindowOnADarkDesktopWithoutItsShadedTitleBar) {
  std::vector<std::string> drawing = {"-fill", "black", "-draw", "rectangle 0,0 1919,1079", "-fill", "white",
                                      "-draw", "rectangle 0,0 1405,527", "-fill", "#585A5D", "-draw",
                                      "rectangle 0,0 1405,0"};
  for (int row = 1; row <= 18; ++row) {
    const std::string colour = fmt::format("#{:02X}{:02X}{:02X}", 173 - 51 * row / 18, 211 - 52 * row / 18,
                                           255 - 49 * row / 18);
    drawing.insert(drawing.end(), {"-fill", colour, "-draw", fmt::format("rectangle 0,{} 1405,{}", row, row)});
  }
  drawing.insert(drawing.end(),
                 {"-fill", "#4E76A8", "-draw", "rectangle 0,19 1405,19", "-fill", "white", "-font", "DejaVu-Sans-Bold",
                  "-pointsize", "9", "-annotate", "+612+12", "ImageMagick: question.png", "-fill", "black", "-font",
                  "DejaVu-Sans", "-pointsize", "40", "-annotate", "+40+100",
                  annotated({"Question 3 of 10", "What is the time complexity of binary search",
                             "on a sorted array of n elements?"})});
  auto image = test::render_drawing("1920x1080", drawing);
  ASSERT_TRUE(image.has_value()) << image.error();
  auto lines = read_english(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  EXPECT_EQ(line_texts(*lines), (std::vector<std::string>{"Question 3 of 10",
                                                          "What is the time complexity of binary search",
                                                          "on a sorted array of n elements?"}));
  ASSERT_FALSE(lines->empty());
  ASSERT_FALSE(lines->front().words.empty());
  const auto& question = lines->front().words.front();
  EXPECT_NEAR(question.x, 42.0f, 6.0f);
  EXPECT_NEAR(question.y, 70.0f, 6.0f);
}

bool same_reading(const std::vector<OcrEngineLine>& a, const std::vector<OcrEngineLine>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text || a[i].words.size() != b[i].words.size()) return false;
    for (std::size_t k = 0; k < a[i].words.size(); ++k) {
      const auto& x = a[i].words[k];
      const auto& y = b[i].words[k];
      if (x.text != y.text || x.x != y.x || x.y != y.y || x.width != y.width || x.height != y.height) return false;
    }
  }
  return true;
}

// An engine of another language that reads an image after an engine that shares its layout memo
// reads it exactly as it would alone: for a page of side-by-side columns, for a window on a dark
// desktop (one block, of which only the window is read), and for one image after another of the same
// size (no layout of an earlier image is taken for a later one).
TEST(TesseractEngineTest, AnotherLanguageReadsAnImageAnalysedBeforeAsItWouldAlone) {
  const std::vector<std::string> left = {"The left column holds a document", "about the weather in the north,",
                                         "with rain on most days of the week"};
  const std::vector<std::string> right = {"The right column is a chat window", "where a friend asks what time the",
                                          "train leaves and whether tickets"};
  // Both of one size, so that only their pixels tell them apart.
  auto columns = test::render_drawing("1200x700", {"-font", "DejaVu-Sans", "-pointsize", "18", "-fill", "black",
                                                   "-annotate", "+30+50", annotated(left), "-annotate", "+640+50",
                                                   annotated(right)});
  ASSERT_TRUE(columns.has_value()) << columns.error();
  auto window = test::render_drawing(
      "1200x700", {"-fill", "#202020", "-draw", "rectangle 0,0 1199,699", "-fill", "white", "-draw",
                   "rectangle 0,0 900,400", "-fill", "#3070c0", "-draw", "rectangle 0,0 900,20", "-fill", "black",
                   "-font", "DejaVu-Sans", "-pointsize", "30", "-annotate", "+40+100",
                   annotated({"Question 3 of 10", "What is the time complexity of binary search"})});
  ASSERT_TRUE(window.has_value()) << window.error();

  TesseractEngineOptions options;
  options.recognition_timeout = 5min;
  auto english_alone = open_tesseract_engine(kEnglish, options);
  auto russian_alone = open_tesseract_engine(OcrLanguage{"ru", "rus"}, options);
  options.layouts = make_page_layout_memo();
  auto english = open_tesseract_engine(kEnglish, options);
  auto russian = open_tesseract_engine(OcrLanguage{"ru", "rus"}, options);
  ASSERT_TRUE(english_alone && russian_alone && english && russian);

  struct Case {
    const char* name;
    const OcrImage& first;   // read in English
    const OcrImage& second;  // then in Russian
  };
  for (const Case& c : {Case{"columns", *columns, *columns}, Case{"window", *window, *window},
                        Case{"columns, then the window", *columns, *window},
                        Case{"the window, then the columns", *window, *columns}}) {
    SCOPED_TRACE(c.name);
    auto first = english->recognize(c.first);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto first_alone = english_alone->recognize(c.first);
    ASSERT_TRUE(first_alone.has_value()) << first_alone.error();
    EXPECT_TRUE(same_reading(*first, *first_alone));
    auto second = russian->recognize(c.second);
    ASSERT_TRUE(second.has_value()) << second.error();
    auto second_alone = russian_alone->recognize(c.second);
    ASSERT_TRUE(second_alone.has_value()) << second_alone.error();
    EXPECT_FALSE(second->empty());
    EXPECT_TRUE(same_reading(*second, *second_alone));
  }
}

// Once forgotten, the memo lets go of the page's pixels, and an engine of another language then
// reads that page again just as it would alone.
TEST(TesseractEngineTest, AForgottenLayoutMemoHoldsNoPageAndTheNextReadingIsAsAlone) {
  auto page = test::render_drawing("800x300", {"-font", "DejaVu-Sans", "-pointsize", "24", "-fill", "black",
                                               "-annotate", "+30+60", annotated({"The left column", "reads well"}),
                                               "-annotate", "+500+60", annotated({"The right one", "as well"})});
  ASSERT_TRUE(page.has_value()) << page.error();
  TesseractEngineOptions options;
  options.recognition_timeout = 5min;
  auto russian_alone = open_tesseract_engine(OcrLanguage{"ru", "rus"}, options);
  options.layouts = make_page_layout_memo();
  auto english = open_tesseract_engine(kEnglish, options);
  auto russian = open_tesseract_engine(OcrLanguage{"ru", "rus"}, options);
  ASSERT_TRUE(russian_alone && english && russian);

  ASSERT_TRUE(english->recognize(*page).has_value());
  EXPECT_TRUE(page_layout_memo_holds_page(*options.layouts));
  forget_page_layout(*options.layouts);
  EXPECT_FALSE(page_layout_memo_holds_page(*options.layouts));
  auto second = russian->recognize(*page);
  ASSERT_TRUE(second.has_value()) << second.error();
  auto alone = russian_alone->recognize(*page);
  ASSERT_TRUE(alone.has_value()) << alone.error();
  EXPECT_TRUE(same_reading(*second, *alone));
}

TEST(TesseractEngineTest, RefusesMissingLanguagesAndMalformedImages) {
  auto missing = open_tesseract_engine(OcrLanguage{"xx", "nonexistent"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().ends_with("(0x80070002)")) << missing.error();

  auto engine = open_tesseract_engine(kEnglish);
  ASSERT_TRUE(engine.has_value());
  OcrImage short_buffer{10, 10, std::vector<std::uint8_t>(10 * 10 * 4 - 1)};
  auto result = engine->recognize(short_buffer);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().ends_with("(0x80070057)")) << result.error();
  EXPECT_FALSE(engine->recognize(OcrImage{}).has_value());
}

TEST(TesseractEngineTest, GivesUpOnARecognitionThatOverrunsItsTimeOut) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += (i ? "\n" : "") + ("Line of text number " + std::to_string(i) + " for a slow page");
  auto image = test::render_text_image(text, {.point_size = 20});
  ASSERT_TRUE(image.has_value()) << image.error();
  TesseractEngineOptions options;
  options.recognition_timeout = 1ms;
  auto engine = open_tesseract_engine(kEnglish, options);
  ASSERT_TRUE(engine.has_value());
  auto result = engine->recognize(*image);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "The OCR engine did not finish within 1 ms (0x800705B4)");
  auto later = engine->recognize(*image);
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error().ends_with("(0x800700AA)")) << later.error();
}

// The flags of this process's descriptor open on `path` for reading, -1 while there is none; the
// test's own writing end is not it.
long flags_of_reader_now(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      std::string value;
      info >> value;
      const long flags = key == "flags:" ? std::strtol(value.c_str(), nullptr, 8) : -1;
      if (flags != -1 && (flags & O_ACCMODE) == O_RDONLY) return flags;
    }
  }
  return -1;
}

// Waits until the condition holds, or the time is up.
template <typename F>
bool waits_for(std::chrono::seconds limit, F condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The language data is read through a descriptor that a process started meanwhile cannot inherit.
// The data file is a named pipe here, so that the engine holds it open until the test has looked.
TEST(TesseractEngineTest, LoadsItsLanguageDataThroughAClosedOnExecDescriptor) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / ("tessdata-pipe-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path pipe = dir / "eng.traineddata";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::ifstream real(fs::path(tessdata_directory()) / "eng.traineddata", std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(data.empty());

  TesseractEngineOptions options;
  options.tessdata_dir = dir.string();
  std::optional<Result<TesseractEngine>> opened;
  std::atomic<bool> done{false};
  std::thread opening([&] {
    opened = open_tesseract_engine(kEnglish, options);
    done = true;
  });
  // Each time the engine opens the pipe, its descriptor's flags are read and the data is written.
  ::signal(SIGPIPE, SIG_IGN);  // a reader that gives up early must not end the test
  std::vector<long> flags;
  while (!done) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) {  // nobody reads yet
      std::this_thread::sleep_for(5ms);
      continue;
    }
    long seen = -1;
    (void)waits_for(30s, [&] { return (seen = flags_of_reader_now(pipe)) != -1; });
    flags.push_back(seen);
    ::fcntl(writer, F_SETFL, 0);
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t put = ::write(writer, data.data() + at, data.size() - at);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    ::close(writer);
    // The next opening is the engine's next one: until it has read to the end and closed this one,
    // a writer would join the same reading and double its data.
    (void)waits_for(2min, [&] { return flags_of_reader_now(pipe) == -1; });
  }
  opening.join();
  ASSERT_FALSE(flags.empty()) << "the engine never opened its data";
  for (long f : flags) EXPECT_TRUE(f != -1 && (f & O_CLOEXEC) != 0) << "flags 0" << std::oct << f;
  ASSERT_TRUE(opened->has_value()) << opened->error();
  auto image = test::render_text_image("Hello World");
  ASSERT_TRUE(image.has_value()) << image.error();
  auto lines = (*opened)->recognize(*image);
  ASSERT_TRUE(lines.has_value()) << lines.error();
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].text, "Hello World");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tolvek::os::ocr
