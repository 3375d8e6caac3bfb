/*
 * Keeps a device list in a text file, with no copy in memory between calls. Each public method
 * takes the lock and reads the whole file; a change edits that list and writes the file back in
 * full.
 */
#include "node/allowlist.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "common/atomic_write.h"

namespace quarn::node {
namespace {

// A file that cannot be opened yields no lines and so an empty list. Repeated ids are kept once,
// in first-seen order.
std::vector<remote::EndpointKey> read_devices(const std::filesystem::path& file) {
  std::vector<remote::EndpointKey> out;
  std::ifstream in(file);
  std::string line;
  // A line that is not an endpoint id is skipped, never taken as a device.
  while (std::getline(in, line)) {
    auto key = remote::parse_endpoint_id(line);
    if (key.ok() && std::find(out.begin(), out.end(), *key) == out.end()) out.push_back(*key);
  }
  return out;
}

}  // namespace

bool Allowlist::contains(const remote::EndpointKey& device) const {
  std::lock_guard lock(mutex_);
  auto devices = read_devices(file_);
  return std::find(devices.begin(), devices.end(), device) != devices.end();
}

std::vector<remote::EndpointKey> Allowlist::devices() const {
  std::lock_guard lock(mutex_);
  return read_devices(file_);
}

Status Allowlist::add(const remote::EndpointKey& device) {
  // Held from the read to the write, so two changes through this object cannot lose one another.
  std::lock_guard lock(mutex_);
  auto devices = read_devices(file_);
  // Already listed counts as success, without rewriting the file.
  if (std::find(devices.begin(), devices.end(), device) != devices.end()) return {};
  devices.push_back(device);
  return store(devices);
}

Result<bool> Allowlist::remove(const remote::EndpointKey& device) {
  std::lock_guard lock(mutex_);
  auto devices = read_devices(file_);
  auto it = std::find(devices.begin(), devices.end(), device);
  if (it == devices.end()) return false;
  devices.erase(it);
  auto stored = store(devices);
  if (!stored.ok()) return fail(std::move(stored).error());
  return true;
}

Status Allowlist::store(const std::vector<remote::EndpointKey>& devices) {
  std::string text;
  // Only parsed ids are written back, so skipped lines disappear at the next change.
  for (const auto& d : devices) text += remote::endpoint_id_text(d) + "\n";
  return write_atomic(file_, text);
}

}  // namespace quarn::node
