#pragma once
// autopilot-profile.json: the saved AI workspace of capture analysis. The documents' text lies in
// files of the ai-materials directory, which each entry names; that name is reachable only through
// the checked accessor.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

std::string default_ai_model_id();
std::string default_reasoning_effort();

struct AutopilotMaterial;
constexpr auto json_record(std::type_identity<AutopilotMaterial>);

struct AutopilotMaterial {
  std::string id;
  std::string file_name;
  std::string mime_type;

  // The text file's name inside ai-materials; none when the stored text is not a bare file name.
  std::optional<std::string_view> local_file_name() const;
  // Refuses (and keeps the old name) when `name` is not a bare file name.
  bool set_local_file_name(std::string name);

  bool operator==(const AutopilotMaterial&) const = default;

 private:
  std::string local_file_name_;
  friend constexpr auto json_record(std::type_identity<AutopilotMaterial>);
};

constexpr auto json_record(std::type_identity<AutopilotMaterial>) {
  namespace j = tolvek::json;
  using M = AutopilotMaterial;
  return j::record<M>("AutopilotMaterial", j::required("id", &M::id), j::required("fileName", &M::file_name),
                      j::required("mimeType", &M::mime_type),
                      j::required("localFileName", &M::local_file_name_));
}

struct AutopilotProfile {
  std::vector<AutopilotMaterial> materials;
  std::string custom_instructions;
  std::string mode = "auto";
  std::string answer_style = "auto";
  std::string model = default_ai_model_id();
  std::string thinking_level = default_reasoning_effort();
  // An earlier form held a CV inline; read so that the loader can move it into a document.
  std::optional<std::string> cv_file_name;
  std::optional<std::string> cv_text;
  bool operator==(const AutopilotProfile&) const = default;
};

constexpr auto json_record(std::type_identity<AutopilotProfile>) {
  namespace j = tolvek::json;
  using P = AutopilotProfile;
  return j::record<P>("AutopilotProfile", j::defaulted("materials", &P::materials),
                      j::defaulted("customInstructions", &P::custom_instructions), j::defaulted("mode", &P::mode),
                      j::defaulted("answerStyle", &P::answer_style), j::defaulted("model", &P::model),
                      j::defaulted("thinkingLevel", &P::thinking_level),
                      j::legacy("cvFileName", &P::cv_file_name), j::legacy("cvText", &P::cv_text));
}

// A whole autopilot-profile.json (one value, only blanks after it).
Result<AutopilotProfile> autopilot_profile_parse(std::string_view text);
Status autopilot_material_parse(json::TextReader& reader, AutopilotMaterial& out);
// Indented; the legacy CV keys are never written.
std::string autopilot_profile_to_json_pretty(const AutopilotProfile& profile);
void autopilot_material_to_json_pretty(json::TextWriter& writer, const AutopilotMaterial& material);

}  // namespace tolvek::records
