/*
 * Checks how the handshake records are read from JSON and written back. In the read tables each
 * row pairs an input with either the text the record is written as or, through `at`, an error
 * message and the input up to the point where it is reported. The write test covers the other
 * direction with fields filled in code, and ends by wrapping a record in a frame.
 */
#include "protocol/handshake.h"

#include <gtest/gtest.h>

#include "unit/protocol/record_cases.h"

namespace quarn::protocol {
namespace {

using testing::at;
using testing::expect_reads;
using testing::expect_writes;

TEST(Hello, Reads) {
  const std::string good = R"({"id":1,"op":"hello","proto":1,"appPid":4242})";
  // Keys may come in another order, unknown keys and a trailing newline are accepted, and an array
  // is read by position, yet a second value after the first is refused. `op` is not compared with
  // "hello": "greetings" is read as well. Error positions differ by kind: a wrong value is
  // reported after the value, a repeated key right at the key, before its value, and a missing
  // field at the closing brace.
  expect_reads<Hello>({
      {R"({"id":1,"op":"greetings","proto":1,"appPid":4242})",
       R"({"id":1,"op":"greetings","proto":1,"appPid":4242})"},
      {R"({"appPid":4242,"proto":1,"op":"hello","id":1})", good},
      {R"({"id":1,"op":"hello","proto":1,"extra":{"a":[1,{"b":null}]},"appPid":4242})", good},
      {R"([1,"hello",1,4242])", good},
      {good + "\n", good},
      {R"({"id":1,"op":"hello","proto":1})",
       at("missing field `appPid`", R"({"id":1,"op":"hello","proto":1})")},
      {R"({"id":1,"op":"hello","proto":"1","appPid":2})",
       at(R"(invalid type: string "1", expected u32)", R"({"id":1,"op":"hello","proto":"1")")},
      {R"({"id":1,"op":"hello","proto":1,"appPid":-2})",
       at("invalid value: integer `-2`, expected u32", R"({"id":1,"op":"hello","proto":1,"appPid":-2)")},
      {R"({"id":1,"id":1,"op":"hello","proto":1,"appPid":2})",
       at("duplicate field `id`", R"({"id":1,"id")")},
      {R"("hello")", at(R"(invalid type: string "hello", expected struct Hello)", R"("hello")")},
      {R"([1,"hello",1])", at("invalid length 3, expected struct Hello with 4 elements", R"([1,"hello",1])")},
      {good + "{}", at("trailing characters", good + "{")},
  });
}

TEST(HelloOk, ReadsWithTheLastFourOptional) {
  // An absent key, an explicit null and a short array all lead to this one text, because the
  // writer puts out every key.
  const std::string minimal =
      R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"epoch":null,"sinkId":null,"daemonVersion":null,"system":null})";
  // Holds just the five required keys; the writer adds the other eight as null, as in sys_written.
  const std::string sys_min =
      R"({"platform":"linux","arch":"x86_64","logicalCores":8,"totalMemoryBytes":1024,"uptimeSecs":5})";
  const std::string sys_written =
      R"({"platform":"linux","arch":"x86_64","osName":null,"osVersion":null,"osLong":null,"kernelVersion":null,"cpuBrand":null,"cpuVendor":null,"cpuFrequencyMhz":null,"physicalCores":null,"logicalCores":8,"totalMemoryBytes":1024,"uptimeSecs":5})";
  // The inner object is closed but the outer one is not, because the missing `arch` is reported at
  // the inner brace; the input row adds the last brace.
  const std::string no_arch = R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"system":{"platform":"linux","logicalCores":8,"totalMemoryBytes":1,"uptimeSecs":5})";
  // Two numbers sit at the edges of their types: 18446744073709551615 is the largest u64 and still
  // fits `sinkId`, while 4294967296 is one past the largest u32 and is refused for `daemonPid`.
  expect_reads<HelloOk>({
      {R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3})", minimal},
      {R"([1,1,77,3])", minimal},
      {minimal, minimal},
      {R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"sinkId":null,"epoch":"e1"})",
       R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"epoch":"e1","sinkId":null,"daemonVersion":null,"system":null})"},
      {R"([1,1,77,3,"e",18446744073709551615,"0.1.14"])",
       R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"epoch":"e","sinkId":18446744073709551615,"daemonVersion":"0.1.14","system":null})"},
      {R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"system":)" + sys_min + "}",
       R"({"id":1,"proto":1,"daemonPid":77,"sessionCount":3,"epoch":null,"sinkId":null,"daemonVersion":null,"system":)" +
           sys_written + "}"},
      {no_arch + "}", at("missing field `arch`", no_arch)},
      {R"({"id":1,"proto":1,"daemonPid":4294967296,"sessionCount":3})",
       at("invalid value: integer `4294967296`, expected u32", R"({"id":1,"proto":1,"daemonPid":4294967296)")},
      {R"({"id":1,"proto":1,"daemonPid":7,"sessionCount":1.5})",
       at("invalid type: floating point `1.5`, expected u64", R"({"id":1,"proto":1,"daemonPid":7,"sessionCount":1.5)")},
      {R"({"id":1,"proto":1,"daemonPid":7,"sessionCount":1,"system":"linux"})",
       at(R"(invalid type: string "linux", expected struct SystemInfo)",
          R"({"id":1,"proto":1,"daemonPid":7,"sessionCount":1,"system":"linux")")},
      {R"({"id":1,"proto":1,"sessionCount":3})", at("missing field `daemonPid`", R"({"id":1,"proto":1,"sessionCount":3})")},
      {R"([1,1,77])", at("invalid length 3, expected struct HelloOk with 8 elements", R"([1,1,77])")},
  });
}

TEST(SystemInfo, ArrayFormNeedsAllThirteen) {
  // Position carries the meaning in array form, so optional values are held open with null; twelve
  // elements leave `uptimeSecs` without a value and are refused.
  expect_reads<SystemInfo>({
      {R"(["linux","x86_64",null,null,null,null,null,null,null,null,8,1024,5])",
       R"({"platform":"linux","arch":"x86_64","osName":null,"osVersion":null,"osLong":null,"kernelVersion":null,"cpuBrand":null,"cpuVendor":null,"cpuFrequencyMhz":null,"physicalCores":null,"logicalCores":8,"totalMemoryBytes":1024,"uptimeSecs":5})"},
      {R"(["linux","x86_64",null,null,null,null,null,null,null,null,8,1024])",
       at("invalid length 12, expected struct SystemInfo with 13 elements",
          R"(["linux","x86_64",null,null,null,null,null,null,null,null,8,1024])")},
      {R"({"platform":"linux","arch":"arm64","logicalCores":-1,"totalMemoryBytes":1,"uptimeSecs":1})",
       at("invalid value: integer `-1`, expected u32", R"({"platform":"linux","arch":"arm64","logicalCores":-1)")},
  });
}

TEST(Handshake, WritesEveryKeyInOrder) {
  expect_writes(Hello{1, "hello", 1, 4242}, R"({"id":1,"op":"hello","proto":1,"appPid":4242})");

  SystemInfo sys;
  sys.platform = "linux";
  sys.arch = "x86_64";
  sys.osName = "Debian GNU/Linux";
  sys.kernelVersion = "6.1.0";
  sys.physicalCores = 4;
  sys.logicalCores = 8;
  // This is 24 GiB, a value that does not fit in 32 bits.
  sys.totalMemoryBytes = 25769803776;
  sys.uptimeSecs = 3600;
  const std::string sys_text =
      R"({"platform":"linux","arch":"x86_64","osName":"Debian GNU/Linux","osVersion":null,"osLong":null,"kernelVersion":"6.1.0","cpuBrand":null,"cpuVendor":null,"cpuFrequencyMhz":null,"physicalCores":4,"logicalCores":8,"totalMemoryBytes":25769803776,"uptimeSecs":3600})";
  expect_writes(sys, sys_text);

  // Initialised by position, so reordering the struct's fields would change which key gets which
  // value.
  HelloOk ok{1, 1, 99, 2, "epoch-1", 3, "0.1.14", std::nullopt};
  expect_writes(ok,
                R"({"id":1,"proto":1,"daemonPid":99,"sessionCount":2,"epoch":"epoch-1","sinkId":3,"daemonVersion":"0.1.14","system":null})");
  ok.system = sys;
  expect_writes(ok,
                R"({"id":1,"proto":1,"daemonPid":99,"sessionCount":2,"epoch":"epoch-1","sinkId":3,"daemonVersion":"0.1.14","system":)" +
                    sys_text + "}");

  // The frame's payload is the same text the writer gives, with no newline or terminator added.
  Frame hello = encode_hello_frame(Hello{1, "hello", 1, 7});
  EXPECT_EQ(hello.tag, FrameTag::Hello);
  EXPECT_EQ(as_text(hello.payload), R"({"id":1,"op":"hello","proto":1,"appPid":7})");
}

}  // namespace
}  // namespace quarn::protocol
