/*
 * Finds every run of kSecretPiece bytes that also occurs in a given secret, so that a fragment is
 * caught as well as the whole. The constructor turns the secrets into sorted windows, a bit filter
 * and a table of the bytes they use; matches() searches with all three. overwrite() zeroes what it
 * finds in raw bytes, while filtered_if_held() puts a placeholder in text. Searching changes none
 * of the tables.
 */
#include "diagnostics/secret_pieces.hpp"

#include <algorithm>
#include <cstring>

#include <boost/json.hpp>

#include "diagnostics/json_strings.hpp"
#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {
namespace {

constexpr unsigned kFilterBits = 16;

// memcpy allows any alignment. kSecretPiece must not exceed the 8 bytes of the window; bytes it
// does not fill stay zero, so equal pieces give equal windows.
std::uint64_t window_at(const char* at) {
  std::uint64_t window = 0;
  std::memcpy(&window, at, kSecretPiece);
  return window;
}

// Keeps the top 16 bits of the product, so a slot runs from 0 to 65535 and fits the filter's 1024
// words.
std::size_t filter_slot(std::uint64_t window) {
  return static_cast<std::size_t>((window * 0x9e3779b97f4a7c15ull) >> (64 - kFilterBits));
}

}  // namespace

SecretPieces::SecretPieces(const std::vector<std::string>& secrets) : filter_((std::size_t{1} << kFilterBits) / 64, 0) {
  for (const std::string& secret : secrets) {
    // A secret shorter than one piece has no window and is not looked for.
    if (secret.size() < kSecretPiece) continue;
    for (std::size_t from = 0; from + kSecretPiece <= secret.size(); ++from) windows_.push_back(window_at(secret.data() + from));
    for (char byte : secret) in_secret_[static_cast<unsigned char>(byte)] = true;
  }
  std::sort(windows_.begin(), windows_.end());
  windows_.erase(std::unique(windows_.begin(), windows_.end()), windows_.end());
  for (std::uint64_t window : windows_) {
    const std::size_t slot = filter_slot(window);
    // Slot 130 is bit 2 of word 2.
    filter_[slot / 64] |= std::uint64_t{1} << (slot % 64);
  }
}

// A clear bit proves the window absent. A set bit may come from another window with the same slot,
// so the binary search, which needs windows_ sorted, decides.
bool SecretPieces::holds(std::uint64_t window) const {
  const std::size_t slot = filter_slot(window);
  if (!(filter_[slot / 64] >> (slot % 64) & 1)) return false;
  return std::binary_search(windows_.begin(), windows_.end(), window);
}

std::vector<std::size_t> SecretPieces::matches(std::span<const char> bytes) const {
  std::vector<std::size_t> starts;
  if (windows_.empty() || bytes.size() < kSecretPiece) return starts;
  for (std::size_t at = 0; at + kSecretPiece <= bytes.size();) {
    // A byte that no secret holds rules out every window over it: most of a dump (pointers, zeros,
    // code addresses) is passed over a window's length at a time.
    if (!in_secret_[static_cast<unsigned char>(bytes[at + kSecretPiece - 1])]) {
      at += kSecretPiece;
      continue;
    }
    if (holds(window_at(bytes.data() + at))) starts.push_back(at);
    // Moves by one byte even after a match, so overlapping matches are reported too, in the rising
    // order that both callers rely on.
    ++at;
  }
  return starts;
}

std::size_t SecretPieces::overwrite(std::span<char> bytes) const {
  // Every match is found on the bytes as they are, and only then overwritten.
  const std::vector<std::size_t> starts = matches(bytes);
  std::size_t overwritten = 0;
  std::size_t covered_until = 0;
  for (std::size_t start : starts) {
    // Starts after the bytes already cleared, so none is counted twice. If a piece were 6 bytes,
    // starts 10 and 12 would clear 10 to 15, then 16 and 17: 8 bytes, not 12.
    const std::size_t from = std::max(start, covered_until);
    covered_until = start + kSecretPiece;
    std::memset(bytes.data() + from, 0, covered_until - from);
    overwritten += covered_until - from;
  }
  return overwritten;
}

std::string SecretPieces::filtered(std::string_view text) const {
  std::optional<std::string> out = filtered_if_held(text);
  return out ? std::move(*out) : std::string(text);
}

std::optional<std::string> SecretPieces::filtered_if_held(std::string_view text) const {
  const std::vector<std::size_t> starts = matches(text);
  if (starts.empty()) return std::nullopt;
  // True on a UTF-8 continuation byte (10xxxxxx). Runs are widened over these, so that valid text
  // is not cut inside a character.
  auto continuation = [&](std::size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80; };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < starts.size();) {
    std::size_t from = starts[i];
    // With 6-byte pieces, starts 3, 4 and 9 would move the end from 9 to 10 to 15, and one
    // placeholder would stand for bytes 3 to 14.
    std::size_t until = from + kSecretPiece;
    // Overlapping and touching windows make one run.
    while (++i < starts.size() && starts[i] <= until) until = starts[i] + kSecretPiece;
    while (from > copied && continuation(from)) --from;
    while (continuation(until)) ++until;
    out.append(text, copied, from - copied);
    out += filtered_text();
    copied = until;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

void filter_secret_pieces(boost::json::value& value, const SecretPieces& pieces) {
  if (pieces.empty()) return;
  for_each_json_string(value, [&](boost::json::string& text) {
    // A string without a match yields nullopt and is left unassigned, which spares a copy.
    if (auto out = pieces.filtered_if_held(std::string_view(text.data(), text.size()))) text = *out;
  });
}

}  // namespace tolvek::diagnostics
