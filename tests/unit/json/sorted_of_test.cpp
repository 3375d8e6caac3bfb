// A value taken into the sorted form in memory is what writing it and
// reading the text back gives, the trip the page's arguments used to make.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json.h"
#include "json/sorted_value.h"

namespace quarn::json {
namespace {

SortedValue through_text(const Value& value) {
  auto back = read<SortedValue>(write(value));
  EXPECT_TRUE(back.ok()) << back.error();
  return back.ok() ? *back : SortedValue();
}

TEST(SortedOf, GivesWhatTheTripThroughTextGives) {
  const char* texts[] = {
      "null",
      "true",
      "0",
      "-0",
      "-0.0",
      "18446744073709551615",
      "-9223372036854775808",
      "1.0",
      "1.5e300",
      "5e-324",
      R"("é\u0000\"")",
      "[]",
      "{}",
      R"({"b":1,"a":[true,{"z":null,"y":[-1,2.25]}],"":"empty key"})",
      R"([[[[1]]],{"k":{"k":{"k":"deep"}}}])",
  };
  for (const char* text : texts) {
    auto value = read<Value>(text);
    ASSERT_TRUE(value.ok()) << text << ": " << value.error();
    SortedValue sorted = sorted_of(*value);
    EXPECT_EQ(sorted, through_text(*value)) << text;
    EXPECT_EQ(write(sorted), write(through_text(*value))) << text;
  }
}

TEST(SortedOf, KeepsNumberKindsAndSortsMembers) {
  auto value = read<Value>(R"({"b":2,"a":-3,"c":4.0})");
  ASSERT_TRUE(value.ok());
  SortedValue sorted = sorted_of(*value);
  EXPECT_EQ(write(sorted), R"({"a":-3,"b":2,"c":4.0})");
  EXPECT_EQ(sorted.member("a")->as_number().kind, Number::Kind::negative_integer);
  EXPECT_EQ(sorted.member("b")->as_number().kind, Number::Kind::unsigned_integer);
  EXPECT_EQ(sorted.member("c")->as_number().kind, Number::Kind::floating);
}

TEST(SortedOf, ValuesMadeInCodeFollowTheirWrittenForm) {
  // Reading never gives these; a value made in code can hold them.
  Object o;
  o.insert_or_assign("nan", std::nan(""));
  o.insert_or_assign("inf", std::numeric_limits<double>::infinity());
  o.insert_or_assign("neg", -7);
  Value value{std::move(o)};
  EXPECT_EQ(sorted_of(value), through_text(value));
  EXPECT_TRUE(sorted_of(value).member("nan")->is_null());
}

}  // namespace
}  // namespace quarn::json
