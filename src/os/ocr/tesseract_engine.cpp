#include "os/ocr/tesseract_engine.hpp"

#include <tesseract/ocrclass.h>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "os/ocr/platform_error.hpp"
#include "os/ocr/tesseract_library.hpp"
#include "os/ocr/time_limited_call.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"

namespace tolvek::os::ocr {

struct TesseractEngine::State {
  explicit State(const TesseractFunctions& functions) : tess(functions), api(functions.TessBaseAPICreate()) {}
  ~State() {
    if (api) tess.TessBaseAPIDelete(api);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  const TesseractFunctions& tess;
  OcrLanguage language;
  TesseractEngineOptions options;
  TessBaseAPI* api;
  // Set when a recognition ran out of time: the engine gave up on it, and its thread may still be
  // inside Tesseract. Such an engine refuses all further work.
  std::atomic<bool> gave_up{false};
  // Asks a running recognition to stop at its next check.
  std::atomic<bool> cancel{false};
  // The recognition's own copy of the pixels, so that an abandoned recognition never reads the
  // caller's image (the layout memo may hold on to it after the recognition).
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  int width = 0, height = 0;
};

namespace {

std::string take_text(const TesseractFunctions& tess, char* text) {
  if (text == nullptr) return {};
  std::string out = base::utf8_lossy(text);
  tess.TessDeleteText(text);
  return out;
}

// An iterator the engine hands out, released through the engine.
template <typename Iterator>
using OwnedIterator = std::unique_ptr<Iterator, void (*)(Iterator*)>;

bool cancel_requested(void* state, int /*words*/) {
  return static_cast<TesseractEngine::State*>(state)->cancel.load();
}

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// What the layout analysis found on a page: whether it has text blocks side by side (columns, table
// cells, panels), and the area that holds every block it found, text or not.
struct PageLayout {
  bool side_by_side = false;
  std::optional<Box> content;
};

Box united(const Box& a, const Box& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Two text blocks whose rows overlap and that stand apart by more than two line heights are side by
// side; a gap of a word or two (where the layout analysis sometimes cuts a line in two) is not.
}  // namespace

class PageLayoutMemo {
 public:
  // The layout of these pixels when an engine of another language found it.
  std::optional<PageLayout> find(const std::vector<std::uint8_t>& rgba, int width, int height,
                                 const std::string& language) {
    std::lock_guard lock(mutex_);
    if (!rgba_ || width != width_ || height != height_ || language == language_) return std::nullopt;
    if (rgba_.get() != &rgba && *rgba_ != rgba) return std::nullopt;
    return layout_;
  }

  void remember(std::shared_ptr<const std::vector<std::uint8_t>> rgba, int width, int height,
                const std::string& language, const PageLayout& layout) {
    std::lock_guard lock(mutex_);
    rgba_ = std::move(rgba);
    width_ = width;
    height_ = height;
    language_ = language;
    layout_ = layout;
  }

  void forget() {
    std::lock_guard lock(mutex_);
    rgba_.reset();
    language_.clear();
    layout_ = {};
  }

  bool holds_page() {
    std::lock_guard lock(mutex_);
    return rgba_ != nullptr;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const std::vector<std::uint8_t>> rgba_;
  int width_ = 0, height_ = 0;
  std::string language_;
  PageLayout layout_;
};

std::shared_ptr<PageLayoutMemo> make_page_layout_memo() { return std::make_shared<PageLayoutMemo>(); }
void forget_page_layout(PageLayoutMemo& memo) { memo.forget(); }
bool page_layout_memo_holds_page(PageLayoutMemo& memo) { return memo.holds_page(); }

namespace {

PageLayout analyse_page(const TesseractFunctions& tess, TessBaseAPI* api) {
  PageLayout layout;
  const OwnedIterator<TessPageIterator> owned(tess.TessBaseAPIAnalyseLayout(api), tess.TessPageIteratorDelete);
  TessPageIterator* it = owned.get();
  if (!it) return layout;
  std::vector<Box> blocks;
  bool table = false;
  do {
    Box b;
    if (!tess.TessPageIteratorBoundingBox(it, tesseract::RIL_BLOCK, &b.left, &b.top, &b.right, &b.bottom)) continue;
    layout.content = layout.content ? united(*layout.content, b) : b;
    const tesseract::PolyBlockType type = tess.TessPageIteratorBlockType(it);
    if (!tesseract::PTIsTextType(type)) continue;
    table = table || type == tesseract::PT_TABLE;
    blocks.push_back(b);
  } while (tess.TessPageIteratorNext(it, tesseract::RIL_BLOCK));
  if (table) {
    layout.side_by_side = true;
    return layout;
  }
  // The height of the page's text lines, as the median over the lines weighted by their width, so
  // that the slivers and specks the analysis sometimes takes for lines count for little.
  std::vector<std::pair<int, int>> lines;  // height, width
  long total_width = 0;
  tess.TessPageIteratorBegin(it);
  do {
    Box b;
    if (tess.TessPageIteratorBoundingBox(it, tesseract::RIL_TEXTLINE, &b.left, &b.top, &b.right, &b.bottom) &&
        b.right > b.left) {
      lines.emplace_back(b.bottom - b.top, b.right - b.left);
      total_width += b.right - b.left;
    }
  } while (tess.TessPageIteratorNext(it, tesseract::RIL_TEXTLINE));
  if (lines.empty()) return layout;
  std::sort(lines.begin(), lines.end());
  int line = 1;
  long covered = 0;
  for (const auto& [height, width] : lines) {
    covered += width;
    if (2 * covered >= total_width) {
      line = std::max(1, height);
      break;
    }
  }
  // Slivers are not blocks of text.
  std::erase_if(blocks, [line](const Box& b) { return 2 * (b.bottom - b.top) < line; });
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      const Box& a = blocks[i];
      const Box& b = blocks[k];
      const int rows = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
      if (i == k || rows <= 0 || a.right > b.left) continue;
      if (b.left - a.right > 2 * line) {
        layout.side_by_side = true;
        return layout;
      }
    }
  }
  return layout;
}

std::string timed_out_text(const TesseractEngineOptions& options) {
  return platform_error_text(
      fmt::format("The OCR engine did not finish within {} ms", options.recognition_timeout.count()), kErrorTimeout);
}

// Room left around the found blocks when only their area is read, so that no letter at their edge
// touches the border of what the engine sees.
constexpr int kContentMargin = 16;

Result<std::vector<OcrEngineLine>> run_recognition(TesseractEngine::State& state) {
  const TesseractFunctions& tess = state.tess;
  // Tesseract starts thousands of small OpenMP teams per page. Their start-up costs more than they
  // save: one thread reads a full-HD capture faster than a team on an idle machine, and when the
  // cores are busy (a build, a video call) each team waits for its threads to be scheduled and a
  // page takes seconds instead of milliseconds. One thread for this recognition thread's teams.
  // Tesseract asks for its team sizes explicitly (four threads in the line recogniser), which the
  // default team size does not cap; no active parallel levels does, so every team is this thread
  // alone. (That setting is the process's; Tesseract is its only OpenMP user.)
  omp_set_num_threads(1);
  omp_set_max_active_levels(0);
  // Automatic page segmentation keeps columns, tables and panels apart, but on a page of one block
  // it can cut lines at wide letter gaps and drop the letters there (ideographs) or lose a bar of
  // light text on a dark ground. Such a page reads best as one uniform block.
  const auto set_image = [&state, &tess] {
    tess.TessBaseAPISetImage(state.api, state.rgba->data(), state.width, state.height, 4, state.width * 4);
  };
  tess.TessBaseAPISetPageSegMode(state.api, tesseract::PSM_AUTO);
  // A page already analysed by an engine of another language is not analysed again: its side by
  // side blocks are found again by the recognition itself, and a page of one block goes straight to
  // the single-block reading.
  PageLayoutMemo* memo = state.options.layouts.get();
  const std::string& language = state.language.tesseract_code;
  std::optional<PageLayout> known =
      memo != nullptr ? memo->find(*state.rgba, state.width, state.height, language) : std::nullopt;
  bool image_set = false;
  if (!known) {
    set_image();
    image_set = true;
    known = analyse_page(tess, state.api);
    if (memo != nullptr) memo->remember(state.rgba, state.width, state.height, language, *known);
  }
  const PageLayout& layout = *known;
  if (layout.side_by_side && !image_set) set_image();
  if (!layout.side_by_side) {
    tess.TessBaseAPISetPageSegMode(state.api, tesseract::PSM_SINGLE_BLOCK);
    set_image();
    // As one block, only the area where the analysis found anything (text, pictures, rules) is read.
    // The rest is empty background, such as the desktop around a window: left in, it costs time and
    // skews the black-and-white threshold of the whole page, so that a window's shaded title bar
    // comes out as a line of made-up letters (which then has the capture read again in other
    // languages). Word boxes stay in the coordinates of the whole image.
    if (layout.content) {
      const Box& c = *layout.content;
      const int left = std::max(0, c.left - kContentMargin);
      const int top = std::max(0, c.top - kContentMargin);
      const int right = std::min(state.width, c.right + kContentMargin);
      const int bottom = std::min(state.height, c.bottom + kContentMargin);
      if (right > left && bottom > top) tess.TessBaseAPISetRectangle(state.api, left, top, right - left, bottom - top);
    }
  }
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancel_requested;
  monitor.cancel_this = &state;
  monitor.set_deadline_msecs(static_cast<int>(state.options.recognition_timeout.count()));
  if (tess.TessBaseAPIRecognize(state.api, &monitor) != 0) {
    if (state.cancel.load() || monitor.deadline_exceeded()) {
      // Tesseract's own deadline can stop the recognition just before the caller's wait ends: the
      // same time-out, so the same outcome, whichever of the two saw it first.
      state.gave_up = true;
      return fail(timed_out_text(state.options));
    }
    return fail(platform_error_text("The OCR engine failed to recognize the image", kErrorFailed));
  }
  std::vector<OcrEngineLine> lines;
  const OwnedIterator<TessResultIterator> owned(tess.TessBaseAPIGetIterator(state.api), tess.TessResultIteratorDelete);
  TessResultIterator* it = owned.get();
  if (!it) return lines;
  const TessPageIterator* at = tess.TessResultIteratorGetPageIteratorConst(it);
  // Where the iterator stands on no element of a level, that level has no box.
  const auto empty = [&tess, at](TessPageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    return !tess.TessPageIteratorBoundingBox(at, level, &left, &top, &right, &bottom);
  };
  if (empty(tesseract::RIL_TEXTLINE)) return lines;
  do {
    if (empty(tesseract::RIL_WORD)) continue;
    OcrEngineLine line;
    line.text = take_text(tess, tess.TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE));
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    do {
      OcrEngineWord word;
      word.text = take_text(tess, tess.TessResultIteratorGetUTF8Text(it, tesseract::RIL_WORD));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (tess.TessPageIteratorBoundingBox(at, tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
        word.x = static_cast<float>(left);
        word.y = static_cast<float>(top);
        word.width = static_cast<float>(right - left);
        word.height = static_cast<float>(bottom - top);
      }
      line.words.push_back(std::move(word));
      if (tess.TessPageIteratorIsAtFinalElement(at, tesseract::RIL_TEXTLINE, tesseract::RIL_WORD)) break;
    } while (tess.TessResultIteratorNext(it, tesseract::RIL_WORD));
    lines.push_back(std::move(line));
  } while (tess.TessResultIteratorNext(it, tesseract::RIL_TEXTLINE));
  return lines;
}

}  // namespace

TesseractEngine::TesseractEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
TesseractEngine::~TesseractEngine() = default;
TesseractEngine::TesseractEngine(TesseractEngine&&) noexcept = default;
TesseractEngine& TesseractEngine::operator=(TesseractEngine&&) noexcept = default;

const OcrLanguage& TesseractEngine::language() const { return state_->language; }

std::uint32_t TesseractEngine::max_image_dimension() const { return state_->options.max_image_dimension; }

bool TesseractEngine::gave_up() const { return state_->gave_up.load(); }

Result<std::vector<OcrEngineLine>> TesseractEngine::recognize(const OcrImage& image) {
  if (state_->gave_up.load()) {
    return fail(platform_error_text("The OCR engine gave up on a recognition that ran out of time", kErrorBusy));
  }
  const std::uint64_t expected = std::uint64_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.rgba.size() != expected ||
      image.width > static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return fail(platform_error_text(
        fmt::format("The image is not {} by {} RGBA pixels", image.width, image.height), kErrorInvalidArgument));
  }
  state_->rgba = std::make_shared<const std::vector<std::uint8_t>>(image.rgba);
  state_->width = static_cast<int>(image.width);
  state_->height = static_cast<int>(image.height);
  state_->cancel = false;
  auto state = state_;
  auto result = call_with_time_limit<Result<std::vector<OcrEngineLine>>>(
      [state]() { return run_recognition(*state); }, state_->options.recognition_timeout);
  if (!result) {
    state_->cancel = true;
    state_->gave_up = true;
    return fail(timed_out_text(state_->options));
  }
  state_->tess.TessBaseAPIClear(state_->api);
  // The recognition is over: its copy of the pixels (as large as the screen) is not kept beside the
  // engine until the next one. The layout memo holds on to them for as long as it needs them.
  state_->rgba.reset();
  return std::move(*result);
}

Result<TesseractEngine> open_tesseract_engine(const OcrLanguage& language, const TesseractEngineOptions& options) {
  auto library = tesseract_functions();
  if (!library) return fail(platform_error_text(library.error(), kErrorFailed));
  // Tesseract would open its language data with fopen, a descriptor without close-on-exec: a process
  // started while the engine loads (a web process, the PDF worker) would inherit it. The data is read
  // here instead, through our file layer, whose descriptors no child keeps, and handed over in memory.
  auto data =
      base::read_file(base::posix_file_system(), language_data_path(options.tessdata_dir, language.tesseract_code));
  const auto missing = [&] {
    return fail(platform_error_text(fmt::format("The OCR language data {} could not be loaded from {}",
                                                language.tesseract_code, options.tessdata_dir),
                                    kErrorNotFound));
  };
  if (!data || data->empty() || data->size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return missing();
  }
  auto state = std::make_shared<TesseractEngine::State>(**library);
  if (!state->api) return fail(platform_error_text("The OCR engine could not be created", kErrorFailed));
  state->language = language;
  state->options = options;
  const TesseractFunctions& tess = state->tess;
  // Tesseract's own messages about broken data go to stderr; the caller gets the error below.
  if (tess.TessBaseAPIInit5(state->api, reinterpret_cast<const char*>(data->data()), static_cast<int>(data->size()),
                            language.tesseract_code.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, nullptr, nullptr, 0,
                            false) != 0) {
    return missing();
  }
  // A capture carries no resolution, so Tesseract estimates it from the text, as its command does for
  // such a PNG, and says so on every page; its notes would flood our standard error.
  tess.TessBaseAPISetVariable(state->api, "debug_file", "/dev/null");
  // A screen is columns, panels, tables and dialogs, not one uniform block of text: the library's
  // default (a single block) joins the lines of side-by-side columns and loses ruled tables. Each
  // recognition first looks at the layout (see run_recognition); the result iterator gives the
  // blocks in reading order.
  return TesseractEngine(std::move(state));
}

}  // namespace tolvek::os::ocr
