#pragma once
// The application's one holder of configuration: the node list, the global
// record and every project loaded so far, each behind its own lock. No
// operation holds two of the locks at once.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "config/global_records.h"
#include "config/project_records.h"

namespace quarn::config {

// What pairing yields: the node's endpoint id (64 lower-case hexadecimal
// digits), its relay address and whether that relay's certificate is checked.
struct PairedNode {
  std::string endpointId;
  std::string relayUrl;
  bool insecureRelay = false;
};

// Services of the node client that the node commands use; the application
// passes its own, tests pass stand-ins.
struct NodeServices {
  // The default relay address, resolved at each call.
  std::function<std::string()> relay_url;
  // Runs the pairing handshake for a token (blocking); its failure text is
  // handed to the user unchanged.
  std::function<Result<PairedNode>(std::string_view token)> pair_with_token;
};

class ConfigManager {
 public:
  explicit ConfigManager(NodeServices services) : services_(std::move(services)) {}
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // Each runs `fn` on one member with that member's lock held.
  template <class F>
  decltype(auto) with_node_list(F&& fn) {
    return nodes_.with(std::forward<F>(fn));
  }
  template <class F>
  decltype(auto) with_global(F&& fn) {
    return global_.with(std::forward<F>(fn));
  }
  template <class F>
  decltype(auto) with_cache(F&& fn) {
    return cache_.with(std::forward<F>(fn));
  }

  const NodeServices& services() const { return services_; }

 private:
  const NodeServices services_;
  Guarded<std::vector<NodeConfig>> nodes_;
  Guarded<std::optional<GlobalConfig>> global_;
  Guarded<std::unordered_map<std::string, QuarnConfig>> cache_;
};

// The project store: <data folder>/quarnes/<id>/main.json.
Result<std::filesystem::path> quarn_main_path(std::string_view id);
Status save_quarn(std::string_view id, const QuarnConfig& record);

// Reads and repairs a project file (a missing one gives a new, unsaved
// record), writes the repaired record back when a repair changed it, and
// puts a copy in the cache. Never answers from the cache.
Result<QuarnConfig> load_quarn(ConfigManager& manager, std::string_view id);

// The one way a loaded project changes: the change runs on the cached record
// under the cache lock, then `updatedAt` is set and the file rewritten while
// the lock is still held. A change that fails leaves everything untouched.
using QuarnChange = std::function<Status(QuarnConfig&)>;
Status update_cached_quarn(ConfigManager& manager, std::string_view id, const QuarnChange& change);

}  // namespace quarn::config
