#include "core/bounded_json.h"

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
class TreeBuilder final : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(size_t max_depth, ByteListPlaces byte_lists) : max_depth_(max_depth), byte_lists_(byte_lists) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override {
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
    if (byte_lists_ != nullptr && byte_lists_(names)) bytes_.emplace();
    return true;
  }
  bool end_array() override {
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
  const std::optional<std::string>& error() const { return error_; }

 private:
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
    place(std::move(value));
    return true;
  }

  bool open(Json&& container) {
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
  Json root_;
  std::vector<Json*> open_;         // the containers being filled, outermost first
  std::vector<std::string> keys_;   // the member each open container is filling ("" in a list)
  std::optional<std::vector<uint8_t>> bytes_;  // the innermost list, while it holds only bytes
  bool too_deep_ = false;
  std::optional<std::string> error_;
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
