/*
 * Gives each server a numbered private folder and each program a fixed environment, so the
 * caller's own variables do not reach them.
 */
#include "place.h"

#include <sys/stat.h>

namespace quarn::bench {

Place::Place(std::string quarn_bin) : quarn_bin_(std::move(quarn_bin)) {
  std::filesystem::create_directories(root() / "home");
}

std::filesystem::path Place::new_folder(const std::string& prefix) {
  auto dir = root() / (prefix + "-" + std::to_string(++folders_));
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::vector<std::string> Place::env(const std::vector<std::string>& extra) const {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + (root() / "home").string(),
      "TERM=xterm-256color",
      "LANG=C.UTF-8",
      "SHELL=/bin/sh",
  };
  for (const auto& e : extra) {
    // The name keeps its '=', so "HOME=/x" replaces "HOME=..." but not a longer name such as
    // "HOMES=...". Of two extras with one name the later wins.
    auto name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  return env;
}

}  // namespace quarn::bench
