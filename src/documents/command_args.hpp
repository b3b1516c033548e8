#pragma once
// The argument records of the documents commands, as the page sends them.

#include <string>
#include <type_traits>
#include <vector>

#include "json/codec.hpp"

namespace tolvek::documents {

// The extensions the dialog offers, without their dots.
struct PickFilesArgs {
  std::vector<std::string> extensions;
};
constexpr auto json_record(std::type_identity<PickFilesArgs>) {
  namespace j = tolvek::json;
  return j::record<PickFilesArgs>("ContextFilesPickArgs", j::required("extensions", &PickFilesArgs::extensions));
}

// The identifier the pick answered for the file.
struct ReadFileArgs {
  std::string id;
};
constexpr auto json_record(std::type_identity<ReadFileArgs>) {
  namespace j = tolvek::json;
  return j::record<ReadFileArgs>("ContextFileReadArgs", j::required("id", &ReadFileArgs::id));
}

}  // namespace tolvek::documents
