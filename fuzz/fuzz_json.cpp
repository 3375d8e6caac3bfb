// Reads arbitrary bytes as a few record shapes and as a generic value. Any
// input must give a value or an error text, never a crash; a value that
// reads must write and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
// The record shapes of the codec's own tests.
#include "../tests/unit/json/test_records.h"

namespace {

using namespace quarn::json::test;

template <class T>
void read_write(std::string_view body) {
  auto value = quarn::json::read<T>(body);
  if (!value.ok()) {
    // Every failure names where it happened.
    if (value.error().find(" at line ") == std::string::npos) std::abort();
    return;
  }
  (void)quarn::json::write(*value);
  (void)quarn::json::write_pretty(*value);
}

void value_round_trip(std::string_view body) {
  auto value = quarn::json::read<quarn::json::Value>(body);
  if (!value.ok()) return;
  for (auto style : {quarn::json::Style::compact, quarn::json::Style::pretty}) {
    std::string text;
    quarn::json::write_to(text, *value, style);
    auto again = quarn::json::read<quarn::json::Value>(text);
    if (!again.ok() || !(*again == *value)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  read_write<Attach>(body);
  read_write<Pane>(body);
  read_write<IdOnly>(body);
  read_write<Spawn>(body);
  read_write<std::vector<std::string>>(body);
  value_round_trip(body);
  return 0;
}
