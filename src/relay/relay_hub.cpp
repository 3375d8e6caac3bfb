/*
 * Tracks each admitted session from accept to close: first in pending_, then by key and token once
 * it logs in. Only by_key_ owns sessions; the other maps hold weak pointers. One mutex guards the
 * maps, and sessions are closed after it is released. RelaySession::close only posts to the
 * session's strand, which later calls closed here.
 */
#include "relay/relay_hub.h"

#include <vector>

#include "relay/relay_session.h"

namespace quarn::relay {

bool RelayHub::admit(const std::shared_ptr<RelaySession>& session, const std::string& source) {
  auto admission = limits_.admit(session->id(), source);
  std::shared_ptr<RelaySession> evicted;
  {
    std::lock_guard lock(mutex_);
    if (admission.evicted) {
      auto found = pending_.find(*admission.evicted);
      // The evicted connection may have logged in or closed meanwhile, so a missing entry is
      // normal.
      if (found != pending_.end()) {
        evicted = found->second.lock();
        pending_.erase(found);
      }
    }
    if (admission.admitted) pending_.emplace(session->id(), session);
  }
  if (evicted) evicted->close();
  return admission.admitted;
}

bool RelayHub::log_in(const std::shared_ptr<RelaySession>& session) {
  // A refused session stays in pending_ until closed removes it.
  if (!limits_.log_in(session->id())) return false;
  std::shared_ptr<RelaySession> replaced;
  {
    std::lock_guard lock(mutex_);
    pending_.erase(session->id());
    auto& slot = by_key_[session->key()];
    // The old session is moved out so that its last reference cannot be dropped under the lock.
    replaced = std::move(slot);
    slot = session;
    by_token_[session->token()] = session;
  }
  // The newer login of a key wins; the older link ends.
  if (replaced) replaced->close();
  return true;
}

void RelayHub::closed(RelaySession& session) {
  limits_.closed(session.id());
  std::lock_guard lock(mutex_);
  pending_.erase(session.id());
  auto by_key = by_key_.find(session.key());
  // If B replaced A under the same key, A's later close finds B here and must leave it.
  if (by_key != by_key_.end() && by_key->second.get() == &session) by_key_.erase(by_key);
  auto by_token = by_token_.find(session.token());
  if (by_token != by_token_.end()) {
    auto holder = by_token->second.lock();
    if (!holder || holder.get() == &session) by_token_.erase(by_token);
  }
}

// The returned pointer keeps the session alive after the lock is released, even if it is replaced
// meanwhile.
std::shared_ptr<RelaySession> RelayHub::find(const remote::EndpointId& key) {
  std::lock_guard lock(mutex_);
  auto found = by_key_.find(key);
  return found == by_key_.end() ? nullptr : found->second;
}

std::shared_ptr<RelaySession> RelayHub::find_token(const AddressToken& token) {
  std::lock_guard lock(mutex_);
  auto found = by_token_.find(token);
  return found == by_token_.end() ? nullptr : found->second.lock();
}

void RelayHub::close_silent(std::chrono::steady_clock::time_point heard_before) {
  std::vector<std::shared_ptr<RelaySession>> silent;
  {
    std::lock_guard lock(mutex_);
    // Sessions that have not logged in are not in this map; their own login deadline ends them.
    for (auto& [key, session] : by_key_)
      if (session->last_heard() < heard_before) silent.push_back(session);
  }
  for (auto& session : silent) session->close();
}

}  // namespace quarn::relay
