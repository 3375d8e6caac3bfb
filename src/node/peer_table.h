#pragma once
// The overlay connections a node serves, for PeersStatus: each live link
// with its device and the path its packets take.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/listing.h"
#include "remote/overlay_endpoint.h"

namespace quarn::node {

class PeerTable {
 public:
  explicit PeerTable(std::string relay_url) : relay_url_(std::move(relay_url)) {}
  void add(const std::shared_ptr<remote::Link>& link);
  // Closes every live link whose device `drop` names.
  void cut_if(const std::function<bool(const remote::EndpointId&)>& drop);
  std::vector<protocol::PeerStatus> status();

 private:
  std::vector<std::shared_ptr<remote::Link>> live();
  std::string relay_url_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<remote::Link>> links_;
};

}  // namespace quarn::node
