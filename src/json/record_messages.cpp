/*
 * Builds the texts for records whose fields do not match the input, kept out of the templates
 * because they depend only on names and counts.
 */
#include <string>

#include "json/record_io.h"

namespace quarn::json::detail {

// Index 1 for a record Kill of 2 fields gives: invalid length 1, expected struct Kill with 2
// elements.
std::string invalid_length_message(std::size_t index, std::string_view record, std::size_t fields) {
  std::string text = "invalid length " + std::to_string(index) + ", expected struct ";
  text += record;
  text += " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
  return text;
}

std::string missing_field_message(std::string_view key) {
  std::string text = "missing field `";
  text += key;
  text += '`';
  return text;
}

std::string duplicate_field_message(std::string_view key) {
  std::string text = "duplicate field `";
  text += key;
  text += '`';
  return text;
}

}  // namespace quarn::json::detail
