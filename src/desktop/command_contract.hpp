#pragma once
// A command declared once: its name, how it runs, which windows may call it, the record of its
// arguments, the type of its answer and the codes of the errors the page acts on. The dispatcher
// decodes the arguments into the record before the body runs, a debug build checks every answer
// against the declared type, and the page's command types are generated from the same declaration
// (app/contract_export), so the two ends cannot drift apart.
//
//   struct SaveKeyArgs { records::AiProvider provider; std::string api_key; };
//   constexpr auto json_record(std::type_identity<SaveKeyArgs>) {
//     return json::record<SaveKeyArgs>("ByokSaveApiKeyArgs", json::required("provider", &SaveKeyArgs::provider),
//                                      json::required("apiKey", &SaveKeyArgs::api_key));
//   }
//   desktop::declare<SaveKeyArgs, records::ByokSettingsView>(
//       "byok_save_api_key", RunKind::async, [](CommandCall& call, SaveKeyArgs args) { ... },
//       {.errors = {kByokDebugOnly}});
//
// Argument fields read as the one-argument readers do (json_arg, optional_arg, channel_arg): a
// required field is "invalid args `key` for command `name`: ...", an optional one is absent or null
// for none, a ProgressChannel<E> field is the page's channel. Fields are read in table order, and the
// first failure answers the call.
//
// An argument whose key names a project or a stored session ("projectId", "targetContextId",
// "sessionId", ...: owned_ids.hpp), or the project header a raw upload declares it reads, makes the
// command one the dispatcher checks against the signed-in account before the body runs, and
// "ACCOUNT_CHANGED" one of its errors (unless it skips the refused identifiers instead).

#include <boost/json/value.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "desktop/args.hpp"
#include "desktop/channel.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/owned_ids.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"
#include "json/typescript.hpp"

namespace tolvek::desktop {

// The arguments of a command that takes none: whatever the page sends is not read.
struct NoArgs {};

// The answer of a command that answers null.
struct NoAnswer {};

// The raw bytes a page uploads (documents), with the headers that name what they are.
struct RawUpload {
  std::string bytes;
  Headers headers;
};

// Raw bytes answered to the page (a file's contents).
struct BytesAnswer {};

// A channel the command reports on, with the type of the messages it sends.
template <typename Event>
struct ProgressChannel {
  Channel channel;
  bool send(const Event& event) const { return channel.send(json::to_value(event)); }
};

template <typename T>
inline constexpr bool is_progress_channel = false;
template <typename E>
inline constexpr bool is_progress_channel<ProgressChannel<E>> = true;

// Who may call the command and what it may fail with.
struct CommandAccess {
  // Window labels; empty: any window of the program.
  std::vector<std::string_view> windows;
  // The codes of the errors the page tells apart.
  std::vector<std::string_view> errors;
  // For a raw upload: the header naming the project its bytes go into, checked as an owned id.
  std::string_view project_header = {};
  // The identifiers of another account are left out of the arguments instead of refusing the call
  // (CommandEntry::skip_refused_ids).
  bool skip_refused_ids = false;
};

namespace detail {

template <class F, class Args>
Status decode_field(const CommandCall& call, const json::CommandPayload& payload, const F& field, Args& args) {
  using M = typename F::member_type;
  using C = typename F::codec;
  auto& member = args.*(field.member);
  if constexpr (is_progress_channel<M>) {
    member.channel = TRY(channel_arg(call, call.name, field.key));
    return {};
  } else {
    const boost::json::value* found = TRY(json::find_arg(call.name, field.key, payload));
    if (found == nullptr || (field.presence == json::Presence::optional && found->is_null())) {
      if (field.presence == json::Presence::required)
        return fail(json::invalid_args(field.key, call.name, json::missing_required_key(call.name, field.key)));
      if (field.make_default) member = field.make_default();
      else member = M{};
      return {};
    }
    if (Status read = C::read(*found, member, json::ValueMode::parsed); !read)
      return fail(json::invalid_args(field.key, call.name, read.error()));
    return {};
  }
}

template <class Args>
Result<Args> decode_args(CommandCall& call) {
  if constexpr (std::is_same_v<Args, NoArgs>) {
    return NoArgs{};
  } else if constexpr (std::is_same_v<Args, RawUpload>) {
    // Moved, not copied: an upload may be tens of megabytes. The payload keeps its kind, so a body
    // can still tell raw bytes from a JSON call.
    RawUpload upload;
    if (auto* raw = std::get_if<RawBytes>(&call.payload)) upload.bytes = std::move(raw->bytes);
    upload.headers = call.headers;
    return upload;
  } else {
    Args args{};
    Status status;
    const json::CommandPayload payload = command_payload(call);
    std::apply([&](const auto&... field) { ((status = status ? decode_field(call, payload, field, args) : status), ...); },
               json::RecordCodec<Args>::table.fields);
    TRY(status);
    return args;
  }
}

// Whether a successful JSON answer is the declared type; the failure text when it is not.
template <class Answer>
Status check_answer(std::string_view body) {
  if constexpr (std::is_same_v<Answer, NoAnswer>) {
    if (body != "null") return fail("it answered " + std::string(body.substr(0, 80)) + " where null was declared");
    return {};
  } else if constexpr (std::is_same_v<Answer, BytesAnswer>) {
    return {};
  } else {
    TRY(json::from_text<Answer>(body));
    return {};
  }
}

// In a debug build the call's reply checks the answer before it goes to the page: an answer of
// another type than declared is a fault of the command, answered as an error that names it.
template <class Answer>
void check_answers_of(CommandCall& call) {
#ifndef NDEBUG
  if constexpr (!std::is_same_v<Answer, BytesAnswer> && !std::is_same_v<Answer, boost::json::value>) {
    CommandReply original = call.reply;
    call.reply = CommandReply(
        CommandReply::Sink([original, name = call.name](bool ok, std::string body, ReplyForm form) {
          if (!ok) return original.fail_json_text(std::move(body));
          if (form == ReplyForm::bytes) return original.succeed_bytes(std::move(body));
          if (Status checked = check_answer<Answer>(body); !checked)
            return original.fail("the answer of " + name + " is not of its declared type: " + checked.error());
          original.succeed_json_text(std::move(body));
        }),
        // A pieced answer is checked as its whole text and handed on in pieces.
        CommandReply::PiecesSink([original, name = call.name](JsonPieces answer) {
          if (Status checked = check_answer<Answer>(json_pieces_text(answer)); !checked)
            return original.fail("the answer of " + name + " is not of its declared type: " + checked.error());
          original.succeed_json_pieces(std::move(answer));
        }));
  }
#else
  (void)call;
#endif
}

// The keys of the argument record that name a project or a stored session.
template <class Args>
std::vector<std::string_view> owned_keys_of() {
  if constexpr (std::is_same_v<Args, NoArgs> || std::is_same_v<Args, RawUpload>) {
    return {};
  } else {
    std::vector<std::string_view> keys;
    std::apply([&](const auto&... field) { ((owned_kind_of(field.key) ? keys.push_back(field.key) : void()), ...); },
               json::RecordCodec<Args>::table.fields);
    return keys;
  }
}

template <class T>
std::string typescript_args(json::TypeScriptWriter& writer) {
  if constexpr (std::is_same_v<T, NoArgs>) return "void";
  else if constexpr (std::is_same_v<T, RawUpload>) return "Uint8Array";
  else return json::typescript_type<T>(writer, json::Direction::input);
}

template <class T>
std::string typescript_answer(json::TypeScriptWriter& writer) {
  if constexpr (std::is_same_v<T, NoAnswer>) return "null";
  else if constexpr (std::is_same_v<T, BytesAnswer>) return "Uint8Array | number[]";
  else return json::typescript_type<T>(writer, json::Direction::output);
}

template <class Args, class Answer>
void describe_command(json::TypeScriptWriter& writer, std::string& args, std::string& answer) {
  args = typescript_args<Args>(writer);
  answer = typescript_answer<Answer>(writer);
}

}  // namespace detail

// The entry of a declared command. The body receives the decoded arguments; it answers the call's
// reply as any body does.
template <class Args, class Answer, class Body>
CommandEntry declare(std::string_view name, RunKind run, Body body, CommandAccess access = {}) {
  static_assert(std::is_invocable_v<Body&, CommandCall&, Args&&>, "the body takes the call and its arguments");
  CommandEntry entry;
  entry.name = name;
  entry.run = run;
  entry.body = [body = std::move(body)](CommandCall& call) mutable {
    auto args = detail::decode_args<Args>(call);
    if (!args) return call.reply.fail(args.error());
    detail::check_answers_of<Answer>(call);
    body(call, std::move(*args));
  };
  entry.windows = std::move(access.windows);
  entry.errors = std::move(access.errors);
  entry.owned_keys = detail::owned_keys_of<Args>();
  // Only a raw upload reads its headers.
  if constexpr (std::is_same_v<Args, RawUpload>) entry.project_header = access.project_header;
  entry.skip_refused_ids = access.skip_refused_ids;
  // Another account's project or session refuses the call.
  if (names_owned_ids(entry) && !entry.skip_refused_ids &&
      std::ranges::find(entry.errors, base::kAccountChanged) == entry.errors.end())
    entry.errors.push_back(base::kAccountChanged);
  entry.typescript = &detail::describe_command<Args, Answer>;
  return entry;
}

}  // namespace tolvek::desktop

template <class E>
struct tolvek::json::Codec<tolvek::desktop::ProgressChannel<E>> {
  using value_type = tolvek::desktop::ProgressChannel<E>;
  // The dispatcher reads channels itself: they belong to the calling page.
  static Status read(const boost::json::value&, value_type&, ValueMode) { return fail("a channel is not a value"); }
  static Status read(TextReader&, value_type&) { return fail("a channel is not a value"); }
  static std::string typescript(TypeScriptWriter& writer, Direction) {
    return "Progress<" + typescript_type<E>(writer, Direction::output) + ">";
  }
};
