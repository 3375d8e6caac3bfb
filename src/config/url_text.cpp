/*
 * Normalizes a URL by letting libcurl split it into parts, correcting some of them, and having
 * libcurl join them again. For schemes with a known default port, the host is mapped to ASCII
 * through ICU and written back, and a redundant port is removed. Other schemes skip both steps.
 */
#include "config/url_text.h"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <memory>

namespace quarn::config {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns one string allocated by curl_url_get. Use a fresh object for each call, since a second
// result would overwrite the pointer and leak the first, and do not copy it, since both copies
// would free the same string.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// The -1 for other schemes also tells the caller to leave host and port alone.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// Host names of special schemes go through the IDNA mapping, which also
// lower-cases them. Hyphen and length rules are not applied to URL hosts.
Result<std::string> domain_to_ascii(const std::string& host) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII,
                      &status),
      uidna_close);
  if (U_FAILURE(status)) return fail("international host names are not available");
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  // Room for four output bytes per input byte plus 64, so a 10-byte host gets 104. A longer result
  // sets a failing status instead of being cut short.
  std::string ascii(host.size() * 4 + 64, '\0');
  int32_t length =
      uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                             ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
  constexpr uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name itself through info.errors while status stays successful, so
  // both are tested.
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return fail("invalid domain character");
  ascii.resize(static_cast<size_t>(length));
  // Empty labels are among the ignored errors, so a name that maps to nothing has to be caught
  // here.
  if (ascii.empty()) return fail("empty host");
  return ascii;
}

}  // namespace

Result<std::string> normalize_absolute_url(std::string_view text) {
  std::string cleaned;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, cleaned.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));

  CurlText scheme;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK)
    return fail("relative URL without a base");
  int port_default = default_port(scheme.text);
  if (port_default >= 0) {
    CurlText host;
    rc = curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0);
    if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    // A bracketed host is an IPv6 literal such as [::1], not a domain name, so it skips the
    // mapping.
    if (host.text[0] != '[') {
      Result<std::string> ascii = domain_to_ascii(host.text);
      if (!ascii) return ascii;
      rc = curl_url_set(url.get(), CURLUPART_HOST, ascii->c_str(), 0);
      if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
    }
    CurlText port;
    // Without a default-port flag, curl reports a port only if the URL spelled one out. For https,
    // 443 is cleared and 8443 stays.
    if (curl_url_get(url.get(), CURLUPART_PORT, &port.text, 0) == CURLUE_OK &&
        std::to_string(port_default) == port.text)
      curl_url_set(url.get(), CURLUPART_PORT, nullptr, 0);
  }
  CurlText whole;
  rc = curl_url_get(url.get(), CURLUPART_URL, &whole.text, 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return std::string(whole.text);
}

}  // namespace quarn::config
