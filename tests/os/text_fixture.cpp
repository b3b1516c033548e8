/*
 * Turns text or drawing arguments into RGBA pixels for tests: ImageMagick's convert runs as a
 * child process and writes a temporary PNG, which libpng's simplified API then decodes. Both
 * render functions reserve a unique file name, let convert overwrite that file, load it through
 * read_png, and unlink it whether or not convert and the decoding succeeded. write_png goes the
 * opposite way and leaves its file with the caller. Problems come back as a failed Result or
 * Status with a message.
 */
#include "text_fixture.hpp"

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "support/process.hpp"

namespace tolvek::test {

Result<os::ocr::OcrImage> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return fail("cannot read " + path + ": " + image.message);
  image.format = PNG_FORMAT_RGBA;
  os::ocr::OcrImage out;
  out.width = image.width;
  out.height = image.height;
  // The size macro depends on the format chosen above, so the format must be set first. With four
  // bytes per pixel, a 10 by 5 image takes 200 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return fail("cannot decode " + path + ": " + image.message);
  }
  return out;
}

Status write_png(const os::ocr::OcrImage& image, const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr)) {
    return fail("cannot write " + path + ": " + png.message);
  }
  return {};
}

namespace {

Result<std::string> fixture_path() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ocr-fixture-XXXXXX.png";
  // The 4 is the length of ".png", which mkstemps keeps while it replaces the X characters inside
  // pattern itself. From here on, pattern names an existing file.
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) return fail("cannot create a fixture file");
  close(fd);
  return pattern;
}

}  // namespace

Result<os::ocr::OcrImage> render_drawing(const std::string& canvas, const std::vector<std::string>& arguments) {
  auto path = TRY(fixture_path());
  std::vector<std::string> argv = {"convert", "-size", canvas, "xc:white"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // PNG32 makes ImageMagick write RGBA even for a plain white canvas, which it could otherwise
  // store as grey or palette.
  argv.push_back("PNG32:" + path);
  auto result = run_process(argv);
  if (result.exit_code != 0) {
    unlink(path.c_str());
    return fail(fmt::format("convert failed ({}): {}", result.exit_code, result.err));
  }
  auto image = read_png(path);
  unlink(path.c_str());
  return image;
}

Result<os::ocr::OcrImage> render_text_image(const std::string& text, const TextImageStyle& style) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ocr-fixture-XXXXXX.png";
  const int fd = mkstemps(pattern.data(), 4);
  if (fd < 0) return fail("cannot create a fixture file");
  close(fd);
  // ImageMagick takes a backslash and "n" in a label as a line break; "%" and a leading "@" would be
  // special too, and the tests use neither.
  std::string label;
  for (char c : text) label += c == '\n' ? std::string("\\n") : std::string(1, c);
  auto result = run_process({"convert", "-background", "white", "-fill", "black", "-font", style.font,
                             "-pointsize", std::to_string(style.point_size), "label:" + label, "-bordercolor",
                             "white", "-border", std::to_string(style.border), "PNG32:" + pattern});
  if (result.exit_code != 0) {
    unlink(pattern.c_str());
    return fail(fmt::format("convert failed ({}): {}", result.exit_code, result.err));
  }
  auto image = read_png(pattern);
  unlink(pattern.c_str());
  return image;
}

}  // namespace tolvek::test
