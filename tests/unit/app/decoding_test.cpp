// Every command's arguments decode in the page's order with the page's
// refusal texts: a raw body, a missing key, a value of another kind, null,
// and keys nobody asked for.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "app/page_command_table.h"
#include "command_signatures.h"
#include "dispatch_harness.h"
#include "support/scoped_env.h"

namespace quarn::test {
namespace {

// One value that decodes for each kind. An optional kind shares the value of its required partner,
// since the two differ only in how they take null and absence; opt_i64 gets a negative number,
// which the unsigned kinds would refuse.
std::string good_value(Kind k) {
  switch (k) {
    case Kind::text:
    case Kind::opt_text: return "\"x\"";
    case Kind::boolean:
    case Kind::opt_bool: return "true";
    case Kind::u16:
    case Kind::u32:
    case Kind::u64:
    case Kind::opt_u64: return "1";
    case Kind::opt_i64: return "-1";
    case Kind::f64: return "1.5";
    case Kind::pty_ref: return "7";
    case Kind::texts: return "[\"a\"]";
    case Kind::channel:
    case Kind::opt_channel: return "\"__CHANNEL__:1\"";
    case Kind::feathers:
    case Kind::values: return "[]";
  }
  return "null";
}

// The JSON text to send, and the part of the refusal that follows the key and the command's name.
struct Wrong {
  std::string value;
  std::string reason;
};

// A value of another kind, and the reader's description of the mismatch.
Wrong wrong_value(Kind k) {
  switch (k) {
    case Kind::text:
    case Kind::opt_text: return {"5", "invalid type: integer `5`, expected a string"};
    case Kind::channel:
    case Kind::opt_channel: return {"\"x\"", "invalid value: string \"x\", expected a string in the format __CHANNEL__:ID"};
    case Kind::boolean:
    case Kind::opt_bool: return {"\"x\"", "invalid type: string \"x\", expected a boolean"};
    // The integers are chosen past the end of their range: 70000 is over 65535, 4294967296 is one
    // more than the largest u32, and 9223372036854775808 below is one more than the largest i64.
    // That gives "invalid value", where another JSON type gives "invalid type".
    case Kind::u16: return {"70000", "invalid value: integer `70000`, expected u16"};
    case Kind::u32: return {"4294967296", "invalid value: integer `4294967296`, expected u32"};
    case Kind::u64:
    case Kind::opt_u64: return {"1.5", "invalid type: floating point `1.5`, expected u64"};
    case Kind::opt_i64: return {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"};
    case Kind::f64: return {"\"x\"", "invalid type: string \"x\", expected f64"};
    // A terminal reference may be a number or a text, so the refusal names neither and says that
    // no variant matched.
    case Kind::pty_ref: return {"{}", "data did not match any variant of untagged enum PtyRef"};
    case Kind::texts: return {"[1]", "invalid type: integer `1`, expected a string"};
    case Kind::feathers:
    case Kind::values: return {"{}", "invalid type: map, expected a sequence"};
  }
  return {};
}

// To be called for required kinds only, as null is no mistake for an optional one. The default
// then stands for texts, feathers and values.
std::string null_reason(Kind k) {
  switch (k) {
    case Kind::text:
    case Kind::channel: return "invalid type: null, expected a string";
    case Kind::boolean: return "invalid type: null, expected a boolean";
    case Kind::u16: return "invalid type: null, expected u16";
    case Kind::u32: return "invalid type: null, expected u32";
    case Kind::u64: return "invalid type: null, expected u64";
    case Kind::f64: return "invalid type: null, expected f64";
    case Kind::pty_ref: return "data did not match any variant of untagged enum PtyRef";
    default: return "invalid type: null, expected a sequence";
  }
}

// The arguments before `upto` with good values, then `extra` members.
std::string object_of(const Signature& s, std::size_t upto, const std::string& extra = "") {
  std::string out = "{";
  for (std::size_t i = 0; i < upto; ++i) {
    // A size over 1 means that something already follows the opening brace, so a comma is due. For
    // pty_resize with upto 1 and an extra cols of 70000 the result is {"id":7,"cols":70000}.
    if (out.size() > 1) out += ",";
    out += "\"" + s.args[i].key + "\":" + good_value(s.args[i].kind);
  }
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// The frame around a decoding refusal; why is the reader's own text.
std::string refusal(const Signature& s, const std::string& key, const std::string& why) {
  return "error: invalid args `" + key + "` for command `" + s.name + "`: " + why;
}

std::string kind_name(Kind k) {
  // Indexed by the enumerator's number, so the names keep the order of Kind. They are compared
  // with what app::arg_kind_name returns, so the spelling matters as well.
  static constexpr const char* names[] = {"text",    "opt_text", "boolean", "opt_bool", "u16",
                                          "u32",     "u64",      "opt_u64", "opt_i64",  "f64",
                                          "pty_ref", "texts",    "channel", "feathers", "values", "opt_channel"};
  return names[static_cast<int>(k)];
}

class Decoding : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so stored state carries over between
  // the calls of one test but not from test to test.
  Dispatch d;
};

TEST_F(Decoding, TheTableHoldsExactlyThePagesCommands) {
  // The raw command has no JSON signature and is added by hand.
  std::set<std::string> expected{"fs_push_file"};
  for (const auto& s : page_commands()) expected.insert(s.name);
  std::set<std::string> rows;
  for (const auto& row : app::command_rows()) rows.insert(std::string(row.name));
  EXPECT_EQ(rows, expected);
  // The 68 signatures of page_commands and fs_push_file. A command added to the page has to raise
  // this number.
  EXPECT_EQ(rows.size(), 69u);
}

// The page's list of keys and kinds holds for each declared command, so the
// other cases, which read that list, exercise the declarations' decoding.
TEST_F(Decoding, EachDeclarationReadsThePagesKeysInThePagesOrder) {
  // Holds pointers into signatures, which is why that list is kept in a variable: a temporary
  // would be gone once the loop over it ended.
  std::map<std::string, const Signature*> page;
  const auto signatures = page_commands();
  for (const auto& s : signatures) page[s.name] = &s;
  for (const auto& row : app::command_rows()) {
    auto found = page.find(std::string(row.name));
    if (found == page.end()) {
      // A raw call (fs_push_file): its arguments are headers, no JSON key.
      EXPECT_TRUE(row.args.empty()) << row.name;
      continue;
    }
    std::vector<std::string> declared, sent;
    // Key and kind are joined into one text, such as id:pty_ref, so a changed order, key or kind
    // shows as a plain difference between two lists.
    for (const auto& a : row.args) declared.push_back(std::string(a.key) + ":" + std::string(app::arg_kind_name(a.kind)));
    for (const auto& a : found->second->args) sent.push_back(a.key + ":" + kind_name(a.kind));
    EXPECT_EQ(declared, sent) << row.name;
  }
}

TEST_F(Decoding, NamesMatchWholeAndCaseSensitive) {
  for (const auto& s : page_commands()) {
    std::string upper = s.name;
    // toupper is undefined for a negative char, hence the cast on the way in.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(d.json(upper), "not handled") << upper;
    EXPECT_EQ(d.json(s.name + " "), "not handled") << s.name;
    // Without its first letter, pty_kill becomes ty_kill, which must not match as the end of a
    // name.
    EXPECT_EQ(d.json(s.name.substr(1)), "not handled") << s.name;
  }
  EXPECT_EQ(d.json(""), "not handled");
  EXPECT_EQ(d.json("an_unknown_command_name"), "not handled");
}

// The refusal names the first key even when that key is optional, as cwd of pty_spawn is: a raw
// body is an error there, not an object with nothing in it.
TEST_F(Decoding, ARawBodyIsRefusedAtTheFirstJsonKey) {
  for (const auto& s : page_commands()) {
    if (s.args.empty()) continue;
    const std::string& key = s.args[0].key;
    EXPECT_EQ(d.raw(s.name, "bytes"),
              refusal(s, key, "command " + s.name + " expected a value for key " + key +
                                  " but the IPC call used a bytes payload"));
  }
}

// With no key to read, nothing looks at the body, so its bytes do not matter.
TEST_F(Decoding, ACommandWithoutJsonArgumentsRunsOnARawBody) {
  test::ScopedEnv env;
  env.set("QUARN_SHELL", std::string("/bin/sh"));
  EXPECT_EQ(d.raw("term_shell_kind", "bytes"), "json: \"posix\"");
  EXPECT_EQ(d.raw("conpty_sideloaded"), "json: false");
  EXPECT_EQ(d.raw("daemon_status"), "json: \"status\"");
  EXPECT_EQ(d.raw("node_states"), "json: []");
}

// The object stops just before key i, so the keys ahead of it are good and the ones after it are
// absent too. For pty_spawn with i at 1 only cwd is sent, and the refusal must name cols, not
// rows.
TEST_F(Decoding, EachMissingRequiredKeyIsNamedInOrder) {
  for (const auto& s : page_commands()) {
    for (std::size_t i = 0; i < s.args.size(); ++i) {
      if (optional_kind(s.args[i].kind)) continue;
      const std::string& key = s.args[i].key;
      EXPECT_EQ(d.json(s.name, object_of(s, i)),
                refusal(s, key, "command " + s.name + " missing required key " + key));
    }
  }
}

TEST_F(Decoding, EachValueOfAnotherKindIsRefusedWithTheReadersText) {
  for (const auto& s : page_commands()) {
    for (std::size_t i = 0; i < s.args.size(); ++i) {
      // Optional kinds are not skipped here: a value of the wrong kind is refused for them as well
      // and is not taken as absent.
      Wrong w = wrong_value(s.args[i].kind);
      std::string args = object_of(s, i, "\"" + s.args[i].key + "\":" + w.value);
      EXPECT_EQ(d.json(s.name, args), refusal(s, s.args[i].key, w.reason)) << args;
    }
  }
}

TEST_F(Decoding, NullIsAbsentForOptionalKindsAndRefusedForRequiredOnes) {
  for (const auto& s : page_commands()) {
    for (std::size_t i = 0; i < s.args.size(); ++i) {
      const Arg& a = s.args[i];
      // Sends the arguments before this one with good values, then this one as null, and nothing
      // after it.
      std::string with_null = object_of(s, i, "\"" + a.key + "\":null");
      // For an optional kind the two calls need only agree, whatever the answer is. With cwd null
      // or left out, pty_spawn refuses cols both times; where the optional key is the last one,
      // the command itself runs twice.
      if (optional_kind(a.kind))
        EXPECT_EQ(d.json(s.name, with_null), d.json(s.name, object_of(s, i))) << s.name << " " << a.key;
      else
        EXPECT_EQ(d.json(s.name, with_null), refusal(s, a.key, null_reason(a.kind))) << s.name << " " << a.key;
    }
  }
}

// Fresh ids, colours, clock readings and process figures differ between
// two calls.
std::string without_fresh_values(const std::string& answer) {
  // The key goes together with its figure, so "cpu":0.5 becomes a single star, and answers that
  // differ only in such parts compare equal. The pattern is static so that it is compiled once and
  // not at each call.
  static const std::regex fresh(
      "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|#[0-9a-f]{6}|[0-9]{13}|"
      "\"(cpu|memoryBytes)\":[0-9.eE+-]+");
  return std::regex_replace(answer, fresh, "*");
}

TEST_F(Decoding, KeysBeyondTheTableAreIgnored) {
  // Each pair runs on fresh homes, so stored state of the first call cannot
  // change the second's answer.
  for (const auto& s : page_commands()) {
    Dispatch plain, extra;
    // The nested object has to be skipped as a whole. "Path" with a number would be refused if
    // keys matched without regard to case, so it also shows that path and Path are two keys.
    EXPECT_EQ(without_fresh_values(extra.json(s.name, object_of(s, s.args.size(), "\"zzUnknown\":{\"a\":[1]},\"Path\":5"))),
              without_fresh_values(plain.json(s.name, object_of(s, s.args.size()))))
        << s.name;
  }
}

TEST_F(Decoding, NumbersAndTerminalIdsFollowTheirKinds) {
  // Taken by position; the check below stops the test if the list is ever reordered.
  const Signature resize = page_commands()[2];
  ASSERT_EQ(resize.name, "pty_resize");
  struct Case {
    std::string args;
    std::string answer;
  };
  // Without a daemon client no terminal matches.
  const std::string built = "error: terminal not found";
  // The answer in built means that decoding accepted the arguments. 65535 and 0 are the two ends
  // of u16, and the largest 64-bit number is still a terminal id. 1e2 counts as floating point
  // although its value is whole, and so does the id 1.0. A negative number, a boolean and a list
  // are no ids either.
  const std::vector<Case> cases = {
      {R"({"id":7,"cols":65535,"rows":0})", built},
      {R"({"id":"any text at all","cols":1,"rows":1})", built},
      {R"({"id":18446744073709551615,"cols":1,"rows":1})", built},
      {R"({"id":7,"cols":70000,"rows":1})", refusal(resize, "cols", "invalid value: integer `70000`, expected u16")},
      {R"({"id":7,"cols":-1,"rows":1})", refusal(resize, "cols", "invalid value: integer `-1`, expected u16")},
      {R"({"id":7,"cols":1,"rows":1e2})", refusal(resize, "rows", "invalid type: floating point `100.0`, expected u16")},
      {R"({"id":-1,"cols":1,"rows":1})", refusal(resize, "id", "data did not match any variant of untagged enum PtyRef")},
      {R"({"id":1.0,"cols":1,"rows":1})", refusal(resize, "id", "data did not match any variant of untagged enum PtyRef")},
      {R"({"id":true,"cols":1,"rows":1})", refusal(resize, "id", "data did not match any variant of untagged enum PtyRef")},
      {R"({"id":[7],"cols":1,"rows":1})", refusal(resize, "id", "data did not match any variant of untagged enum PtyRef")},
  };
  for (const auto& c : cases) EXPECT_EQ(d.json("pty_resize", c.args), c.answer) << c.args;
}

TEST_F(Decoding, AStateNeverRegisteredIsNamedWithItsKey) {
  app::CommandEnv env = full_env();
  // Taken out before env moves into the Dispatch, so the commands find no config from the start.
  env.states.config.reset();
  Dispatch without_config(std::move(env));
  const std::string tail = "`. You must call `.manage()` before using this command";
  // The empty object lacks path as well, yet the absent state is what gets reported. The field in
  // the text depends on the command: manager here, config for the two below.
  EXPECT_EQ(without_config.json("config_add_quarn", "{}"),
            "error: state not managed for field `manager` on command `config_add_quarn" + tail);
  EXPECT_EQ(without_config.json("fs_list_dir", "{}"),
            "error: state not managed for field `config` on command `fs_list_dir" + tail);
  // The state comes before the JSON arguments, even on a raw body.
  EXPECT_EQ(without_config.raw("pty_spawn"),
            "error: state not managed for field `config` on command `pty_spawn" + tail);
}

TEST_F(Decoding, AddingAProjectWithoutANameChangesNothing) {
  const std::string project = (d.home().path() / "proj").string();
  // The folder has to exist, so that the absent name is the one thing wrong with the call.
  std::filesystem::create_directories(project);
  EXPECT_EQ(d.json("config_add_quarn", "{\"path\":\"" + project + "\"}"),
            "error: invalid args `name` for command `config_add_quarn`: command config_add_quarn missing required key name");
  // path had already been decoded when name was refused, so the empty list shows that the body did
  // not run on half of its arguments.
  EXPECT_EQ(d.json("config_list_quarnes"), "json: []");
}

}  // namespace
}  // namespace quarn::test
