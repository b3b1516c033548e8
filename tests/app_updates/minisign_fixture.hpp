#pragma once
// A minisign key pair made with the minisign program in a fresh folder, and signatures made with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string encode(std::string_view text) { return base::base64_encode(base::as_bytes(text)); }

class MinisignKeys {
 public:
  explicit MinisignKeys(const std::filesystem::path& dir, std::string_view name = "key")
      : public_key_(dir / (std::string(name) + ".pub")), secret_key_(dir / (std::string(name) + ".key")) {
    const auto made = run_process({"minisign", "-G", "-p", public_key_.string(), "-s", secret_key_.string(), "-W"});
    EXPECT_EQ(made.exit_code, 0) << made.err;
  }

  // The public-key file, and its base64 form (the updater's key text).
  std::string public_key_file() const { return read_text(public_key_); }
  std::string key_text() const { return encode(public_key_file()); }
  const std::filesystem::path& public_key_path() const { return public_key_; }

  // The .minisig text of `file` with the trusted comment; the legacy form on request.
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment, bool legacy = false) const {
    const std::string signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", secret_key_.string(), "-m", file.string(),
                                  "-x", signature, "-t", std::string(trusted_comment)};
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    const auto signed_ = run_process(argv);
    EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
    return read_text(signature);
  }

 private:
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

}  // namespace tolvek::test
