/*
 * Lets a test send context commands by name and read what they answer. send() builds a CommandCall
 * whose reply callback fills a Box shared with the returned PendingCall; call() and the upload
 * helpers wait on it at once. The static helpers then parse the JSON text and record a test
 * failure when a command succeeded or failed against expectation. The path helpers name the files
 * a command should leave under data_, so the disk can be checked beside the answer.
 */
#pragma once
// A real App with the presets store registered, the real context command list behind the real
// dispatcher, the data directory emptied before each test, and the real PDF text worker for PDF
// uploads. Office readers are not installed, as in a program without the document-text code.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "config/app_config.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "pdf_text/worker_run.hpp"

namespace tolvek::context::test {

namespace bj = boost::json;
namespace stdfs = std::filesystem;

struct Answer {
  bool ok = false;
  std::string json;
};

// A call sent to the dispatcher; `wait()` gives its answer.
class PendingCall {
 public:
  // Owned jointly by the PendingCall and the reply callback, so an answer that arrives after the
  // test stopped waiting still has a live place to go.
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
  };
  std::shared_ptr<Box> box = std::make_shared<Box>();

  // On a timeout this returns a failed Answer whose text is itself a JSON string, so error_of()
  // can parse it and yields <no answer>. The answer is copied out, not taken, so waiting again
  // gives the same one.
  Answer wait(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(box->mutex);
    box->changed.wait_for(lock, limit, [&] { return box->answer.has_value(); });
    return box->answer.value_or(Answer{false, "\"<no answer>\""});
  }
  bool answered() const {
    std::lock_guard lock(box->mutex);
    return box->answer.has_value();
  }
};

// A file that cannot be opened reads as an empty string; check stdfs::exists() to tell a missing
// file from an empty one.
inline std::string file_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put_file(const stdfs::path& path, std::string_view bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::string> entries_of(const stdfs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an end iterator instead of an
  // exception, hence an empty list.
  for (const auto& e : stdfs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ContextCommandTest : public testing::Test {
 protected:
  ContextCommandTest()
      : app_(config::GeneratedContext{}, desktop::AppOptions{false, 4}),
        store_(std::make_shared<ContextPresetsStore>()),
        table_(context_commands()) {
    app_.manage(store_);
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir) << dir.error();
    data_ = *dir;
    std::error_code ignored;
    // This deletes whatever app_data_dir() names, so that directory must hold nothing worth
    // keeping.
    stdfs::remove_all(data_, ignored);
    stdfs::create_directories(data_);
    DocumentTextReaders readers;
    readers.probe_pdf = [](const stdfs::path& path) {
      return pdf_text::probe_pdf_text(path, {TOLVEK_PDF_WORKER_HOST, {}});
    };
    // The readers live outside the fixture, so each construction installs them again and replaces
    // a probe that an earlier test put in.
    install_document_text_readers(readers);
  }
  // Members are destroyed in reverse order, table_ before app_. Joining both pools first keeps the
  // table and the paths alive until the pools' work is over.
  ~ContextCommandTest() override {
    app_.workers().join();
    app_.blocking().join();
  }

  // Returns without waiting for the answer, so a test can have several commands under way. A
  // payload is either a JSON value or RawBytes.
  PendingCall send(const std::string& name, desktop::Payload payload, desktop::Headers headers = {}) {
    PendingCall pending;
    desktop::CommandCall c;
    c.name = name;
    c.payload = std::move(payload);
    c.headers = std::move(headers);
    c.window = "main";
    c.app = &app_;
    c.reply = desktop::CommandReply([box = pending.box](bool ok, std::string text) {
      std::lock_guard lock(box->mutex);
      box->answer = Answer{ok, std::move(text)};
      box->changed.notify_all();
    });
    EXPECT_TRUE(desktop::dispatch_ipc_command(table_, app_.workers(), std::move(c))) << name;
    return pending;
  }

  Answer call(const std::string& name, bj::value args = bj::object{}) { return send(name, std::move(args)).wait(); }

  // A document upload with the given headers (name, value) and raw body.
  Answer upload(const std::string& command, desktop::Headers headers, std::string body) {
    // The body travels as raw bytes, so the identifier and file name have to go in the headers.
    return send(command, desktop::RawBytes{std::move(body)}, std::move(headers)).wait();
  }
  Answer upload_to_project(const std::string& project, const std::string& file_name, std::string body) {
    return upload("project_context_add_material", {{"x-project-id", project}, {"x-file-name", file_name}},
                  std::move(body));
  }
  Answer upload_to_preset(const std::string& preset, const std::string& file_name, std::string body) {
    return upload("context_preset_add_material", {{"x-preset-id", preset}, {"x-file-name", file_name}},
                  std::move(body));
  }

  // A failed command is recorded as a test failure and gives null, which status_of() and list_of()
  // turn into an empty object or array so that the test can go on.
  static bj::value value_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.json;
    if (!answer.ok) return nullptr;
    return bj::parse(answer.json);
  }
  static bj::object status_of(const Answer& answer) {
    auto v = value_of(answer);
    return v.is_object() ? v.as_object() : bj::object{};
  }
  static bj::array list_of(const Answer& answer) {
    auto v = value_of(answer);
    return v.is_array() ? v.as_array() : bj::array{};
  }
  // An error answer must be a JSON string, since value_to throws on another kind. An unexpected
  // success is recorded and gives an empty string.
  static std::string error_of(const Answer& answer) {
    EXPECT_FALSE(answer.ok) << answer.json;
    if (answer.ok) return {};
    return bj::value_to<std::string>(bj::parse(answer.json));
  }

  // The identifier of the preset named `name` in a list answer.
  static std::string id_named(const bj::array& list, std::string_view name) {
    for (const auto& p : list) {
      if (p.at("name").as_string() == name) return std::string(p.at("id").as_string());
    }
    ADD_FAILURE() << "no preset named " << name;
    return {};
  }
  std::string create_preset(const std::string& name) {
    // The command answers with the list of presets, so the new one is found by its name. Use a
    // name not yet taken: with duplicates, id_named() returns the first match.
    return id_named(list_of(call("context_preset_create_empty", {{"name", name}})), name);
  }

  stdfs::path presets_file() const { return data_ / "context-presets.json"; }
  stdfs::path preset_dir(const std::string& id) const { return data_ / "context-preset-materials" / id; }
  stdfs::path project_file(const std::string& id) const { return data_ / "project-context" / (id + ".json"); }
  stdfs::path project_dir(const std::string& id) const { return data_ / "project-materials" / id; }

  desktop::App app_;
  // The same store object that was handed to app_, kept here so that a test can reach it directly.
  std::shared_ptr<ContextPresetsStore> store_;
  desktop::CommandTable table_;
  stdfs::path data_;
};

}  // namespace tolvek::context::test
