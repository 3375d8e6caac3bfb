#pragma once
// Helpers to look into the answers of the file operations.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "daemon/files/file_ops.h"
#include "support/read_text.h"

namespace quarn::daemon::files::test {

using quarn::test::read_text;

inline void make_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The error reply of an answer, or one that matches nothing when it succeeded.
template <class Reply>
protocol::ErrorReply error_of(const Answer<Reply>& answer) {
  if (auto* e = std::get_if<protocol::ErrorReply>(&answer)) return *e;
  return {0xFFFFFFFF, "(succeeded)", ""};
}

template <class Reply>
const Reply& reply_of(const Answer<Reply>& answer) {
  if (auto* e = std::get_if<protocol::ErrorReply>(&answer)) {
    ADD_FAILURE() << "failed: " << e->code << ": " << e->msg;
    static const Reply none{};
    return none;
  }
  return std::get<Reply>(answer);
}

}  // namespace quarn::daemon::files::test

namespace quarn::daemon::files {
namespace fs = std::filesystem;
using test::error_of;
using test::make_file;
using test::read_text;
using test::reply_of;
}  // namespace quarn::daemon::files
