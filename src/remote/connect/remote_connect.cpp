/*
 * Turns a remote target into a connected stream, and that stream into a client that has completed
 * its Hello. The endpoint id and relay are checked before the device key is loaded; then a shared
 * endpoint is taken from the table, or bound, and dials the node. Failures before the dial are
 * retryable, while a failed dial keeps its own kind. The client receives the shutdown function and
 * closed flag only after its Hello succeeds.
 */
#include "remote/connect/remote_connect.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "common/unicode_text.h"
#include "platform/main_thread.h"
#include "remote/address/url_text.h"
#include "remote/link_stream.h"

namespace quarn::remote {

std::string relay_url() {
  const char* value = std::getenv(kRelayUrlVariable);
  if (value) {
    std::string_view trimmed = trim_unicode_space(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return kBuiltInRelayUrl;
}

Result<RelayAddress> parse_relay_url(std::string_view text) {
  auto normal = normalize_absolute_url(trim_unicode_space(text));
  if (!normal) return fail("bad relay url: " + normal.error());
  RelayAddress address;
  address.serialised = *normal;
  const std::string& url = address.serialised;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return fail("bad relay url: " + url + " names no host");
  std::string scheme = url.substr(0, scheme_end);
  std::string authority = url.substr(scheme_end + 3, url.find('/', scheme_end + 3) - scheme_end - 3);
  // User info goes first, since a colon in it could be taken for the one before the port.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string port_text;
  // Brackets are handled before the plain colon search because an IPv6 address has colons of its
  // own: "[::1]:8443" gives host "::1" and port 8443.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    address.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') port_text = authority.substr(close + 2);
  } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
    address.host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  } else {
    address.host = authority;
  }
  // This relies on the normal form, in which a port is all digits and at most 65535.
  if (!port_text.empty()) address.port = static_cast<std::uint16_t>(std::stoul(port_text));
  else if (scheme == "https") address.port = 443;
  else if (scheme == "http") address.port = 80;
  // Port 0 means that the URL gave none and its scheme is neither http nor https; a written port
  // of 0 is refused too.
  if (address.host.empty() || address.port == 0)
    return fail("bad relay url: " + url + " names no host and port");
  return address;
}

Result<std::shared_ptr<Endpoint>> overlay_endpoint(const RelayAddress& relay, const DeviceKey& key,
                                                   bool insecure) {
  // The process-wide overlay table: entries are added, never removed.
  static std::mutex table_mutex;
  // Keyed by the normal form, so different spellings of one URL share an endpoint. The device key
  // is not part of the entry: an endpoint keeps the key it was bound with.
  static std::map<std::pair<std::string, bool>, std::shared_ptr<Endpoint>> table;
  auto entry = std::make_pair(relay.serialised, insecure);
  {
    // The lock is dropped before binding, which may take up to kDialLimit and would hold up
    // callers for other relays. A failed bind adds no entry, so the next call tries again.
    std::lock_guard lock(table_mutex);
    if (auto found = table.find(entry); found != table.end()) return found->second;
  }
  EndpointOptions options;
  options.relay_host = relay.host;
  options.relay_port = relay.port;
  options.insecure_relay = insecure;
  options.bind_limit = kDialLimit;
  auto bound = Endpoint::bind(key, options);
  if (!bound) return fail(bound.error());
  std::lock_guard lock(table_mutex);
  // Two first uses may both bind; the first one inserted serves everyone.
  auto [at, inserted] = table.emplace(entry, *bound);
  return at->second;
}

Result<RemoteStream, DialError> connect_remote_stream(const RemoteTarget& target) {
  // It waits for the dial, up to its time limit.
  platform::assert_off_main_thread();
  auto retryable = [](std::string text) { return fail(DialError{DialFailure::retryable, std::move(text)}); };
  auto node = parse_endpoint_id(trim_unicode_space(target.endpointId));
  if (!node) return retryable("bad worker EndpointId: " + node.error());
  auto relay = parse_relay_url(target.relayUrl);
  if (!relay) return retryable(relay.error());
  auto key = load_device_key();
  if (!key) return retryable(key.error());
  auto overlay = overlay_endpoint(*relay, *key, target.insecureRelay);
  if (!overlay) return retryable(overlay.error());
  auto link = (*overlay)->dial(*node, kDialLimit);
  if (!link) {
    DialError error = std::move(link).error();
    // The timeout text is matched word for word, so it has to stay the same as the one the dial
    // gives.
    if (error.text != "remote dial timed out")
      error.text = "connect failed (worker rejected key or unreachable): " + error.text;
    return fail(std::move(error));
  }
  std::shared_ptr<Link> shared = *link;
  RemoteStream stream;
  stream.closed = std::make_shared<std::atomic<bool>>(false);
  auto shutting_down = std::make_shared<std::atomic<bool>>(false);
  shared->on_closed([flag = stream.closed, shutting_down] {
    if (!*shutting_down) *flag = true;
  });
  // The functions below hold the link weakly, so keeping them does not keep the connection alive.
  // Once the link is gone, path_info returns a default PathInfo.
  std::weak_ptr<Link> weak = shared;
  // The flag is set before the close because the closed callback may run during it, and must
  // already see that this end asked for it.
  stream.shutdown = [weak, shutting_down] {
    *shutting_down = true;
    if (auto link = weak.lock()) link->close();
  };
  stream.path_info = [weak] {
    auto link = weak.lock();
    return link ? link->path_info() : PathInfo{};
  };
  stream.reader = std::make_unique<LinkReader>(shared);
  stream.writer = std::make_unique<LinkWriter>(shared);
  return stream;
}

client::RemoteConnection connect_remote(const client::EventSinkPtr& events, std::uint32_t app_pid,
                                        const RemoteTarget& target) {
  auto stream = connect_remote_stream(target);
  if (!stream) {
    DialError error = std::move(stream).error();
    auto kind = error.kind == DialFailure::unauthorized   ? client::ConnectFailureKind::unauthorized
                : error.kind == DialFailure::version_skew ? client::ConnectFailureKind::versionSkewed
                                                          : client::ConnectFailureKind::retryable;
    return fail(client::ConnectFailure{kind, std::move(error.text)});
  }
  auto made = client::DaemonClient::create(std::move(stream->reader), std::move(stream->writer), events);
  if (!made) return fail(client::ConnectFailure{client::ConnectFailureKind::retryable, made.error()});
  auto client = *made;
  auto hello = client->client_hello(app_pid);
  if (!hello) {
    // The client has no shutdown function yet, so the connection has to be closed here.
    stream->shutdown();
    return fail(client::classify_hello_failure(hello.error()));
  }
  client->set_shutdown_signal(stream->shutdown);
  // The flag is shared state, not an event: if the connection ended just after the Hello, the
  // client still finds it true.
  client->set_closed_flag(stream->closed);
  return client;
}

}  // namespace quarn::remote
