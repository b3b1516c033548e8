#pragma once
// The last guard of a crash dump before it leaves the machine: not only whole copies of a held
// secret are removed, but every piece of it long enough to matter. A copy cut by a buffer's end, a
// 16-byte register or a partial copy (memcpy in steps, a header line being built) holds no whole
// secret, yet enough of one to help guess it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

namespace tolvek::diagnostics {

// The shortest run of bytes that counts as a piece of a secret: secrets shorter than this are not
// held (see kShortestKnownSecret), and shorter runs turn up by chance in ordinary data.
inline constexpr std::size_t kSecretPiece = 8;

// Every kSecretPiece-byte window of the given secrets, at every offset of each (a secret of n bytes
// has n - 7 of them), for finding any of them at any offset of a buffer.
class SecretPieces {
 public:
  explicit SecretPieces(const std::vector<std::string>& secrets);

  bool empty() const { return windows_.empty(); }
  // Overwrites with zeros every byte of `bytes` that lies in a run of kSecretPiece bytes equal to a
  // window of a secret, so that no such run survives, wherever it stands and however the runs
  // overlap. The length stays, so every offset in the bytes stays valid. Gives the number of bytes
  // overwritten.
  std::size_t overwrite(std::span<char> bytes) const;
  // The text with each run of bytes that overwrite would clear replaced by "[Filtered]"; a run that
  // cuts into a UTF-8 character takes the whole character.
  std::string filtered(std::string_view text) const;
  // The same, or nothing when the text holds no such run (then it stays as it is).
  std::optional<std::string> filtered_if_held(std::string_view text) const;

 private:
  bool holds(std::uint64_t window) const;
  // Where the windows of a secret start in `bytes`, in order.
  std::vector<std::size_t> matches(std::span<const char> bytes) const;

  std::vector<std::uint64_t> windows_;  // sorted, each once
  std::vector<std::uint64_t> filter_;   // a bit per hash of a window: most offsets are ruled out here
  bool in_secret_[256] = {};            // the bytes that occur in any secret
};

// Every string of the value (not the keys) filtered as SecretPieces::filtered does, in place.
void filter_secret_pieces(boost::json::value& value, const SecretPieces& pieces);

}  // namespace tolvek::diagnostics
