/*
 * Defines the accessor that looks up the listed functions in libtesseract.so.5.
 */
#include "os/ocr/tesseract_library.hpp"

namespace tolvek::os::ocr {

TOLVEK_DEFINE_LATE_LIBRARY(tesseract_functions, TesseractFunctions, "libtesseract.so.5", TOLVEK_TESSERACT_FUNCTIONS)

}  // namespace tolvek::os::ocr
