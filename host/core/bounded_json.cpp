#include "core/bounded_json.h"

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

class DepthCheck final : public Walker {
 public:
  explicit DepthCheck(size_t max_depth) : max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }

 private:
  bool enter() override {
    Walker::enter();
    too_deep_ = depth_ > max_depth_;
    return !too_deep_;
  }
  size_t max_depth_;
  bool too_deep_ = false;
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

std::expected<Json, JsonRefusal> parse_bounded_json(std::string_view text, JsonBounds bounds) {
  if (text.size() > bounds.max_bytes) {
    return std::unexpected(
        JsonRefusal{true, "the JSON text is larger than " + std::to_string(bounds.max_bytes) + " bytes"});
  }
  DepthCheck check(bounds.max_depth);
  Json::sax_parse(text, &check);
  if (check.too_deep()) {
    return std::unexpected(
        JsonRefusal{true, "the JSON text is nested deeper than " + std::to_string(bounds.max_depth) + " levels"});
  }
  if (check.error()) return std::unexpected(JsonRefusal{false, *check.error()});
  return Json::parse(text, nullptr, false);
}

std::optional<int64_t> top_level_integer(std::string_view text, std::string_view name) {
  MemberReader reader(name);
  Json::sax_parse(text, &reader);
  return reader.value();
}

}  // namespace quillet
