#include "config/command_args.h"

#include "json/json.h"

namespace quarn::config {
namespace {

Status mismatch(const json::SortedValue& value, std::string_view expected) {
  return fail("invalid type: " + value.unexpected() + ", expected " + std::string(expected));
}

// The reader's texts end in " at line L column C"; a value that was never
// text has no position to report.
std::string without_position(std::string text) {
  auto at = text.rfind(" at line ");
  if (at != std::string::npos) text.resize(at);
  return text;
}

std::string fewer_elements(size_t length) {
  return "invalid length " + std::to_string(length) + ", expected fewer elements in array";
}

}  // namespace

Status decode_arg(const json::SortedValue& value, std::string& out) {
  if (!value.is_string()) return mismatch(value, "a string");
  out = value.as_string();
  return {};
}

Status decode_arg(const json::SortedValue& value, bool& out) {
  if (!value.is_bool()) return mismatch(value, "a boolean");
  out = value.as_bool();
  return {};
}

Status decode_arg(const json::SortedValue& value, std::vector<std::string>& out) {
  if (!value.is_array()) return mismatch(value, "a sequence");
  out.clear();
  for (const auto& element : value.as_array()) {
    std::string text;
    QUARN_TRY(decode_arg(element, text));
    out.push_back(std::move(text));
  }
  return {};
}

Status decode_arg(const json::SortedValue& value, std::vector<json::SortedValue>& out) {
  if (!value.is_array()) return mismatch(value, "a sequence");
  out = value.as_array();
  return {};
}

Status decode_arg(const json::SortedValue& value, std::vector<FeatherState>& out) {
  if (!value.is_array()) return mismatch(value, "a sequence");
  out.clear();
  for (const auto& element : value.as_array()) {
    QUARN_TRY_ASSIGN(auto feather, feather_from_value(element));
    out.push_back(std::move(feather));
  }
  return {};
}

// The value is written out and read back by the file rules: its objects are
// already sorted and free of repeated keys, so the reader meets the members
// in the order a reader of the value itself would. Only a record array that
// is too long reads differently from text ("trailing characters"); a value
// reports its length instead.
Result<FeatherState> feather_from_value(const json::SortedValue& value) {
  auto feather = json::read<FeatherState>(json::write(value));
  if (feather) return feather;
  std::string text = without_position(std::move(feather).error());
  if (text == "trailing characters") {
    const json::SortedValue* rect = nullptr;
    if (value.is_array() && value.as_array().size() > 3) rect = &value.as_array()[3];
    if (value.is_object()) rect = value.member("rect");
    if (rect && rect->is_array() && rect->as_array().size() > 4)
      return fail(fewer_elements(rect->as_array().size()));
    if (value.is_array()) return fail(fewer_elements(value.as_array().size()));
  }
  return fail(std::move(text));
}

}  // namespace quarn::config
