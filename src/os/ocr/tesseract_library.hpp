#pragma once
// Tesseract (libtesseract, through its C interface), opened when the first OCR engine is made: no
// start of the program pays for loading it and Leptonica, which the warm-up after the first paint or
// the first capture then does on the capture thread.
#include <tesseract/capi.h>

#include "base/late_library.hpp"
#include "base/result.hpp"

namespace tolvek::os::ocr {

// The functions the engine calls.
#define TOLVEK_TESSERACT_FUNCTIONS(F)     \
  F(TessBaseAPICreate)                    \
  F(TessBaseAPIDelete)                    \
  F(TessBaseAPIInit5)                     \
  F(TessBaseAPISetVariable)               \
  F(TessBaseAPISetImage)                  \
  F(TessBaseAPISetPageSegMode)            \
  F(TessBaseAPISetRectangle)              \
  F(TessBaseAPIAnalyseLayout)             \
  F(TessBaseAPIRecognize)                 \
  F(TessBaseAPIGetIterator)               \
  F(TessBaseAPIClear)                     \
  F(TessPageIteratorDelete)               \
  F(TessPageIteratorBegin)                \
  F(TessPageIteratorNext)                 \
  F(TessPageIteratorBoundingBox)          \
  F(TessPageIteratorBlockType)            \
  F(TessPageIteratorIsAtFinalElement)     \
  F(TessResultIteratorDelete)             \
  F(TessResultIteratorNext)               \
  F(TessResultIteratorGetUTF8Text)        \
  F(TessResultIteratorGetPageIteratorConst) \
  F(TessDeleteText)

struct TesseractFunctions {
  TOLVEK_TESSERACT_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

// Opens the library on the first call (from any thread) and gives its functions, or why it could
// not be opened; every later call gives the same answer.
Result<const TesseractFunctions*> tesseract_functions();

}  // namespace tolvek::os::ocr
