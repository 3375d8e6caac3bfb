#pragma once
// The devices a node accepts: one endpoint id (64 lower-case hexadecimal
// digits) a line in a file of the node's data folder. Read anew at every
// check, so `quarnd peers remove` takes effect on a running node.

#include <filesystem>
#include <mutex>
#include <vector>

#include "base/result.h"
#include "remote/address/endpoint_id.h"

namespace quarn::node {

inline constexpr const char* kAllowlistFileName = "allowed-devices";

class Allowlist {
 public:
  explicit Allowlist(std::filesystem::path file) : file_(std::move(file)) {}

  // An unreadable or missing file admits nobody.
  bool contains(const remote::EndpointKey& device) const;
  std::vector<remote::EndpointKey> devices() const;
  Status add(const remote::EndpointKey& device);
  // False when the device was not listed.
  Result<bool> remove(const remote::EndpointKey& device);

 private:
  Status store(const std::vector<remote::EndpointKey>& devices);
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace quarn::node
