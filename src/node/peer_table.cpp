/*
 * Tracks links by weak reference, so the table does not keep a finished one alive. Both cut_if and
 * status work on the snapshot that live takes, so the callback, the closing and the path queries
 * run without the mutex held.
 */
#include "node/peer_table.h"

#include <algorithm>

namespace quarn::node {

void PeerTable::add(const std::shared_ptr<remote::Link>& link) {
  std::lock_guard lock(mutex_);
  // Dead entries are swept out only here, so the list stays bounded by the links open at the last
  // add, plus the new one.
  std::erase_if(links_, [](const auto& weak) {
    auto l = weak.lock();
    return !l || l->closed();
  });
  links_.push_back(link);
}

std::vector<std::shared_ptr<remote::Link>> PeerTable::live() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<remote::Link>> out;
  for (const auto& weak : links_)
    if (auto l = weak.lock(); l && !l->closed()) out.push_back(l);
  return out;
}

void PeerTable::cut_if(const std::function<bool(const remote::EndpointId&)>& drop) {
  for (const auto& link : live())
    if (drop(link->peer())) link->close();
}

std::vector<protocol::PeerStatus> PeerTable::status() {
  std::vector<protocol::PeerStatus> out;
  for (const auto& link : live()) {
    remote::PathInfo path = link->path_info();
    protocol::PeerStatus peer;
    peer.id = remote::endpoint_id_text(link->peer());
    peer.idShort = peer.id.substr(0, 10);
    peer.connType = remote::path_kind_text(path.kind);
    peer.rttMs = path.rtt_ms;
    peer.ip = path.ip;
    peer.port = path.port;
    peer.relayUrl = relay_url_;
    out.push_back(std::move(peer));
  }
  return out;
}

}  // namespace quarn::node
