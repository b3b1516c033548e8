/*
 * Signs archives with minisign keys made for the test and checks which signatures, keys and
 * versions the updater accepts. A test takes the signature text apart into lines, changes one,
 * joins them again and encodes the result as base64, the form in which the verifier takes it. The
 * same input goes to the check of a file on disk and, in several tests, to the check of a buffer
 * in memory, which must agree. The version is judged in a separate step, on the trusted comment
 * that a successful verification returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/app_updates.hpp"
#include "app_updates/minisign.hpp"
#include "base/fs_faulty.hpp"
#include "minisign_fixture.hpp"

namespace tolvek::app_updates {
namespace {

using test::encode;
using test::read_text;
using test::write_text;
using testing::HasSubstr;

// A final newline ends the last line and does not start another: "a\n" gives one line, "a\n\n"
// gives two, the second empty. A carriage return stays part of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and the length becomes huge; substr cuts it to what
    // is left.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The line end also follows the last line, so tests for a missing final newline have to cut it off
// again.
std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
  std::string out;
  for (const auto& line : lines) out += line + std::string(end);
  return out;
}

// The base64 line with one bit of its decoded byte `index` flipped.
std::string flip_decoded_bit(const std::string& line, std::size_t index) {
  auto bytes = base::base64_decode(line).value();
  // The line keeps its length and stays valid base64, so a refusal comes from the changed content
  // and not from the format. An index past the end throws.
  bytes.at(index) ^= 0x01;
  return base::base64_encode(bytes);
}

// The parameter chooses the signature form, true for legacy and false for prehashed, so each test
// here runs once for both forms.
class ArchiveSignature : public testing::TestWithParam<bool> {
 protected:
  bool legacy() const { return GetParam(); }

  // An archive of a few pieces of the read size, so that the streamed hash crosses piece boundaries.
  std::filesystem::path make_archive(std::string_view name = "tolvek-update.tar.gz") {
    const auto path = dir_ / std::string(name);
    std::string content;
    // Stops at the first whole piece that reaches 3,158,073 bytes: three times 1 MiB plus 12,345,
    // so that the end falls inside a read.
    for (int i = 0; content.size() < (3u << 20) + 12345; ++i) content += "piece " + std::to_string(i) + ";";
    write_text(path, content);
    return path;
  }

  std::string sign(const std::filesystem::path& file, std::string_view comment) {
    return keys_.sign(file, comment, legacy());
  }

  // Must stay above keys_, whose constructor already uses the path; members are initialised in the
  // order of their declaration.
  test::TempDir dir_{"app-updates"};
  test::MinisignKeys keys_{dir_.path()};
};

TEST_P(ArchiveSignature, AValidSignatureVerifiesTheFileAndTheBuffer) {
  const auto archive = make_archive();
  const std::string minisig = sign(archive, "version:0.4.0");
  const auto verified = verify_update_archive(archive, encode(minisig), keys_.key_text());
  ASSERT_TRUE(verified) << verified.error();
  EXPECT_EQ(verified->trusted_comment, "version:0.4.0");
  EXPECT_EQ(verified->size, std::filesystem::file_size(archive));

  const std::string bytes = read_text(archive);
  const auto status = verify_update_signature(base::as_bytes(bytes), encode(minisig), keys_.key_text());
  EXPECT_TRUE(status) << status.error();
  // Shows that the parameter really changes the form; otherwise both runs could test the same one
  // unnoticed.
  EXPECT_EQ(parse_signature_file(minisig)->form, legacy() ? SignatureForm::legacy : SignatureForm::prehashed);
}

TEST_P(ArchiveSignature, ATamperedArchiveFails) {
  const auto archive = make_archive();
  const std::string minisig = sign(archive, "version:0.4.0");
  std::string bytes = read_text(archive);
  // One flipped bit in the middle keeps the size, so the change can be found only through the
  // content.
  bytes[bytes.size() / 2] ^= 0x20;
  write_text(archive, bytes);
  const auto verified = verify_update_archive(archive, encode(minisig), keys_.key_text());
  ASSERT_FALSE(verified);
  EXPECT_THAT(verified.error(), HasSubstr("does not verify"));
  EXPECT_FALSE(verify_update_signature(base::as_bytes(bytes), encode(minisig), keys_.key_text()));
}

TEST_P(ArchiveSignature, ChangedSignatureFilesFail) {
  const auto archive = make_archive();
  const auto lines = lines_of(sign(archive, "version:0.4.0"));
  ASSERT_EQ(lines.size(), 4u);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* error;
  };
  // Works on a copy, so each case differs from the valid signature in a single line.
  auto with = [&](std::size_t index, std::string line) {
    auto changed = lines;
    changed[index] = std::move(line);
    return changed;
  };
  const Case cases[] = {
      // Raising the version in the trusted comment must break the global signature.
      {"trusted comment", with(2, "trusted comment: version:9.9.9"), "trusted comment does not verify"},
      {"global signature", with(3, flip_decoded_bit(lines[3], 5)), "trusted comment does not verify"},
      {"data signature", with(1, flip_decoded_bit(lines[1], 40)), "does not verify"},
      {"key id", with(1, flip_decoded_bit(lines[1], 3)), "another key"},
      {"untrusted comment", with(0, "untrusted comment: anything at all"), nullptr},
  };
  for (const auto& c : cases) {
    const auto verified = verify_update_archive(archive, encode(join_lines(c.lines)), keys_.key_text());
    if (c.error == nullptr) {
      EXPECT_TRUE(verified) << c.what << ": " << verified.error();
    } else {
      ASSERT_FALSE(verified) << c.what;
      EXPECT_THAT(verified.error(), HasSubstr(c.error)) << c.what;
    }
  }
}

TEST_P(ArchiveSignature, AnotherKeyFailsWhateverItsIdSays) {
  const auto archive = make_archive();
  // The second key pair lives in the same directory, so it needs a file name of its own.
  test::MinisignKeys other(dir_.path(), "other");
  const std::string minisig = other.sign(archive, "version:0.4.0", legacy());
  const auto by_id = verify_update_archive(archive, encode(minisig), keys_.key_text());
  ASSERT_FALSE(by_id);
  EXPECT_THAT(by_id.error(), HasSubstr("another key"));

  // The other key's signature relabelled with our key id still fails: the signatures are checked.
  auto lines = lines_of(minisig);
  auto signature = base::base64_decode(lines[1]).value();
  const auto our_key = parse_public_key_file(keys_.public_key_file()).value();
  // The key id starts at offset 2, behind the two algorithm bytes. With our id in place the check
  // for another key passes, and the refusal has to come from the signature itself.
  std::copy(our_key.key_id.begin(), our_key.key_id.end(), signature.begin() + 2);
  lines[1] = base::base64_encode(signature);
  const auto relabelled = verify_update_archive(archive, encode(join_lines(lines)), keys_.key_text());
  ASSERT_FALSE(relabelled);
  EXPECT_THAT(relabelled.error(), HasSubstr("does not verify"));
}

TEST_P(ArchiveSignature, CrlfLineEndsAndAMissingFinalNewlineAreAccepted) {
  const auto archive = make_archive();
  const auto lines = lines_of(sign(archive, "version:0.4.0"));
  const auto key_lines = lines_of(keys_.public_key_file());
  std::string no_final = join_lines(lines);
  no_final.pop_back();
  std::string key_no_final = join_lines(key_lines, "\r\n");
  // Removes both characters of the last "\r\n"; cutting one would leave a lone carriage return.
  key_no_final.resize(key_no_final.size() - 2);
  for (const auto& [signature, key] : {std::pair{join_lines(lines, "\r\n"), join_lines(key_lines, "\r\n")},
                                       std::pair{no_final, key_no_final}}) {
    const auto verified = verify_update_archive(archive, encode(signature), encode(key));
    ASSERT_TRUE(verified) << verified.error();
    // The carriage return must not end up in the comment, where it would become part of the
    // version.
    EXPECT_EQ(verified->trusted_comment, "version:0.4.0");
  }
}

// A validly signed archive of an older or the same version is refused: nothing downgrades.
TEST_P(ArchiveSignature, TheSignedVersionDecidesAgainstDowngrades) {
  const auto archive = make_archive();
  struct Case {
    const char* comment;
    const char* release;
    const char* error;
  };
  // The installed version is 0.4.0 throughout. Newer passes, older and equal are refused, and a
  // trusted comment that names no version is an error of its own.
  for (const Case& c : {Case{"version:0.4.1", "0.4.1", nullptr},
                        Case{"version:0.3.9", "0.3.9", "UPDATE_VERSION_NOT_NEWER: the archive is 0.3.9, this app is 0.4.0"},
                        Case{"version:0.4.0", "0.4.0", "UPDATE_VERSION_NOT_NEWER: the archive is 0.4.0, this app is 0.4.0"},
                        Case{"timestamp:1 file:tolvek-update.tar.gz", "0.4.1", "UPDATE_VERSION_UNREADABLE: "}}) {
    const auto verified = verify_update_archive(archive, encode(sign(archive, c.comment)), keys_.key_text());
    // The signature is valid in all four cases, so a refusal below can come only from the version.
    ASSERT_TRUE(verified) << verified.error();
    const Status status = check_signed_archive_version(*verified, c.release, "0.4.0");
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << c.comment << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.comment;
      EXPECT_THAT(status.error(), testing::StartsWith(c.error));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, ArchiveSignature, testing::Bool(),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

// Needs no large archive and no choice of form: these tests are about malformed texts and
// unreadable files, so one small signed archive serves as the valid starting point.
class SignatureInput : public testing::Test {
 protected:
  void SetUp() override {
    archive_ = dir_ / "archive.bin";
    write_text(archive_, "a small archive");
    lines_ = lines_of(keys_.sign(archive_, "version:0.4.0"));
    key_lines_ = lines_of(keys_.public_key_file());
  }

  test::TempDir dir_{"app-updates"};
  test::MinisignKeys keys_{dir_.path()};
  std::filesystem::path archive_;
  std::vector<std::string> lines_, key_lines_;
};

TEST_F(SignatureInput, MalformedSignatureAndKeyTextsAreRefusedWithAReason) {
  const std::string good = join_lines(lines_);
  const std::string good_key = join_lines(key_lines_);
  auto sig_with = [&](std::size_t index, std::string line) {
    auto changed = lines_;
    changed[index] = std::move(line);
    return encode(join_lines(changed));
  };
  auto key_with = [&](std::size_t index, std::string line) {
    auto changed = key_lines_;
    changed[index] = std::move(line);
    return encode(join_lines(changed));
  };
  // Replaces the two algorithm bytes and leaves the key id and the signature as they were, so the
  // algorithm is the only thing to object to.
  auto algorithm = [&](const char* name) {
    auto bytes = base::base64_decode(lines_[1]).value();
    bytes[0] = static_cast<std::uint8_t>(name[0]);
    bytes[1] = static_cast<std::uint8_t>(name[1]);
    return base::base64_encode(bytes);
  };
  // The full line has 100 base64 characters for 74 bytes. The first 96 are 24 whole groups of 3
  // bytes, so the cut text still decodes, to 72 bytes.
  const std::string short_line = lines_[1].substr(0, 96);
  struct Case {
    const char* what;
    std::string signature;
    std::string key;
    const char* error;
  };
  // The cuts fall on groups of four characters, so that the length is refused and not the
  // encoding: 84 characters of the global signature give 63 bytes. For three lines, the search
  // backwards skips the final newline and keeps the text up to the one before it. A second final
  // newline counts as a fifth, empty line.
  const Case cases[] = {
      {"empty signature", "", encode(good_key), "expected 4 lines, found 0"},
      {"three lines", encode(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), encode(good_key), "found 3"},
      {"five lines", encode(good + "extra\n"), encode(good_key), "found 5"},
      {"two final newlines", encode(good + "\n"), encode(good_key), "found 5"},
      {"no untrusted comment", sig_with(0, "comment: x"), encode(good_key), "untrusted comment"},
      {"no trusted comment prefix", sig_with(2, "version:0.4.0"), encode(good_key), "trusted comment"},
      {"signature line not base64", sig_with(1, "RUQ*" + lines_[1].substr(4)), encode(good_key), "not base64"},
      {"signature line cut", sig_with(1, short_line), encode(good_key), "72 bytes instead of 74"},
      {"unknown algorithm", sig_with(1, algorithm("Xy")), encode(good_key), "unsupported signature algorithm \"Xy\""},
      {"global signature cut", sig_with(3, lines_[3].substr(0, 84)), encode(good_key), "63 bytes instead of 64"},
      {"oversized signature", encode(good + std::string(kMaxSignatureFileBytes, 'x')), encode(good_key), "longer than"},
      {"signature text not base64", good, encode(good_key), "the signature text"},
      {"signature not UTF-8", encode("untrusted comment: \xff\n"), encode(good_key), "utf-8"},
      {"no key", encode(good), "", "not configured"},
      {"key not base64", encode(good), "not base64!", "the public key text"},
      {"key of one line", encode(good), encode(key_lines_[1] + "\n"), "expected 2 lines"},
      {"key line cut", encode(good), key_with(1, key_lines_[1].substr(0, 52)), "invalid public key"},
      {"key comment missing", encode(good), key_with(0, "minisign public key"), "untrusted comment"},
  };
  for (const auto& c : cases) {
    const auto verified = verify_update_archive(archive_, c.signature, c.key);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_THAT(verified.error(), HasSubstr(c.error)) << c.what;
    const Status buffer = verify_update_signature(base::as_bytes("a small archive"), c.signature, c.key);
    ASSERT_FALSE(buffer) << c.what;
    // The file check and the buffer check must refuse with the same words, so a caller can treat
    // them alike.
    EXPECT_EQ(buffer.error(), verified.error()) << c.what;
  }
}

TEST_F(SignatureInput, TheBuildsKeySettingIsTheKeyChecked) {
  // The dev build sets no key: nothing verifies then. A build with a key refuses our test key's work.
  const auto key = configured_updater_public_key();
  const auto verified = verify_update_archive(archive_, encode(join_lines(lines_)), key.value_or(""));
  ASSERT_FALSE(verified);
  EXPECT_THAT(verified.error(), HasSubstr(key ? "another key" : "the updater public key is not configured"));
}

TEST_F(SignatureInput, AnUnreadableArchiveFailsWithTheSystemsText) {
  const std::string signature = encode(join_lines(lines_));
  const auto missing = verify_update_archive(dir_ / "missing.bin", signature, keys_.key_text());
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));

  // A directory can be opened for reading on Linux, so it is refused by its type and not by a
  // failed open.
  const auto folder = verify_update_archive(dir_.path(), signature, keys_.key_text());
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), HasSubstr("not a regular file"));

  // The first read fails with EIO while the archive itself is intact, so the error has to come
  // through the file system passed as the last argument.
  base::FaultyFileSystem faulty;
  faulty.fail_nth(base::FsOp::read, 1, EIO);
  const auto failed_read = verify_update_archive(archive_, signature, keys_.key_text(), faulty);
  ASSERT_FALSE(failed_read);
  EXPECT_THAT(failed_read.error(), HasSubstr("Input/output error"));
}

}  // namespace
}  // namespace tolvek::app_updates
