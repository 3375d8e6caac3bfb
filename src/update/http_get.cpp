/*
 * Performs a capped GET by running one libcurl handle in a loop, one pass for each address in the
 * redirect chain. The callbacks share an Exchange: they record what the reply shows and stop the
 * transfer early on a redirect, an error status, too large a body or a long silence. Once the
 * transfer returns, the loop reads those flags before libcurl's own result, then follows the
 * redirect, answers the body or words the failure. The call blocks, so it must run off the main
 * thread.
 */
#include "update/http_get.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/main_thread.h"

namespace quarn::update {

namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// What one response of the request chain has shown so far.
struct Exchange {
  CURL* easy = nullptr;
  std::size_t limit = 0;
  std::chrono::milliseconds read_timeout{};
  std::string body;
  std::string location;
  long status = 0;
  bool connected = false;
  bool headers_done = false;  // the header block of the reply to answer has ended
  bool redirect = false;      // this reply sends the request elsewhere
  bool refused = false;       // status 400 or higher
  bool over_cap = false;
  bool stalled = false;
  Clock::time_point last_data;
};

// Other 3xx codes, such as 304, are not followed.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim_header_value(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  return v;
}

// Runs once the connection is up and before the request is sent, so the silence is measured from
// here and connecting is left to its own timeout.
int on_prereq(void* self, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(self);
  ex->connected = true;
  ex->last_data = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Returning less than the size handed in ends the transfer; the flags say why.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  ex->last_data = Clock::now();
  if (starts_with_nocase(line, "http/")) {
    // Each status line opens a new header block; a Location from an interim reply must not carry
    // over to the final one.
    ex->location.clear();
  } else if (starts_with_nocase(line, "location:")) {
    ex->location = std::string(trim_header_value(line.substr(9)));
  } else if (trim_header_value(line).empty()) {
    // The header block of one reply has ended.
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;  // an interim reply; the real one follows
    ex->status = status;
    // A redirect status without a Location falls through, and its body is answered like that of
    // any reply below 400.
    if (is_redirect(status) && !ex->location.empty()) {
      ex->redirect = true;
      return 0;
    }
    if (status >= 400) {
      ex->refused = true;
      return 0;
    }
    ex->headers_done = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* ex = static_cast<Exchange*>(self);
  const std::size_t n = size * count;
  ex->last_data = Clock::now();
  // The body holds at most `limit` bytes on entry, so room is at least 1. With a limit of 10 and 8
  // bytes held, room is 3: 2 more bytes fit exactly, while a third proves the reply too long and
  // ends the transfer.
  const std::size_t room = ex->limit + 1 - ex->body.size();
  if (n >= room) {
    ex->body.append(data, room);
    ex->over_cap = true;
    return 0;
  }
  ex->body.append(data, n);
  return n;
}

int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(self);
  // libcurl calls this even while no data moves, which is what lets a silent server be noticed.
  // Without the `connected` test a slow connect would count as a stall.
  if (ex->connected && Clock::now() - ex->last_data > ex->read_timeout) {
    ex->stalled = true;
    return 1;
  }
  return 0;
}

// 30000 gives "30 seconds", 1000 "1 second" and 1500 "1500 ms".
std::string seconds_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " ms";
  const auto s = ms / 1000;
  return std::to_string(s) + (s == 1 ? " second" : " seconds");
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A Location value, absolute or relative to the address that answered it.
Result<std::string> resolve_location(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return fail("cannot resolve a redirect");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
  // Setting a URL on a handle that already holds one resolves it against the first: from path
  // /a/b, the location "c" gives /a/c.
  if (rc == CURLUE_OK) rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0);
  char* text = nullptr;
  if (rc == CURLUE_OK) rc = curl_url_get(u.get(), CURLUPART_URL, &text, 0);
  if (rc != CURLUE_OK) return fail("redirect to an unusable address: " + std::string(curl_url_strerror(rc)));
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

void ensure_global_init() {
  // A function-local static is initialised once even when several threads make the first request
  // together.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)init;
}

}  // namespace

Result<std::string> http_get_capped(const std::string& url, std::size_t limit, const HttpOptions& options) {
  platform::assert_off_main_thread();
  ensure_global_init();
  const std::string get_failed = "GET " + url + ": ";
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(get_failed + "cannot create an HTTP client");
  CURL* h = easy.get();
  char error_text[CURL_ERROR_SIZE];
  Exchange ex;
  ex.easy = h;
  ex.limit = limit;
  ex.read_timeout = options.read_timeout;

  // Keeps libcurl from using signals for its timeouts, which would affect the whole process from a
  // worker thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Nothing but the web: a manifest address or a redirect can never reach
  // files or other protocols.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Otherwise a proxy's reply to CONNECT would reach on_header and be taken for the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!options.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
    // Clears the default certificate directory, so that the named file alone decides which
    // authorities are trusted.
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);

  // Redirects are followed here rather than by the client, so that the reply
  // to answer is known the moment its headers end.
  std::string target = url;
  for (int redirects = 0;;) {
    ex.body.clear();
    ex.location.clear();
    ex.status = 0;
    // The handle and `ex` serve every hop, so a flag left from the last reply would be taken for
    // this one's.
    ex.connected = ex.headers_done = ex.redirect = ex.refused = ex.over_cap = ex.stalled = false;
    ex.last_data = Clock::now();
    error_text[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    const CURLcode rc = curl_easy_perform(h);

    // Stopping from a callback also makes `rc` an error, so the flags come first; otherwise a
    // redirect would look like a failed write.
    if (ex.over_cap) return fail("response from " + url + " exceeds the " + std::to_string(limit) + "-byte cap");
    if (ex.redirect) {
      // Counts before comparing: the fourth redirect is followed, the fifth fails.
      if (++redirects > kMaxRedirects)
        return fail(get_failed + "too many redirects (more than " + std::to_string(kMaxRedirects) + ")");
      // Resolved against the address that just answered, not the first one, since a relative
      // Location belongs to the current hop.
      auto next = resolve_location(target, ex.location);
      if (!next) return fail(get_failed + std::move(next).error());
      target = std::move(*next);
      continue;
    }
    if (ex.refused) return fail(get_failed + "HTTP status " + std::to_string(ex.status));
    if (rc == CURLE_OK) return std::move(ex.body);

    std::string why;
    if (ex.stalled)
      why = "no data for " + seconds_text(options.read_timeout);
    else if (error_text[0] != '\0')
      why = error_text;
    else
      why = curl_easy_strerror(rc);
    // Once the headers have ended the request itself succeeded, so the failure is worded as one of
    // reading the body.
    return fail((ex.headers_done ? "reading " + url + ": " : get_failed) + why);
  }
}

}  // namespace quarn::update
