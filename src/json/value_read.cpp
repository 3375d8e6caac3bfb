/*
 * Builds a value tree from the reader. The next token selects the case, and arrays and objects
 * call back into the same function for each element or member. Results are gathered in locals and
 * moved to `out` once complete, so a failed string, number, array or object leaves `out` as it
 * was.
 */
#include <string>
#include <unordered_set>

#include "json/reader.h"
#include "json/record_io.h"
#include "json/value.h"

namespace quarn::json {
namespace {

// Objects up to this size look for a repeated key by scanning; larger ones
// keep a set so that a hostile body cannot make reading quadratic.
constexpr std::size_t kScanLimit = 16;

}  // namespace

// Recursion is bounded by the reader's nesting limit.
Status read_any(Reader& r, Value& out) {
  const int c = r.next_token();
  switch (c) {
    case Reader::kEnd:
      return r.error_next("EOF while parsing a value");
    case 'n':
      // Set before the literal is checked, so `out` is null even if that read fails.
      out = Value();
      return r.read_null();
    case 't':
    case 'f': {
      bool b = false;
      QUARN_TRY(r.read_bool(b));
      out = Value(b);
      return {};
    }
    case '"': {
      std::string text;
      QUARN_TRY(r.read_string(text));
      out = Value(std::move(text));
      return {};
    }
    case '[': {
      Value::Array items;
      QUARN_TRY(r.read_compound({}, {}, nullptr, [&](std::string&) -> Status {
        bool first = true;
        for (;;) {
          bool has = false;
          QUARN_TRY(r.next_element(first, has));
          if (!has) return {};
          // The element is added as null and filled in place; nested calls have their own `items`,
          // so the reference stays good.
          QUARN_TRY(read_any(r, items.emplace_back()));
        }
      }));
      out = Value(std::move(items));
      return {};
    }
    case '{': {
      Object object;
      std::unordered_set<std::string> keys;
      QUARN_TRY(r.read_compound({}, {}, [&](std::string& deferred) -> Status {
        // Members are appended directly, since `insert_or_assign` would replace a repeated key
        // instead of refusing it.
        auto& members = object.members_;
        bool first = true;
        for (;;) {
          std::string_view key;
          bool has = false;
          QUARN_TRY(r.next_key(first, key, has));
          if (!has) return {};
          bool repeated;
          if (members.size() < kScanLimit) {
            repeated = object.find(key) != nullptr;
          } else {
            // The first 16 keys are checked by scanning; the 17th fills the set with those 16, and
            // from then on each insert is also the check.
            if (keys.empty())
              for (const Member& m : members) keys.insert(m.key);
            repeated = !keys.insert(std::string(key)).second;
          }
          if (repeated) {
            // The message leaves through `deferred` while the callback itself returns success; the
            // repeated member is not added.
            deferred = detail::duplicate_field_message(key);
            return {};
          }
          Member& m = members.emplace_back();
          // The key is copied before the reader is used again.
          m.key.assign(key);
          QUARN_TRY(r.expect_colon());
          QUARN_TRY(read_any(r, m.value));
        }
      }, nullptr));
      out = Value(std::move(object));
      return {};
    }
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n;
    QUARN_TRY(r.read_number(n, {}));
    switch (n.kind) {
      case Number::Kind::unsigned_integer: out = Value(n.u); break;
      case Number::Kind::negative_integer: out = Value(n.i); break;
      case Number::Kind::floating: out = Value(n.f); break;
    }
    return {};
  }
  return r.error_next("expected value");
}

}  // namespace quarn::json
