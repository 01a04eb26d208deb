#include "core/bounded_json.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace quillet {
namespace {

using Json = nlohmann::json;

// Walks a text without building values. Subclasses see scalars with their depth; returning false
// from any handler stops the walk.
class Walker : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t& name) override {
    if (depth_ == 1) top_level_key_ = name;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }

 protected:
  virtual bool scalar() { return true; }
  virtual bool enter() {
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  size_t depth_ = 0;
  std::string top_level_key_;
  std::optional<std::string> error_;
};

// Builds the value as the reader goes, one container per level on an explicit stack, so that a
// single pass both checks the nesting and makes the value. Lists of integers 0 to 255 in the
// places the caller names are kept as bytes, one byte each, instead of one JSON value each.
// A list at a byte-list place, in the order of the text: its bytes when the quick reader read it
// (its text then reads "[]"), or nothing when it left it to the JSON library.
using PreparedLists = std::vector<std::optional<std::vector<uint8_t>>>;

class TreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(size_t max_depth, ByteListPlaces byte_lists, PreparedLists* prepared = nullptr)
      : max_depth_(max_depth), byte_lists_(byte_lists), prepared_(prepared) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override {
    if (prepared_open_) return mismatch();
    if (bytes_ && value <= 255) {
      bytes_->push_back(static_cast<uint8_t>(value));
      return true;
    }
    return add(value);
  }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(std::move(value)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    keys_.back() = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (!open(Json::array())) return false;
    const std::span<const std::string> names(keys_.data(), keys_.size() - 1);  // the list's own is last
    if (byte_lists_ == nullptr || !byte_lists_(names)) return true;
    bytes_.emplace();
    if (prepared_ == nullptr) return true;
    if (next_prepared_ == prepared_->size()) return mismatch();
    if (auto& read = (*prepared_)[next_prepared_++]) {
      bytes_ = std::move(*read);
      prepared_open_ = true;
    }
    return true;
  }
  bool end_array() override {
    prepared_open_ = false;
    if (bytes_) {
      *open_.back() = Json::binary(std::move(*bytes_));
      bytes_.reset();
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  Json& value() { return root_; }
  bool too_deep() const { return too_deep_; }
  // Whether the quick reader and this one saw other lists at byte-list places.
  bool mismatched() const { return mismatched_ || (prepared_ != nullptr && next_prepared_ != prepared_->size()); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool mismatch() {
    mismatched_ = true;
    return false;
  }

  // Anything but a byte ends the byte list: the bytes read so far become numbers again.
  void spill_bytes() {
    if (!bytes_) return;
    Json& list = *open_.back();
    for (uint8_t byte : *bytes_) list.push_back(byte);
    bytes_.reset();
  }

  // Places value in the innermost open container (or as the whole value) and answers where.
  Json* place(Json&& value) {
    spill_bytes();
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    Json& member = container[keys_.back()];
    member = std::move(value);
    return &member;
  }

  bool add(Json&& value) {
    if (prepared_open_) return mismatch();
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
    if (prepared_open_) return mismatch();
    if (open_.size() == max_depth_) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    keys_.emplace_back();
    return true;
  }

  bool close() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }

  size_t max_depth_;
  ByteListPlaces byte_lists_;
  PreparedLists* prepared_;
  size_t next_prepared_ = 0;
  bool prepared_open_ = false;  // the innermost list came from the quick reader
  bool mismatched_ = false;
  Json root_;
  std::vector<Json*> open_;         // the containers being filled, outermost first
  std::vector<std::string> keys_;   // the member each open container is filling ("" in a list)
  std::optional<std::vector<uint8_t>> bytes_;  // the innermost list, while it holds only bytes
  bool too_deep_ = false;
  std::optional<std::string> error_;
};

// The quick reader of byte lists: a 64 x 64 picture is 16,384 numbers, which the JSON library's
// reader takes one token at a time (each copied into a buffer and converted). This walks the text
// as far as it needs to know where it is (strings, nesting, member names), reads each list at a
// byte-list place that holds only the numbers 0 to 255 in plain notation, and writes the text
// again with those lists as "[]". The JSON library then reads the rest, and checks all of it, as
// before. Anything it cannot place for sure (an escaped member name, nesting beyond the bounds,
// brackets that do not pair) ends it, and the text is read the usual way.
class QuickByteLists {
 public:
  QuickByteLists(std::string_view text, ByteListPlaces byte_lists, size_t max_depth)
      : text_(text), byte_lists_(byte_lists), max_depth_(max_depth) {}

  // False when the text is better read the usual way.
  bool read() {
    rewritten_.reserve(text_.size());
    size_t copied = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!read_string()) return false;
      } else if (c == '{' || c == '[') {
        if (c == '[' && at_byte_list_place()) {
          const size_t start = at_;
          if (auto bytes = read_bytes()) {
            rewritten_.append(text_.substr(copied, start - copied)).append("[]");
            copied = at_;
            prepared_.emplace_back(std::move(bytes));
            continue;
          }
          prepared_.emplace_back(std::nullopt);
        }
        if (frames_.size() == max_depth_) return false;
        frames_.push_back({c == '[', c == '{', {}});
        ++at_;
      } else if (c == '}' || c == ']') {
        if (frames_.empty() || frames_.back().is_list != (c == ']')) return false;
        frames_.pop_back();
        ++at_;
      } else {
        if (c == ',' && !frames_.empty() && !frames_.back().is_list) frames_.back().expects_name = true;
        ++at_;
      }
    }
    rewritten_.append(text_.substr(copied));
    return std::ranges::any_of(prepared_, [](const auto& list) { return list.has_value(); });
  }

  const std::string& rewritten() const { return rewritten_; }
  PreparedLists& prepared() { return prepared_; }

 private:
  struct Frame {
    bool is_list;
    bool expects_name;  // an object, before a member's name
    std::string name;   // the member being filled; "" in a list
  };

  bool at_byte_list_place() {
    names_.clear();
    for (const Frame& frame : frames_) names_.push_back(frame.name);
    return byte_lists_(names_);
  }

  // A string, from its opening quote; a member name is kept, unless escaped.
  bool read_string() {
    const size_t start = ++at_;
    bool escaped = false;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') {
        escaped = true;
        ++at_;
      }
      ++at_;
    }
    if (at_ >= text_.size()) return false;
    if (!frames_.empty() && frames_.back().expects_name) {
      if (escaped) return false;
      frames_.back().name = text_.substr(start, at_ - start);
      frames_.back().expects_name = false;
    }
    ++at_;
    return true;
  }

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void skip_spaces() {
    while (at_ < text_.size() && is_space(text_[at_])) ++at_;
  }

  // A list of numbers 0 to 255 from its "[", past its "]"; nothing (and the place unmoved) for
  // any other list.
  std::optional<std::vector<uint8_t>> read_bytes() {
    const size_t start = at_++;
    std::vector<uint8_t> bytes;
    skip_spaces();
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return bytes;
    }
    while (true) {
      skip_spaces();
      size_t digits = 0;
      unsigned value = 0;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9' && digits < 4) {
        value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
        ++digits;
        ++at_;
      }
      const bool plain = digits > 0 && digits <= 3 && value <= 255 && !(digits > 1 && text_[at_ - digits] == '0');
      skip_spaces();
      if (!plain || at_ >= text_.size() || (text_[at_] != ',' && text_[at_] != ']')) {
        at_ = start;
        return std::nullopt;
      }
      bytes.push_back(static_cast<uint8_t>(value));
      if (text_[at_++] == ']') return bytes;
    }
  }

  std::string_view text_;
  ByteListPlaces byte_lists_;
  size_t max_depth_;
  size_t at_ = 0;
  std::vector<Frame> frames_;
  std::vector<std::string> names_;
  std::string rewritten_;
  PreparedLists prepared_;
};

class MemberReader final : public Walker {
 public:
  explicit MemberReader(std::string_view name) : name_(name) {}
  bool number_integer(number_integer_t value) override { return take(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return take(value > static_cast<uint64_t>(INT64_MAX) ? std::nullopt : std::optional<int64_t>(value));
  }
  bool start_array(std::size_t) override { return depth_ > 0 && enter(); }
  std::optional<int64_t> value() const { return value_; }

 private:
  bool scalar() override { return depth_ > 0; }
  bool take(std::optional<int64_t> value) {
    if (depth_ == 1 && top_level_key_ == name_) value_ = value;
    return depth_ > 0;
  }
  std::string_view name_;
  std::optional<int64_t> value_;
};

}  // namespace

std::expected<Json, JsonRefusal> parse_bounded_json(std::string_view text, JsonBounds bounds,
                                                    ByteListPlaces byte_lists) {
  if (text.size() > bounds.max_bytes) {
    return std::unexpected(
        JsonRefusal{true, "the JSON text is larger than " + std::to_string(bounds.max_bytes) + " bytes"});
  }
  if (byte_lists != nullptr) {
    // Read the quick way where it applies; any refusal is left to the usual way, so that its
    // messages speak of the text as it was given.
    QuickByteLists quick(text, byte_lists, bounds.max_depth);
    if (quick.read()) {
      TreeBuilder builder(bounds.max_depth, byte_lists, &quick.prepared());
      if (Json::sax_parse(quick.rewritten(), &builder) && !builder.mismatched()) return std::move(builder.value());
    }
  }
  TreeBuilder builder(bounds.max_depth, byte_lists);
  Json::sax_parse(text, &builder);
  if (builder.too_deep()) {
    return std::unexpected(
        JsonRefusal{true, "the JSON text is nested deeper than " + std::to_string(bounds.max_depth) + " levels"});
  }
  if (builder.error()) return std::unexpected(JsonRefusal{false, *builder.error()});
  return std::move(builder.value());
}

std::optional<int64_t> top_level_integer(std::string_view text, std::string_view name) {
  MemberReader reader(name);
  Json::sax_parse(text, &reader);
  return reader.value();
}

}  // namespace quillet
