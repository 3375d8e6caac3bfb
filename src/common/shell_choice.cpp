/*
 * Picks the program a terminal runs, classifies a program by its name, and works out a starting
 * folder. The choices are made from the arguments, the environment and the file system at each
 * call, with nothing cached. program_name reduces a path to a lower-cased last component, on which
 * both shell_kind and is_posix_shell rest; default_shell_kind feeds default_shell's answer into
 * shell_kind. resolve_cwd trims the request, expands a leading tilde and tests the result before
 * it falls back to HOME.
 */
#include "common/shell_choice.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/text.h"

namespace quarn {

namespace {

// Follows links; a path whose attributes cannot be read counts as absent.
bool is_existing_non_folder(const std::string& path) {
  // The error_code form reports a failure without throwing. Anything but a folder passes, a device
  // for instance, and the execute permission is not looked at.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool is_existing_folder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec) && !ec;
}

// Keeps an unset variable (nullopt) apart from an empty one, and copies the value because a later
// change to the environment may invalidate getenv's pointer.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Length of the Unicode White_Space code point at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // The plain space sits in this table too, as its last entry; tab to carriage return are caught
  // by the range test below.
  static constexpr std::array<std::string_view, 20> kMultiByte = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\x20"};
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c >= 0x09 && c <= 0x0D) return 1;
  for (std::string_view w : kMultiByte) {
    if (s.substr(0, w.size()) == w) return w.size();
  }
  return 0;
}

// Tries tails of 1 to 3 bytes and accepts one only when a single white space fills it exactly. For
// "a\xC2\xA0" the tail "\xA0" gives 0, then "\xC2\xA0" gives 2.
std::size_t white_space_ending_at(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (white_space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_ending_at(s)) s.remove_suffix(n);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The last component, skipping empty and "." ones as path parsers do, with
// its ASCII letters lower-cased; empty when there is none.
std::string program_name(std::string_view program) {
  std::string_view last;
  while (!program.empty()) {
    std::size_t cut = program.find_last_of("/\\");
    std::string_view part = cut == std::string_view::npos ? program : program.substr(cut + 1);
    program = cut == std::string_view::npos ? std::string_view() : program.substr(0, cut);
    // For "/usr/bin/bash/." the first pass finds "." and drops it, and the second finds "bash".
    if (!part.empty() && part != ".") {
      last = part;
      break;
    }
  }
  std::string name;
  for (char c : last) name += ascii_lower(c);
  return name;
}

}  // namespace

std::string default_shell() {
  for (const char* variable : {"QUARN_SHELL", "SHELL"}) {
    std::optional<std::string> value = env_value(variable);
    if (value && !value->empty() && is_existing_non_folder(*value)) return lossy_utf8(*value);
  }
  if (is_existing_non_folder("/bin/bash")) return "/bin/bash";
  return "/bin/sh";
}

std::string shell_kind(std::string_view program) {
  std::string name = program_name(program);
  // The name is already lower-cased, so "PWSH.EXE" arrives as "pwsh.exe" and leaves as "pwsh".
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == "cmd") return "cmd";
  if (name == "pwsh" || name == "powershell") return "powershell";
  if (name == "fish") return "fish";
  for (std::string_view sh : {"sh", "bash", "rbash", "dash", "zsh", "ksh", "ksh93", "mksh", "lksh", "pdksh", "oksh",
                              "ash", "yash", "posh", "busybox"}) {
    if (name == sh) return "posix";
  }
  return "other";
}

std::string default_shell_kind() { return shell_kind(default_shell()); }

bool is_posix_shell(std::string_view program) {
  std::string name = program_name(program);
  if (name.empty() || name == "..") return true;
  for (std::string_view windows : {"cmd", "cmd.exe", "pwsh", "pwsh.exe", "powershell", "powershell.exe"}) {
    if (name == windows) return false;
  }
  return true;
}

std::optional<std::string> resolve_cwd(const std::optional<std::string>& requested) {
  // Read once up front, since it serves both the tilde expansion and the final fallback.
  std::optional<std::string> home = env_value("HOME");
  if (requested) {
    std::string_view wanted = trim_white_space(*requested);
    if (!wanted.empty()) {
      std::string candidate;
      // Only a bare "~" or a "~/" prefix is expanded: with HOME=/home/a, "~/work" becomes
      // "/home/a/work", while "~bob" is taken as an ordinary relative name.
      if (wanted == "~" || wanted.substr(0, 2) == "~/") {
        if (!home) return std::nullopt;
        candidate = wanted == "~" ? *home : (std::filesystem::path(*home) / wanted.substr(2)).string();
      } else {
        candidate = std::string(wanted);
      }
      // The folder's own bytes: made into text, a name that is not UTF-8
      // would name another folder or none.
      if (is_existing_folder(candidate)) return candidate;
    }
  }
  return home;
}

std::size_t default_ring_bytes(std::string_view kind) {
  return kind.find("ai") != std::string_view::npos ? 2 * 1024 * 1024 : 512 * 1024;
}

}  // namespace quarn
