#pragma once
// Images that pages hand to the framework (tray and menu icons): RGBA pixels as resources
// ("plugin:image|new", "from_bytes", "from_path", "rgba", "size").

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek::desktop {

class App;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// Icons need no more; the cap keeps a page from making the core hold huge buffers.
inline constexpr std::uint32_t max_image_side = 4096;
inline constexpr std::size_t max_encoded_image = 16u << 20;

// Checks the sizes against the pixels.
Result<Image> image_from_rgba(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
// PNG, JPEG, ICO and the other formats of the installed image loaders.
Result<Image> decode_image(const std::string& bytes);
// Reads an image file of the program's own directories (`allowed`, compared after resolving links);
// any other path is refused, so that a page cannot make the core read files of its choice.
Result<Image> read_image_file(const std::filesystem::path& path, const std::vector<std::filesystem::path>& allowed);

// The directories `image|from_path` may read: the application-data directory and the program's
// installed resources beside the executable.
std::vector<std::filesystem::path> own_image_directories(const App& app);

void add_image_commands(App& app);

}  // namespace tolvek::desktop
