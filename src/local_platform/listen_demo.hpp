#pragma once
// The Listen demo on the local backend: every account may start one ("listen-demo"), and
// "listen-demo/prepare" answers three scenarios made from the recordings the front end ships
// (synthesised speech, with their texts in the folder's provenance.json): the Russian ones when the
// answer context asks for answers in Russian, else the English ones.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/fake_platform/fake_platform_demo.hpp"

namespace tolvek::local_platform {

// The scenarios of one language ("en" or "ru") read from the recordings folder: id (the file's
// name without ".wav"), question (its text) and the file in base64.
Result<std::vector<test::FakeDemoPlatform::Scenario>> read_demo_scenarios(const std::filesystem::path& folder,
                                                                          const std::string& language);

// Serves the demo routes on `platform` from the recordings folder; fails, serving nothing, when the
// folder does not hold the six recordings and their texts.
Result<std::unique_ptr<test::FakeDemoPlatform>> serve_listen_demo(test::FakePlatform& platform,
                                                                  const std::filesystem::path& folder);

// The folder of the recordings in this source tree.
std::filesystem::path demo_recordings_folder();

}  // namespace tolvek::local_platform
