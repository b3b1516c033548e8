// The update manifest ("linux-latest.json") and the package it names, on the platform's public
// storage, with the ways a package download can go wrong.

#include <boost/json/serialize.hpp>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

// Both routes read the stored release on each request, so a change counts from the next request
// on; with nullopt the manifest answers 204 and the package 404.
void FakePlatform::set_update_release(std::optional<UpdateRelease> release) {
  std::lock_guard lock(mutex_);
  update_release_ = std::move(release);
}

std::string FakePlatform::update_package_url() const { return server_.base_url() + kUpdatePackageRoute; }

void FakePlatform::route_updates() {
  route("GET", kUpdateManifestRoute, [this](const RecordedRequest&) {
    std::lock_guard lock(mutex_);
    if (!update_release_) {
      ScriptedAnswer nothing;
      nothing.status = 204;
      nothing.chunked = false;
      return nothing;
    }
    const boost::json::object manifest{{"version", update_release_->version},
                                       {"notes", update_release_->notes},
                                       {"url", server_.base_url() + kUpdatePackageRoute},
                                       {"signature", update_release_->signature}};
    return text_answer(200, "application/json", boost::json::serialize(manifest));
  });
  route("GET", kUpdatePackageRoute, [this](const RecordedRequest&) {
    // The release is copied under the lock and cut into pieces after it, so a set_update_release()
    // in the meantime neither waits for that work nor changes the bytes of this answer.
    std::optional<UpdateRelease> release;
    {
      std::lock_guard lock(mutex_);
      release = update_release_;
    }
    if (!release) return text_answer(404, "text/plain", "no such object");
    ScriptedAnswer answer;
    answer.headers.emplace_back("Content-Type", "application/gzip");
    const std::string& bytes = release->package;
    // Cut-off and stalled downloads carry only the first half, rounded down: of a 9-byte package 4
    // bytes are served.
    const std::size_t served = release->serving == PackageServing::cut_off || release->serving == PackageServing::stalled
                                   ? bytes.size() / 2
                                   : bytes.size();
    // A piece size of 0 becomes 1, since the loop below would otherwise never advance. The last
    // piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2.
    const std::size_t piece = std::max<std::size_t>(release->piece, 1);
    for (std::size_t at = 0; at < served; at += piece)
      answer.body.push_back({bytes.substr(at, std::min(piece, served - at)), release->piece_delay});
    // A whole package is the one mode sent without chunking; the two flags below choose what
    // follows the last piece.
    answer.chunked = release->serving != PackageServing::whole;
    answer.cut_after_body = release->serving == PackageServing::cut_off;
    answer.stall_after_body = release->serving == PackageServing::stalled;
    return answer;
  });
}

}  // namespace tolvek::test
