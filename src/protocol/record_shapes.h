#pragma once
// Layouts that several records share. A record name is a template argument,
// so records of one layout share one definition and still are distinct
// types, each with its own frame tag and its own name in read errors
// ("struct ListDir with 2 elements").

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json.h"
#include "protocol/frame_tag.h"

namespace quarn::protocol {

template <std::size_t N>
struct RecordName {
  char text[N]{};
  constexpr RecordName(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// {"id"}: CurrentDir and the one-key file replies.
template <RecordName Name, FrameTag Tag>
struct IdRecord {
  static constexpr FrameTag frame_tag = Tag;
  std::uint32_t id = 0;
  static constexpr auto json_record() {
    return json::record(Name.text, json::field("id", &IdRecord::id));
  }
};

// {"id", "path"}: four file requests and two file replies.
template <RecordName Name, FrameTag Tag>
struct IdPathRecord {
  static constexpr FrameTag frame_tag = Tag;
  std::uint32_t id = 0;
  std::string path;
  static constexpr auto json_record() {
    return json::record(Name.text, json::field("id", &IdPathRecord::id),
                        json::field("path", &IdPathRecord::path));
  }
};

}  // namespace quarn::protocol
