/*
 * Creates images from raw pixels, encoded bytes or a file, and keeps them in the app's resource
 * table, where pages refer to them by id. The three sources end in the same form, tightly packed
 * 8-bit RGBA with each side between 1 and max_image_side. A file passes the directory check first
 * and is then decoded like bytes sent by the page. The remaining commands look an image up by its
 * id and return its pixels or size.
 */
#include "desktop/plugins/image_resources.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <boost/json.hpp>
#include <cerrno>
#include <system_error>

#include "base/fs.hpp"
#include "base/glib_ptr.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/plugins/resources.hpp"
#include "json/command_args.hpp"

namespace tolvek::desktop {
namespace {

namespace bj = boost::json;

// Copies the pixels out, so the result does not depend on the pixbuf afterwards. The caller keeps
// its own reference.
Result<Image> from_pixbuf(GdkPixbuf* pixbuf) {
  // Both branches give a reference that `owned` must release: an extra one on the same pixbuf, or
  // a new pixbuf with an opaque alpha channel.
  const base::glib::Object<GdkPixbuf> owned(gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                             : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!owned) return fail("Could not convert the image to RGBA");
  GdkPixbuf* rgba = owned.get();
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  Image image;
  // The sign is tested before the casts, since a negative int would turn into a huge unsigned
  // value. The limit is applied before memory for the copy is allocated.
  if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > max_image_side ||
      static_cast<std::uint32_t>(height) > max_image_side || gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    return fail(fmt::format("images of {}x{} pixels are not accepted (at most {} on each side)", width, height,
                            max_image_side));
  }
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  // Pixbuf rows may be padded, so the source advances by the stride and the target by width * 4.
  // For a width of 3, row 2 is read at 2 * stride and written at byte 24. Copying row by row also
  // avoids reading padding after the last row, which need not exist.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  for (std::uint32_t row = 0; row < image.height; ++row)
    std::copy_n(pixels + static_cast<std::size_t>(row) * stride, std::size_t{image.width} * 4,
                image.rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{row} * image.width * 4));
  return image;
}

// Takes a Result so that the commands can pass on what a decoder returned; a failed image passes
// its error through and gets no id.
Result<ResourceId> add_image(App& app, Result<Image> image) {
  Image owned = TRY(std::move(image));
  return resource_table(app)->add(std::make_shared<Image>(std::move(owned)));
}

// The shared pointer keeps the image alive while the command reads it, even if the table lets go
// of it meanwhile.
Result<std::shared_ptr<Image>> image_arg(CommandCall& call) {
  auto rid = TRY(json_arg<ResourceId>(call, call.name, "rid"));
  return resource_table(*call.app)->get<Image>(rid);
}

void answer_rid(CommandCall& call, Result<ResourceId> rid) {
  if (!rid) return call.reply.fail(rid.error());
  call.reply.succeed(bj::value(*rid));
}

// Compares whole path components, not characters, so "/data/app2/x.png" is not inside "/data/app".
// Both paths must already be resolved, because ".." is treated here as an ordinary name.
bool inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
    if (d->empty()) continue;  // the trailing separator of "dir/"
    if (p == path.end() || *p != *d) return false;
  }
  return true;
}

}  // namespace

// Takes pixels that are already packed and demands the exact size: 2x2 pixels need 2 * 2 * 4 = 16
// bytes.
Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > max_image_side || height > max_image_side)
    return fail(fmt::format("images of {}x{} pixels are not accepted (at most {} on each side)", width, height,
                            max_image_side));
  // The first factor is widened so that the product is not computed in 32 bits.
  const std::size_t expected = std::size_t{width} * height * 4;
  if (rgba.size() != expected)
    return fail(fmt::format("an RGBA image of {}x{} pixels has {} bytes, not {}", width, height, expected, rgba.size()));
  return Image{width, height, std::move(rgba)};
}

// The size limit applies to the encoded bytes; the limit on the sides is checked after decoding,
// in from_pixbuf.
Result<Image> decode_image(const std::string& bytes) {
  if (bytes.empty()) return fail("Could not read the image: no bytes");
  if (bytes.size() > max_encoded_image) return fail(fmt::format("Could not read the image: more than {} bytes", max_encoded_image));
  const base::glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  base::glib::ErrorOut error;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), error.out());
  // A loader must be closed before it is released, even after a failed write. In that case the
  // error is already set, and GLib does not allow a set error to be overwritten, so close gets
  // null.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed) {
    return fail(fmt::format("Could not read the image: {}", error ? error.get()->message : "unknown format"));
  }
  // The loader owns this pixbuf, so it is not released here and must be copied while the loader
  // still exists.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return pixbuf ? from_pixbuf(pixbuf) : Result<Image>(fail("Could not read the image: unknown format"));
}

// Refuses relative paths and those outside the allowed directories. Links and ".." are resolved
// before the comparison, so "/data/../etc/x.png" is judged as "/etc/x.png", and the resolved path
// is the one opened.
Result<Image> read_image_file(const std::filesystem::path& path, const std::vector<std::filesystem::path>& allowed) {
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  bool permitted = !ec && path.is_absolute();
  if (permitted) {
    permitted = false;
    for (const auto& dir : allowed) {
      // Directories are resolved too, so that one reached through a link still matches. A
      // directory that cannot be resolved permits nothing.
      auto root = std::filesystem::weakly_canonical(dir, ec);
      if (!ec && inside(resolved, root)) permitted = true;
    }
  }
  if (!permitted)
    return fail(fmt::format("Not allowed to read an image outside the program's own directories: {}", path.string()));
  // Read close-on-exec: a web process started meanwhile must not inherit the file.
  auto read = base::read_text_file(base::posix_file_system(), resolved, max_encoded_image);
  if (!read && read.error().code == EFBIG)
    return fail(fmt::format("Could not read the image: more than {} bytes", max_encoded_image));
  if (!read) return fail(fmt::format("Could not open the image {}", path.string()));
  return decode_image(*read);
}

// A directory that cannot be determined is left out; if both are missing the list is empty and
// read_image_file refuses every path.
std::vector<std::filesystem::path> own_image_directories(const App& app) {
  std::vector<std::filesystem::path> dirs;
  if (auto data = app.app_data_dir()) dirs.push_back(*data);
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) dirs.push_back(exe.parent_path() / "resources");
  return dirs;
}

void add_image_commands(App& app) {
  resource_table(app);
  app.add_framework_command("plugin:image|new", [](CommandCall& call) {
    auto rgba = json_arg<std::vector<std::uint8_t>>(call, call.name, "rgba");
    if (!rgba) return call.reply.fail(rgba.error());
    auto width = json_arg<std::uint32_t>(call, call.name, "width");
    if (!width) return call.reply.fail(width.error());
    auto height = json_arg<std::uint32_t>(call, call.name, "height");
    if (!height) return call.reply.fail(height.error());
    answer_rid(call, add_image(*call.app, image_from_rgba(std::move(*rgba), *width, *height)));
  });
  app.add_framework_command("plugin:image|from_bytes", [](CommandCall& call) {
    auto bytes = json_arg<std::vector<std::uint8_t>>(call, call.name, "bytes");
    if (!bytes) return call.reply.fail(bytes.error());
    answer_rid(call, add_image(*call.app, decode_image(std::string(bytes->begin(), bytes->end()))));
  });
  app.add_framework_command("plugin:image|from_path", [](CommandCall& call) {
    auto path = json_arg<std::string>(call, call.name, "path");
    if (!path) return call.reply.fail(path.error());
    answer_rid(call, add_image(*call.app, read_image_file(*path, own_image_directories(*call.app))));
  });
  app.add_framework_command("plugin:image|rgba", [](CommandCall& call) {
    auto image = image_arg(call);
    if (!image) return call.reply.fail(image.error());
    // The pixels go out as a JSON array with one number per byte, so a 2x1 image answers with 8
    // numbers.
    bj::array out;
    out.reserve((*image)->rgba.size());
    for (auto byte : (*image)->rgba) out.push_back(byte);
    call.reply.succeed(out);
  });
  app.add_framework_command("plugin:image|size", [](CommandCall& call) {
    auto image = image_arg(call);
    if (!image) return call.reply.fail(image.error());
    call.reply.succeed(bj::object{{"width", (*image)->width}, {"height", (*image)->height}});
  });
}

}  // namespace tolvek::desktop
