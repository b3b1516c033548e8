/*
 * Turns breadcrumbs and report events into JSON values and back, and supplies the level names,
 * clock reading and event ids they use. scrub_report_event sends each event through
 * report_event_to_json, the scrubber and report_event_from_json, so the result of that round trip
 * is what gets reported: a member written here but not read back is lost. The writers cannot
 * refuse a record, while the readers stop at the first member that is missing or of the wrong kind
 * and return no partial record. Members the readers do not know are ignored. Nothing here keeps
 * state between calls.
 */
#include <boost/json.hpp>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "diagnostics/report_records.hpp"

#include "base/hex.hpp"
#include "base/random.hpp"

namespace tolvek::diagnostics {
namespace bj = boost::json;
namespace {

// The position of a name is the numeric value of its ReportLevel, and both lookups depend on that,
// so a new level must go at the same place in the enum and here.
constexpr std::array<std::string_view, 5> level_names{"debug", "info", "warning", "error", "fatal"};

// Seconds since the Unix epoch with a fraction, as the protocol's numeric timestamps are.
double seconds_of(ReportTime time) {
  // The count is in microseconds: 1,500,000 becomes 1.5. A double holds whole numbers exactly up
  // to 2^53, about 9e15, and present-day counts are near 1.7e15, so time_of can recover the exact
  // microsecond.
  return static_cast<double>(time.time_since_epoch().count()) / 1e6;
}

// Accepts integer and floating-point numbers alike, since a whole second may arrive without a
// fraction.
Result<ReportTime> time_of(const bj::value& value) {
  if (!value.is_number()) return fail("timestamp is not a number");
  const double seconds = value.to_number<double>();
  // The bound keeps the conversion below from overflowing: 1e11 seconds is 1e17 microseconds, well
  // inside a signed 64-bit count. NaN and infinity have to be refused first, as llround has no
  // meaningful result for them.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return fail("timestamp is out of range");
  // Rounds instead of truncating, because a decimal fraction is rarely exact in a double and a
  // value just under the intended microsecond would otherwise lose one.
  return ReportTime(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

// if_contains gives null for an absent key, so a missing member and one of another kind end in the
// same error. The text is copied out and does not depend on the JSON object afterwards.
Result<std::string> text_member(const bj::object& object, std::string_view key) {
  const bj::value* member = object.if_contains(key);
  if (!member || !member->is_string()) return fail(fmt::format("{} is not a text", key));
  return std::string(member->get_string());
}

// An unknown level name is an error, not a fallback to some default level.
Result<ReportLevel> level_member(const bj::object& object) {
  auto name = TRY(text_member(object, "level"));
  auto level = report_level_from_name(name);
  if (!level) return fail(fmt::format("unknown level {}", name));
  return *level;
}

// Addresses travel as text because a JSON reader that keeps numbers as doubles would lose low bits
// above 2^53.
std::string address_text(std::uint64_t address) { return fmt::format("0x{:x}", address); }

// Inverse of address_text: "0x1f" gives 31.
Result<std::uint64_t> address_member(const bj::object& object, std::string_view key) {
  auto text = TRY(text_member(object, key));
  std::uint64_t value = 0;
  // from_chars does not take a "0x" prefix in base 16, so it is cut off here. Without the prefix
  // the view is left empty, which makes "1f" fail the check below instead of being read as
  // hexadecimal.
  const std::string_view digits = std::string_view(text).substr(text.starts_with("0x") ? 2 : text.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // The end has to be reached as well: for "0x1g" from_chars succeeds with 1 and stops at the "g".
  // A value of more than 64 bits is reported through the error code.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return fail(fmt::format("{} is not an address", key));
  return value;
}

// Boost.JSON has separate signed and unsigned kinds. A value built from a std::uint64_t is
// unsigned, while the parser yields a signed one for a small number such as 5, so both are
// accepted and negative numbers refused.
Result<std::uint64_t> count_member(const bj::object& object, std::string_view key) {
  const bj::value* member = object.if_contains(key);
  if (member && member->is_uint64()) return member->get_uint64();
  if (member && member->is_int64() && member->get_int64() >= 0) return static_cast<std::uint64_t>(member->get_int64());
  return fail(fmt::format("{} is not a count", key));
}

// The "current" and "crashed" flags are constants, since the thread is the one that made the
// report; thread_from_json does not read them back.
bj::value thread_to_json(const ReportThread& thread) {
  bj::array frames;
  for (const StackFrame& frame : thread.frames) {
    bj::object out{{"instruction_addr", address_text(frame.instruction_addr)},
                     {"package", frame.module},
                     {"image_addr", address_text(frame.image_addr)}};
    // The symbol's address is written only along with its name, so an address set on a frame
    // without a symbol does not survive the round trip.
    if (frame.symbol) {
      out["symbol"] = *frame.symbol;
      out["symbol_addr"] = address_text(frame.symbol_addr);
    }
    frames.push_back(std::move(out));
  }
  return bj::object{{"id", thread.id},
                      {"name", thread.name},
                      {"current", true},
                      {"crashed", false},
                      {"stacktrace", bj::object{{"frames", std::move(frames)}}}};
}

Result<ReportThread> thread_from_json(const bj::value& value) {
  if (!value.is_object()) return fail("thread is not an object");
  const bj::object& object = value.get_object();
  ReportThread out;
  out.id = TRY(count_member(object, "id"));
  out.name = TRY(text_member(object, "name"));
  const bj::value* stack = object.if_contains("stacktrace");
  // Yields null when "stacktrace" is absent, is not an object or has no "frames", so one check
  // covers each of these cases.
  const bj::value* frames = stack && stack->is_object() ? stack->get_object().if_contains("frames") : nullptr;
  if (!frames || !frames->is_array()) return fail("thread frames is not an array");
  for (const bj::value& entry : frames->get_array()) {
    if (!entry.is_object()) return fail("frame is not an object");
    const bj::object& frame = entry.get_object();
    StackFrame parsed;
    parsed.instruction_addr = TRY(address_member(frame, "instruction_addr"));
    parsed.module = TRY(text_member(frame, "package"));
    parsed.image_addr = TRY(address_member(frame, "image_addr"));
    // The symbol is optional, but once it is present its address is required too.
    if (frame.contains("symbol")) {
      std::string symbol = TRY(text_member(frame, "symbol"));
      parsed.symbol = std::move(symbol);
      parsed.symbol_addr = TRY(address_member(frame, "symbol_addr"));
    }
    out.frames.push_back(std::move(parsed));
  }
  return out;
}

bj::value image_to_json(const DebugImage& image) {
  bj::object out{{"type", "elf"},
                   {"code_file", image.code_file},
                   {"image_addr", address_text(image.image_addr)},
                   {"image_size", image.image_size}};
  // Empty ids are left out instead of written as empty texts; image_from_json leaves the field
  // empty when the member is absent, so both sides agree.
  if (!image.code_id.empty()) out["code_id"] = image.code_id;
  if (!image.debug_id.empty()) out["debug_id"] = image.debug_id;
  return out;
}

// Both ids may be absent, but one that is present must be a text. The "type" member is not
// checked.
Result<DebugImage> image_from_json(const bj::value& value) {
  if (!value.is_object()) return fail("debug image is not an object");
  const bj::object& object = value.get_object();
  DebugImage out;
  out.code_file = TRY(text_member(object, "code_file"));
  out.image_addr = TRY(address_member(object, "image_addr"));
  out.image_size = TRY(count_member(object, "image_size"));
  if (object.contains("code_id")) out.code_id = TRY(text_member(object, "code_id"));
  if (object.contains("debug_id")) out.debug_id = TRY(text_member(object, "debug_id"));
  return out;
}

}  // namespace

// Cuts the clock's finer digits off at once, so that a record compares equal to itself after a
// trip through JSON.
ReportTime report_now() { return std::chrono::time_point_cast<std::chrono::microseconds>(ReportClock::now()); }

// The level is used as an index without a range check, so it must be one of the enumerators.
std::string_view report_level_name(ReportLevel level) { return level_names[static_cast<std::size_t>(level)]; }

// The match is exact, including case: "Warning" finds nothing.
std::optional<ReportLevel> report_level_from_name(std::string_view name) {
  for (std::size_t i = 0; i < level_names.size(); ++i) {
    if (level_names[i] == name) return static_cast<ReportLevel>(i);
  }
  return std::nullopt;
}

// The message is omitted when unset, which keeps "no message" distinct from an empty one when read
// back.
bj::value breadcrumb_to_json(const Breadcrumb& breadcrumb) {
  bj::object out;
  out["type"] = breadcrumb.type;
  out["category"] = breadcrumb.category;
  if (breadcrumb.message) out["message"] = *breadcrumb.message;
  out["level"] = report_level_name(breadcrumb.level);
  out["data"] = breadcrumb.data;
  out["timestamp"] = seconds_of(breadcrumb.timestamp);
  return out;
}

// Type, category, level and timestamp are required here, even though Breadcrumb has defaults for
// some of them; message and data may be absent.
Result<Breadcrumb> breadcrumb_from_json(const bj::value& value) {
  if (!value.is_object()) return fail("breadcrumb is not an object");
  const bj::object& object = value.get_object();
  Breadcrumb out;
  auto type = TRY(text_member(object, "type"));
  out.type = std::move(type);
  auto category = TRY(text_member(object, "category"));
  out.category = std::move(category);
  if (object.contains("message")) {
    auto message = TRY(text_member(object, "message"));
    out.message = std::move(message);
  }
  auto level = TRY(level_member(object));
  out.level = level;
  if (const bj::value* data = object.if_contains("data")) {
    if (!data->is_object()) return fail("data is not an object");
    out.data = data->get_object();
  }
  const bj::value* timestamp = object.if_contains("timestamp");
  if (!timestamp) return fail("timestamp is missing");
  auto time = TRY(time_of(*timestamp));
  out.timestamp = time;
  return out;
}

// User, threads and debug_meta appear only when the event has them. Tags, fingerprint, contexts
// and breadcrumbs are written even when empty, because report_event_from_json insists on them.
bj::value report_event_to_json(const ReportEvent& event) {
  bj::object out;
  out["event_id"] = event.event_id;
  out["timestamp"] = seconds_of(event.timestamp);
  out["platform"] = "native";
  out["level"] = report_level_name(event.level);
  out["message"] = bj::object{{"formatted", event.message}};
  out["release"] = event.release;
  out["environment"] = event.environment;
  bj::object tags;
  // A key set twice keeps its first position but takes the last value: a=1, b=2, a=3 becomes a=3,
  // b=2.
  for (const auto& [key, tag] : event.tags) tags[key] = tag;
  out["tags"] = std::move(tags);
  bj::array fingerprint;
  for (const auto& entry : event.fingerprint) fingerprint.emplace_back(entry);
  out["fingerprint"] = std::move(fingerprint);
  out["contexts"] = event.contexts;
  if (event.user_id) out["user"] = bj::object{{"id", *event.user_id}};
  bj::array breadcrumbs;
  for (const auto& breadcrumb : event.breadcrumbs) breadcrumbs.push_back(breadcrumb_to_json(breadcrumb));
  out["breadcrumbs"] = bj::object{{"values", std::move(breadcrumbs)}};
  if (event.thread) out["threads"] = bj::object{{"values", bj::array{thread_to_json(*event.thread)}}};
  if (!event.debug_images.empty()) {
    bj::array images;
    for (const DebugImage& image : event.debug_images) images.push_back(image_to_json(image));
    out["debug_meta"] = bj::object{{"images", std::move(images)}};
  }
  return out;
}

// Any failure, even in a single breadcrumb, frame or image, fails the whole event, and
// scrub_report_event then returns nothing for it.
Result<ReportEvent> report_event_from_json(const bj::value& value) {
  if (!value.is_object()) return fail("event is not an object");
  const bj::object& object = value.get_object();
  ReportEvent out;
  out.event_id = TRY(text_member(object, "event_id"));
  const bj::value* timestamp = object.if_contains("timestamp");
  if (!timestamp) return fail("timestamp is missing");
  auto time = TRY(time_of(*timestamp));
  out.timestamp = time;
  auto level = TRY(level_member(object));
  out.level = level;
  const bj::value* message = object.if_contains("message");
  if (!message || !message->is_object()) return fail("message is not an object");
  auto formatted = TRY(text_member(message->get_object(), "formatted"));
  out.message = std::move(formatted);
  auto release = TRY(text_member(object, "release"));
  out.release = std::move(release);
  auto environment = TRY(text_member(object, "environment"));
  out.environment = std::move(environment);
  const bj::value* tags = object.if_contains("tags");
  if (!tags || !tags->is_object()) return fail("tags is not an object");
  // Boost.JSON objects iterate in insertion order, so the tags come back in the order they were
  // written.
  for (const auto& member : tags->get_object()) {
    if (!member.value().is_string()) return fail(fmt::format("tag {} is not a text", std::string_view(member.key())));
    out.tags.emplace_back(member.key(), member.value().get_string());
  }
  const bj::value* fingerprint = object.if_contains("fingerprint");
  if (!fingerprint || !fingerprint->is_array()) return fail("fingerprint is not an array");
  for (const auto& entry : fingerprint->get_array()) {
    if (!entry.is_string()) return fail("fingerprint entry is not a text");
    out.fingerprint.emplace_back(entry.get_string());
  }
  const bj::value* contexts = object.if_contains("contexts");
  if (!contexts || !contexts->is_object()) return fail("contexts is not an object");
  // Checks only that each context is itself an object; what lies inside it is copied as it stands.
  for (const auto& member : contexts->get_object()) {
    if (!member.value().is_object()) return fail(fmt::format("context {} is not an object", std::string_view(member.key())));
  }
  out.contexts = contexts->get_object();
  if (const bj::value* user = object.if_contains("user")) {
    if (!user->is_object()) return fail("user is not an object");
    auto user_id = TRY(text_member(user->get_object(), "id"));
    out.user_id = std::move(user_id);
  }
  const bj::value* breadcrumbs = object.if_contains("breadcrumbs");
  if (!breadcrumbs || !breadcrumbs->is_object()) return fail("breadcrumbs is not an object");
  const bj::value* values = breadcrumbs->get_object().if_contains("values");
  if (!values || !values->is_array()) return fail("breadcrumb values is not an array");
  for (const auto& entry : values->get_array()) {
    auto breadcrumb = TRY(breadcrumb_from_json(entry));
    out.breadcrumbs.push_back(std::move(breadcrumb));
  }
  if (const bj::value* threads = object.if_contains("threads")) {
    const bj::value* list = threads->is_object() ? threads->get_object().if_contains("values") : nullptr;
    // ReportEvent has room for one thread, so an empty list or one with two threads is refused
    // instead of being cut down.
    if (!list || !list->is_array() || list->get_array().size() != 1) return fail("threads is not one thread");
    auto thread = TRY(thread_from_json(list->get_array()[0]));
    out.thread = std::move(thread);
  }
  if (const bj::value* meta = object.if_contains("debug_meta")) {
    const bj::value* images = meta->is_object() ? meta->get_object().if_contains("images") : nullptr;
    if (!images || !images->is_array()) return fail("debug images is not an array");
    for (const bj::value& entry : images->get_array()) {
      auto image = TRY(image_from_json(entry));
      out.debug_images.push_back(std::move(image));
    }
  }
  return out;
}

// Sixteen bytes at two digits each give the 32 digits that an event id has.
std::string new_event_id() {
  std::array<std::uint8_t, 16> bytes{};
  // Without randomness the id is all zeros: still a well-formed id, and the report is not lost.
  (void)base::fill_random(bytes);
  return base::hex_encode(bytes);
}

}  // namespace tolvek::diagnostics
