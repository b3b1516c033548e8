#pragma once
// Merging a Chinese or Japanese reading (primary) with a reading in another language (secondary) of
// the same image, word by word, and rebuilding the lines from the kept words' geometry.

#include <cstddef>
#include <span>
#include <vector>

#include "autopilot/screen_capture/ocr_reading.hpp"

namespace tolvek::autopilot::screen_capture {

// True when the two word boxes overlap by more than 0.3 of the narrower width and more than 0.5 of
// the lower height.
bool words_overlap(const RecognizedWord& a, const RecognizedWord& b);

// A word of a reading by position: reading[line].words[word].
struct WordRef {
  std::size_t line = 0;
  std::size_t word = 0;
  friend bool operator==(const WordRef&, const WordRef&) = default;
};

// The words of the primary reading without a CJK letter that overlap none of the kept secondary words.
std::vector<WordRef> filter_overlapping_ocr_words(const OcrReading& primary,
                                                  std::span<const RecognizedWord> kept_secondary);

// A new reading from the two: where the primary reading found two or more CJK letters under a
// secondary word, the primary words stay; elsewhere the secondary word replaces them.
OcrReading merge_script_passes(const OcrReading& primary, const OcrReading& secondary);

}  // namespace tolvek::autopilot::screen_capture
