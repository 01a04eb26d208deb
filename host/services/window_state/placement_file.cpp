/*
 * Reads and writes the placement file as a JSON object that maps window labels to records of ten
 * members. Reading feeds nlohmann's SAX events into StrictReader, a state machine over three
 * levels (whole file, labels, one record). It fills a PlacementCache and stops at the first fault,
 * keeping the reason in fault, which parse_placement_file answers as the error. The kMembers table
 * drives both reading and writing, so the reader's checks and the writer's member order come from
 * one list.
 */
#include "services/window_state/placement_file.h"

#include "core/try.h"

#include <array>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quillet::window_state {

namespace {

// The record's members in file order; exactly one of the three fields is set.
struct Member {
  std::string_view name;
  // The pointer that is set also fixes the JSON type the member accepts: integer for the first
  // two, boolean for the flag.
  uint32_t PlacementRecord::* unsigned_field = nullptr;
  int32_t PlacementRecord::* signed_field = nullptr;
  bool PlacementRecord::* flag_field = nullptr;
};

// This order is the written order and the order in which missing members are reported. Width and
// height fill the first pointer slot; the others leave the earlier slots null.
const std::array<Member, 10> kMembers{{
    {"width", &PlacementRecord::width},
    {"height", &PlacementRecord::height},
    {"x", nullptr, &PlacementRecord::x},
    {"y", nullptr, &PlacementRecord::y},
    {"prev_x", nullptr, &PlacementRecord::prev_x},
    {"prev_y", nullptr, &PlacementRecord::prev_y},
    {"maximized", nullptr, nullptr, &PlacementRecord::maximized},
    {"visible", nullptr, nullptr, &PlacementRecord::visible},
    {"decorated", nullptr, nullptr, &PlacementRecord::decorated},
    {"fullscreen", nullptr, nullptr, &PlacementRecord::fullscreen},
}};

// Builds the cache from the parser's events and stops at the first doubtful value. The parser
// itself rejects bad syntax and bad UTF-8; duplicates, ranges and types are checked here.
class StrictReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Finished records only; returned only when the whole parse completes.
  PlacementCache cache;
  // Why the parse stopped; unset while it goes on.
  std::string fault;

  bool null() override { return other_value("null"); }
  bool boolean(bool value) override {
    // A boolean fits only the four flag members. At the file or label level, or in a numeric
    // member, it is a type fault.
    if (skipping() || unknown_member()) return true;
    if (!in_record() || !member().flag_field) return wrong_type("a boolean");
    record_.*member().flag_field = value;
    return true;
  }
  bool number_integer(number_integer_t value) override { return integer(value); }
  // For example, 9223372036854775808 becomes nullopt, which integer() reports as out of range.
  bool number_unsigned(number_unsigned_t value) override {
    // Beyond int64 is beyond every member's range too.
    return integer(value > uint64_t{std::numeric_limits<int64_t>::max()} ? std::nullopt
                                                                         : std::optional(static_cast<int64_t>(value)));
  }
  // Even 1.0 or 1e2 is refused: whole numbers must be written without fraction or exponent.
  bool number_float(number_float_t, const string_t&) override {
    if (skipping() || unknown_member()) return true;
    return fail("a number with a fraction or an exponent" + where());
  }
  bool string(string_t&) override { return other_value("a text"); }
  bool binary(binary_t&) override { return other_value("binary data"); }

  // The first object is the whole file and the second a record, which starts with cleared values
  // and seen flags so nothing carries over from the previous label. A deeper object as a member
  // value is a type fault.
  bool start_object(std::size_t) override {
    if (skipping() || unknown_member()) return enter_skipped();
    if (level_ == Level::Outside) {
      level_ = Level::Labels;
      return true;
    }
    if (level_ == Level::Labels) {
      level_ = Level::Record;
      record_ = {};
      seen_ = {};
      return true;
    }
    return wrong_type("an object");
  }
  bool start_array(std::size_t) override {
    if (skipping() || unknown_member()) return enter_skipped();
    return other_value("a list");
  }
  // Arrays are entered only through enter_skipped (start_array fails otherwise), so this always
  // closes a skipped one.
  bool end_array() override {
    --skip_depth_;
    return true;
  }
  bool end_object() override {
    if (skipping()) {
      --skip_depth_;
      return true;
    }
    if (level_ == Level::Labels) {
      level_ = Level::Outside;
      return true;
    }
    // Closing a record: every member must have appeared, else the first missing one in kMembers
    // order is named. Only a complete record enters the cache.
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (!seen_[i]) return fail("the record \"" + label_ + "\" has no member \"" + std::string(kMembers[i].name) + "\"");
    }
    cache.emplace(label_, record_);
    level_ = Level::Labels;
    return true;
  }
  // At label level the name opens a record, and a label already in the cache is refused. Inside a
  // record the name picks the member; for an unknown name member_ stays empty, so its value is
  // skipped.
  bool key(string_t& name) override {
    if (skipping()) return true;
    if (level_ == Level::Labels) {
      if (cache.contains(name)) return fail("the record \"" + name + "\" is given twice");
      label_ = name;
      return true;
    }
    // Reset first so that a value after an unknown key is never written into the previous member.
    member_.reset();
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (kMembers[i].name != name) continue;
      if (seen_[i]) return fail("the member \"" + name + "\" of \"" + label_ + "\" is given twice");
      seen_[i] = true;
      member_ = i;
    }
    return true;
  }
  // Syntax and UTF-8 errors end up in fault like the reader's own faults.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

 private:
  enum class Level { Outside, Labels, Record };

  bool skipping() const { return skip_depth_ > 0; }
  bool in_record() const { return level_ == Level::Record; }
  bool unknown_member() const { return in_record() && !member_; }
  const Member& member() const { return kMembers[*member_]; }
  bool enter_skipped() {
    ++skip_depth_;
    return true;
  }
  // For example ' in the member "x" of "main"', or ' for the record "main"' when a label's value
  // is not an object.
  std::string where() const {
    if (!in_record()) return level_ == Level::Labels ? " for the record \"" + label_ + "\"" : " for the whole file";
    return " in the member \"" + std::string(member().name) + "\" of \"" + label_ + "\"";
  }
  bool fail(std::string text) {
    fault = std::move(text);
    return false;
  }
  bool wrong_type(const std::string& found) { return fail(found + " is the wrong type" + where()); }
  // Values inside skipped containers or unknown members are ignored; anywhere else a null, text,
  // list or binary value is a type fault.
  bool other_value(const std::string& found) {
    if (skipping() || unknown_member()) return true;
    return wrong_type(found);
  }
  // Unsigned members take 0 to 4294967295 and signed ones the int32 range; e.g. -1 for width or
  // 2147483648 for x is out of range. A number outside a record or in a flag member is a type
  // fault.
  bool integer(std::optional<int64_t> value) {
    if (skipping() || unknown_member()) return true;
    if (!in_record() || member().flag_field) return wrong_type("a number");
    if (member().unsigned_field) {
      if (!value || *value < 0 || *value > std::numeric_limits<uint32_t>::max()) return out_of_range();
      record_.*member().unsigned_field = static_cast<uint32_t>(*value);
      return true;
    }
    if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<int32_t>::max()) {
      return out_of_range();
    }
    record_.*member().signed_field = static_cast<int32_t>(*value);
    return true;
  }
  bool out_of_range() { return fail("a number out of range" + where()); }

  Level level_ = Level::Outside;
  int skip_depth_ = 0;  // nesting inside a member whose name is not ours
  std::string label_;
  PlacementRecord record_;
  std::array<bool, kMembers.size()> seen_{};
  std::optional<std::size_t> member_;  // set while the current member is one of ours
};

}  // namespace

// The six aspect bits 1 to 32 sum to 63, so any value up to 63 is a valid mix; 64 and above are
// refused.
std::expected<PlacementFlags, std::string> PlacementFlags::from_bits(uint32_t bits) {
  if (bits > kAllBits) return std::unexpected("Invalid state flags bits: " + std::to_string(bits));
  return PlacementFlags(bits);
}

std::expected<PlacementCache, std::string> parse_placement_file(std::string_view text) {
  StrictReader reader;
  bool complete = false;
  try {
    // sax_parse answers false once the reader has stopped, and fault then holds the reason.
    complete = nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!complete) return std::unexpected(reader.fault);
  return std::move(reader.cache);
}

std::string serialize_placement_file(const PlacementCache& cache) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  // Records come out in the map's label order, each with all ten members in kMembers order.
  // Exactly one of the three checks below matches each member.
  for (const auto& [label, record] : cache) {
    auto& members = file[label] = nlohmann::ordered_json::object();
    for (const auto& member : kMembers) {
      if (member.unsigned_field) members[member.name] = record.*member.unsigned_field;
      if (member.signed_field) members[member.name] = record.*member.signed_field;
      if (member.flag_field) members[member.name] = record.*member.flag_field;
    }
  }
  // Labels come from the shell or from a file that parsed as UTF-8; replacing guards the rest.
  return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<PlacementCache, std::string> read_placement_file(const std::filesystem::path& path) {
  // A read failure is answered as it is, before any parsing.
  auto text = TRY(read_file(path));
  return parse_placement_file(text);
}

}  // namespace quillet::window_state
