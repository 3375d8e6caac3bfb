// The generic value: exact integers, member order, repeated keys, access.

#include <gtest/gtest.h>

#include "test_records.h"

namespace quarn::json::test {
namespace {

TEST(ValueRead, KeepsKindsAndOrder) {
  // The last number is 2^64 - 1. A reader that went through double would round it to 2^64, so
  // writing it back exactly shows integers are kept whole.
  auto v = read<Value>(R"({"b":1,"a":[true,false,null,-5,1.5,"s"],"c":{},"d":18446744073709551615})");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(write(*v), R"({"b":1,"a":[true,false,null,-5,1.5,"s"],"c":{},"d":18446744073709551615})");
  const Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->as_array(), nullptr);
  const Value::Array& items = *a->as_array();
  EXPECT_EQ(items[0].as_bool(), true);
  EXPECT_TRUE(items[2].is_null());
  EXPECT_EQ(items[3].kind(), Value::Kind::negative_integer);
  EXPECT_EQ(items[3].as_i64(), -5);
  // An accessor whose type cannot hold the number gives nullopt; it neither wraps nor rounds.
  EXPECT_EQ(items[3].as_u64(), std::nullopt);
  EXPECT_EQ(items[4].as_f64(), 1.5);
  EXPECT_EQ(items[4].as_i64(), std::nullopt);
  EXPECT_EQ(*items[5].as_string(), "s");
  EXPECT_EQ(v->find("d")->as_u64(), 18446744073709551615ull);
  EXPECT_EQ(v->find("d")->as_i64(), std::nullopt);
  EXPECT_EQ(v->find("missing"), nullptr);
}

TEST(ValueRead, RepeatedKeyFoundInLargeObjects) {
  // Beyond the scanned size the repeated key is found through the key set.
  std::string body = "{";
  // Each member ends in a comma, so either tail below can follow directly.
  for (int i = 0; i < 40; ++i) body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string ok_body = body + "\"end\":0}";
  const std::string repeated = body + "\"k3\":0}";
  EXPECT_TRUE(read<Value>(ok_body).ok());
  auto r = read<Value>(repeated);
  ASSERT_FALSE(r.ok());
  // The repeated "k3" takes four characters after body, so the error is placed at its closing
  // quote, before the value is read.
  EXPECT_EQ(r.error(), "duplicate field `k3` at line 1 column " + std::to_string(body.size() + 4));
}

TEST(ValueBuild, NumbersNormaliseAndCompare) {
  EXPECT_EQ(Value(5).kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(Value(-5).kind(), Value::Kind::negative_integer);
  // A signed value that is not negative is stored as unsigned, which makes these equal; 7 and 7.0
  // differ in kind and stay unequal.
  EXPECT_EQ(Value(std::int64_t{7}), Value(7u));
  EXPECT_NE(Value(7), Value(7.0));
  Object o;
  o.insert_or_assign("z", Value(1));
  o.insert_or_assign("a", Value(2));
  // Assigning to a present key replaces the value in its first position, so z stays ahead of a.
  o.insert_or_assign("z", Value(3));
  EXPECT_EQ(write(Value(o)), R"({"z":3,"a":2})");
  EXPECT_TRUE(o.erase("z"));
  EXPECT_FALSE(o.erase("z"));
  EXPECT_EQ(write(Value(o)), R"({"a":2})");
}

}  // namespace
}  // namespace quarn::json::test
