// Installs a package over a tree and writes one number a line after each step, for the kill loop.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "app_updates/tree_install.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  long steps = 0;
  const auto installed = tolvek::app_updates::install_package_tree(
      tolvek::base::as_bytes(package), argv[2], [&steps](std::string_view) {
        std::printf("%ld\n", ++steps);
        std::fflush(stdout);
      });
  if (!installed) std::fprintf(stderr, "%s\n", installed.error().c_str());
  return installed ? 0 : 1;
}
