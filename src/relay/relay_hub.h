#pragma once
// What the relay's connections share: the certificate, the connection
// limits, the budget of their queues, and the endpoints that logged in, by key and by address token.
// Thread-safe; every connection runs on its own strand of the relay's pool.

#include <gnutls/gnutls.h>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "relay/connection_limits.h"
#include "relay/queue_budget.h"
#include "remote/device_key.h"
#include "remote/relay_wire.h"

namespace quarn::relay {

class RelaySession;
using AddressToken = std::array<std::uint8_t, remote::relay_wire::kTokenSize>;

// How long a connection may take from its accept to its login.
inline constexpr std::chrono::seconds kLoginLimit{5};

class RelayHub {
 public:
  RelayHub(gnutls_certificate_credentials_t credentials, LimitSettings limits, std::size_t queue_limit)
      : credentials_(credentials), limits_(limits), queue_budget_(queue_limit) {}

  gnutls_certificate_credentials_t credentials() const { return credentials_; }
  QueueBudget& queue_budget() { return queue_budget_; }

  // A new connection from `source`; false when it is refused. A pending
  // connection that gives way to it is closed.
  bool admit(const std::shared_ptr<RelaySession>& session, const std::string& source);
  // The session proved its key; an older login of the key ends. False when
  // its source holds its share of logged-in endpoints already.
  bool log_in(const std::shared_ptr<RelaySession>& session);
  void closed(RelaySession& session);

  std::shared_ptr<RelaySession> find(const remote::EndpointId& key);
  std::shared_ptr<RelaySession> find_token(const AddressToken& token);
  // Closes every logged-in session silent since before `heard_before`.
  void close_silent(std::chrono::steady_clock::time_point heard_before);

  std::size_t connections() const { return limits_.connections(); }

 private:
  gnutls_certificate_credentials_t credentials_;
  ConnectionLimits limits_;
  QueueBudget queue_budget_;
  std::mutex mutex_;
  std::map<ConnectionLimits::Id, std::weak_ptr<RelaySession>> pending_;
  std::map<remote::EndpointId, std::shared_ptr<RelaySession>> by_key_;
  std::map<AddressToken, std::weak_ptr<RelaySession>> by_token_;
};

}  // namespace quarn::relay
