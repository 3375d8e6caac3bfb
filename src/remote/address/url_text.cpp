/*
 * Brings an absolute URL to its normal written form by parsing it into parts and joining them
 * again. The parser walks one pointer over the cleaned input, and each step runs the function of
 * the current state, which may collect text in a shared buffer, fill a part of the URL or choose
 * the next state. A state must leave the buffer empty for the next, except where a drive letter is
 * handed on to the path. Hosts go through parse_host, other text through the percent-encode sets.
 * The first failure ends the parse.
 */
#include "remote/address/url_text.h"

#include <optional>
#include <vector>

#include "remote/address/url_host.h"
#include "remote/address/url_percent.h"

namespace quarn::remote {
namespace {

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// The -1 for "no default" cannot equal a parsed port, so other schemes keep any port they give.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}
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
  std::vector<std::string> path;
  // Set only when a scheme that is not special has no slash after its colon, as in "mailto:x";
  // `path` then stays empty.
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

// One parse by the URL Standard's state machine, a member function for each
// state. A state reads the code point at the pointer (-1 past the end); one
// that hands it to the next state steps the pointer back, so the next state
// reads it again.
class Parser {
 public:
  explicit Parser(std::string_view raw);
  Result<Url> run();

 private:
  Status step(int c);
  Status scheme_start(int c);
  Status scheme(int c);
  Status special_authority_slashes(int c);
  Status special_authority_ignore_slashes(int c);
  Status path_or_authority(int c);
  Status authority(int c);
  Status host(int c);
  Status port(int c);
  Status file(int c);
  Status file_host(int c);
  Status path_start(int c);
  Status path(int c);
  Status opaque_path(int c);
  Status query(int c);
  Status fragment(int c);
  // The buffer as the URL's host, then on to `next`.
  Status take_host(State next);
  // Starts the query or the fragment at `c`, when it is their sign.
  bool start_query_or_fragment(int c);

  int at(std::ptrdiff_t i) const {
    // The cast keeps byte 0xFF from being read as -1, the sign for the end.
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[i]) : -1;
  }
  bool special() const { return is_special(url_.scheme); }
  // A backslash separates parts only in special schemes; in others it is an ordinary character.
  bool ends_part(int c) const { return c == -1 || c == '/' || c == '?' || c == '#' || (c == '\\' && special()); }

  std::string input_;
  Url url_;
  State state_ = State::scheme_start;
  // Raw text of the part being read, except in the path, where it is encoded as it comes in, and
  // in the port, where it holds the value so far.
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  std::ptrdiff_t p_ = 0;
};

Parser::Parser(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and every tab and line
  // break inside.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
}

Result<Url> Parser::run() {
  // A state that steps back at the end leaves the pointer below the size, so the next state still
  // gets its turn with -1. The URL is moved out at the end, so a parser serves for one run.
  for (p_ = 0;; ++p_) {
    QUARN_TRY(step(at(p_)));
    // A run that leaves the pointer at the end ends the parse.
    if (p_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

Status Parser::step(int c) {
  switch (state_) {
    case State::scheme_start: return scheme_start(c);
    case State::scheme: return scheme(c);
    case State::special_authority_slashes: return special_authority_slashes(c);
    case State::special_authority_ignore_slashes: return special_authority_ignore_slashes(c);
    case State::path_or_authority: return path_or_authority(c);
    case State::authority: return authority(c);
    case State::host: return host(c);
    case State::port: return port(c);
    case State::file:
    case State::file_slash: return file(c);
    case State::file_host: return file_host(c);
    case State::path_start: return path_start(c);
    case State::path: return path(c);
    case State::opaque_path: return opaque_path(c);
    case State::query: return query(c);
    case State::fragment: return fragment(c);
  }
  return {};
}

Status Parser::scheme_start(int c) {
  if (!is_alpha(c)) return fail("relative URL without a base");
  buffer_ += lower(c);
  state_ = State::scheme;
  return {};
}

Status Parser::scheme(int c) {
  if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += lower(c);
    return {};
  }
  if (c != ':') return fail("relative URL without a base");
  url_.scheme = std::move(buffer_);
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::file;
  } else if (special()) {
    state_ = State::special_authority_slashes;
  } else if (at(p_ + 1) == '/') {
    state_ = State::path_or_authority;
    // Skips the first slash, so the next state looks at what follows it: a second slash starts an
    // authority, anything else the path.
    ++p_;
  } else {
    url_.opaque_path = "";
    state_ = State::opaque_path;
  }
  return {};
}

Status Parser::special_authority_slashes(int c) {
  state_ = State::special_authority_ignore_slashes;
  if (c == '/' && at(p_ + 1) == '/') {
    ++p_;
  } else {
    --p_;
  }
  return {};
}

Status Parser::special_authority_ignore_slashes(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::authority;
    --p_;
  }
  return {};
}

Status Parser::path_or_authority(int c) {
  if (c == '/') {
    state_ = State::authority;
  } else {
    state_ = State::path;
    --p_;
  }
  return {};
}

Status Parser::authority(int c) {
  if (c == '@') {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      // Only the first ':' divides name from password; later ones are encoded into the password.
      // The flag outlasts this call, so text before a further '@' still joins the password.
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(b),
                     EncodeSet::userinfo);
    }
    buffer_.clear();
  } else if (ends_part(c)) {
    // Credentials need a host, even in a scheme that otherwise allows an empty one.
    if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
    // The host parser reads the text after the last '@' again.
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return {};
}

Status Parser::take_host(State next) {
  // The buffer is still percent-encoded here; parse_host decodes it for special schemes and keeps
  // the escapes for others.
  auto parsed = parse_host(buffer_, !special());
  if (!parsed) return fail(parsed.error());
  url_.host = std::move(*parsed);
  buffer_.clear();
  state_ = next;
  return {};
}

Status Parser::host(int c) {
  // Colons inside brackets belong to an IPv6 address: in "[::1]:80" only the last one starts the
  // port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return fail("empty host");
    return take_host(State::port);
  }
  if (ends_part(c)) {
    // The character that ended the host is read again, as it may start the path, query or
    // fragment.
    --p_;
    if (special() && buffer_.empty()) return fail("empty host");
    return take_host(State::path_start);
  }
  if (c == '[') inside_brackets_ = true;
  if (c == ']') inside_brackets_ = false;
  buffer_ += static_cast<char>(c);
  return {};
}

Status Parser::port(int c) {
  if (is_digit(c)) {
    // Kept as its value: leading zeros may be any number of digits.
    long value = (buffer_.empty() ? 0 : std::stol(buffer_)) * 10 + (c - '0');
    // Testing after each digit keeps the stored value within five digits, so std::stol cannot
    // overflow.
    if (value > 65535) return fail("invalid port number");
    buffer_ = std::to_string(value);
    return {};
  }
  if (!ends_part(c)) return fail("invalid port number");
  // A colon with no digits after it is accepted and leaves the port unset.
  if (!buffer_.empty()) {
    long value = std::stol(buffer_);
    if (value == default_port(url_.scheme)) {
      url_.port.reset();
    } else {
      url_.port = static_cast<int>(value);
    }
    buffer_.clear();
  }
  state_ = State::path_start;
  --p_;
  return {};
}

Status Parser::file(int c) {
  // "file:", then "file:/": each slash or backslash leads on, anything else
  // starts the path.
  if (state_ == State::file) url_.host = "";
  if (c == '/' || c == '\\') {
    state_ = state_ == State::file ? State::file_slash : State::file_host;
  } else {
    state_ = State::path;
    --p_;
  }
  return {};
}

Status Parser::file_host(int c) {
  if (c != -1 && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return {};
  }
  --p_;
  if (drive_letter(buffer_)) {
    state_ = State::path;  // the buffer starts the path
    return {};
  }
  if (buffer_.empty()) {
    url_.host = "";
    state_ = State::path_start;
    return {};
  }
  auto parsed = parse_host(buffer_, false);
  if (!parsed) return fail(parsed.error());
  // "localhost" means this machine, just as an empty host does, so both are written the same way.
  url_.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
  buffer_.clear();
  state_ = State::path_start;
  return {};
}

// Does nothing for other characters, so callers may pass a slash or -1.
bool Parser::start_query_or_fragment(int c) {
  if (c == '?') {
    url_.query = "";
    state_ = State::query;
  } else if (c == '#') {
    url_.fragment = "";
    state_ = State::fragment;
  } else {
    return false;
  }
  return true;
}

Status Parser::path_start(int c) {
  if (special()) {
    state_ = State::path;
    if (c != '/' && c != '\\') --p_;
  } else if (!start_query_or_fragment(c) && c != -1) {
    state_ = State::path;
    if (c != '/') --p_;
  }
  return {};
}

Status Parser::path(int c) {
  if (!ends_part(c)) {
    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
    return {};
  }
  const bool slash = c == '/' || (c == '\\' && special());
  // The buffer keeps escapes as typed, so "%2e%2e" counts as ".." too. Without a slash after it, a
  // dot segment leaves an empty last segment: "/a/b/.." becomes "/a/".
  if (double_dot(buffer_)) {
    shorten(url_);
    if (!slash) url_.path.emplace_back();
  } else if (single_dot(buffer_)) {
    if (!slash) url_.path.emplace_back();
  } else {
    // Only the first segment of a file path can be a drive, and "C|" is rewritten to "C:" so that
    // shorten recognizes it.
    if (url_.scheme == "file" && url_.path.empty() && drive_letter(buffer_)) buffer_[1] = ':';
    url_.path.push_back(std::move(buffer_));
  }
  buffer_.clear();
  start_query_or_fragment(c);
  return {};
}

Status Parser::opaque_path(int c) {
  if (!start_query_or_fragment(c) && c != -1)
    append_encoded(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
  return {};
}

Status Parser::query(int c) {
  // A further '?' is ordinary query text; only '#' or the end closes the query.
  if (c != '#' && c != -1) {
    buffer_ += static_cast<char>(c);
    return {};
  }
  *url_.query += encoded(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
  buffer_.clear();
  start_query_or_fragment(c);
  return {};
}

Status Parser::fragment(int c) {
  // Nothing follows a fragment, so '#' and '?' are kept as text here.
  if (c != -1) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
  return {};
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    // Empty credentials are dropped with their '@', and an empty password with its ':'.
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
    // Without a host, a path that starts with an empty segment would be written "//b" and read
    // back as host "b". For the segments "" and "b" the result is "a:/.//b", which parses to the
    // same path again.
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    for (const auto& segment : url.path) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace

// Text without a scheme fails, as there is no base URL to resolve it against.
Result<std::string> normalize_absolute_url(std::string_view text) {
  auto url = Parser(text).run();
  if (!url) return fail(url.error());
  return serialize(*url);
}

}  // namespace quarn::remote
