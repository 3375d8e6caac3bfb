#include "remote/url_text.h"

#include <optional>
#include <vector>

#include "remote/url_host.h"
#include "remote/url_percent.h"

namespace quarn::remote {
namespace {

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
// A file URL is special too but has no default port, so it is named apart.
bool is_special(std::string_view scheme) { return default_port(scheme) >= 0 || scheme == "file"; }

bool equals_lower(std::string_view text, std::string_view lower_text) {
  if (text.size() != lower_text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lower(static_cast<unsigned char>(text[i])) != lower_text[i]) return false;
  return true;
}
bool single_dot(std::string_view s) { return s == "." || equals_lower(s, "%2e"); }
bool double_dot(std::string_view s) {
  return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}
bool drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool normalized_drive_letter(std::string_view s) { return drive_letter(s) && s[1] == ':'; }

struct Url {
  std::string scheme, username, password;
  std::optional<std::string> host;
  std::optional<int> port;
  // One entry per segment, without its slash, so "/a/" is held as "a" and an empty segment.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query, fragment;
};

enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes, path_or_authority,
  authority, host, port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

void shorten(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

Result<Url> parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and every tab and line
  // break inside.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  // Bytes are widened as unsigned, since a signed 0xFF would read as -1, the mark for the end.
  auto at = [&](std::ptrdiff_t i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(input[i]) : -1; };
  auto special = [&] { return is_special(url.scheme); };
  auto ends_part = [&](int c) { return c == -1 || c == '/' || c == '?' || c == '#' || (c == '\\' && special()); };

  // p runs on to n, where c is -1, so that a state can finish its part there. A state that hands
  // over at the end steps p back, and the next state sees the end again; the check at the bottom
  // stops only when no step back was made.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (!is_alpha(c)) return fail("relative URL without a base");
        buffer += lower(c);
        state = State::scheme;
        break;
      case State::scheme:
        // Dots and digits count as scheme characters, so "example.com:80" is read as the scheme
        // "example.com" with the opaque path "80".
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special()) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.opaque_path = "";
            state = State::opaque_path;
          }
        } else {
          return fail("relative URL without a base");
        }
        break;
      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::authority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials and goes back in encoded: for
          // "a@b@h" the second run starts from "%40b" and adds to what "a" began.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first colon divides name from password; the flag outlives this run, so text
            // before a later "@" still goes to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (ends_part(c)) {
          if (at_sign_seen && buffer.empty()) return fail("empty host");
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::host:
        // A colon inside brackets belongs to the address, as in "[::1]:80", where only the last
        // one starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (ends_part(c)) {
          --p;
          if (special() && buffer.empty()) return fail("empty host");
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::port:
        if (is_digit(c)) {
          // Kept as its value: leading zeros may be any number of digits.
          long value = (buffer.empty() ? 0 : std::stol(buffer)) * 10 + (c - '0');
          // Checked at every digit, so the buffer never holds more than 65535 and std::stol cannot
          // overflow; "00080" goes through 0, 0, 0, 8 and 80.
          if (value > 65535) return fail("invalid port number");
          buffer = std::to_string(value);
        } else if (ends_part(c)) {
          if (!buffer.empty()) {
            long port = std::stol(buffer);
            // A scheme without a default gives -1 here, which no parsed port equals, so its port
            // is kept.
            if (port == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = static_cast<int>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail("invalid port number");
        }
        break;
      case State::file:
      case State::file_slash:
        // "file:", then "file:/": each slash or backslash leads on, anything
        // else starts the path.
        if (state == State::file) url.host = "";
        if (c == '/' || c == '\\') {
          state = state == State::file ? State::file_slash : State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;
      case State::file_host:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (drive_letter(buffer)) {
            state = State::path;  // the buffer starts the path
          } else if (buffer.empty()) {
            url.host = "";
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::path_start:
        if (special()) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          // Set before the state is entered, as that state writes through the optional; a bare "?"
          // is thereby kept too.
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          state = State::path;
          if (c != '/') --p;
        }
        break;
      case State::path:
        if (ends_part(c)) {
          const bool slash = c == '/' || (c == '\\' && special());
          if (double_dot(buffer)) {
            shorten(url);
            // With no slash after it, a dot segment leaves an empty one, so "/a/.." ends as "/"
            // and "/a/." as "/a/".
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::query;
          }
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      case State::opaque_path:
        if (c == '?') {
          url.query = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::fragment;
        } else if (c != -1) {
          append_encoded(*url.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;
      case State::query:
        if (c == '#' || c == -1) {
          *url.query += encoded(buffer, special() ? EncodeSet::special_query : EncodeSet::query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::fragment:
        if (c != -1) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    // A run that leaves the pointer at the end ends the parse.
    if (p >= n) break;
  }
  return url;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaque_path) {
    out += *url.opaque_path;
  } else {
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

Result<std::string> normalize_absolute_url(std::string_view text) {
  auto url = parse(text);
  if (!url) return fail(url.error());
  return serialize(*url);
}

}  // namespace quarn::remote
