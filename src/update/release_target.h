#pragma once
// What this build looks for in the release manifest, and where it looks when
// nothing else is configured. The release host is a reserved domain until a
// real one exists; change it here only.

#include <string_view>

namespace quarn::update {

inline constexpr std::string_view kBuiltInManifestUrl = "https://quarn.example/releases/latest.json";
inline constexpr std::string_view kDownloadPageUrl = "https://quarn.example/download";

inline constexpr std::string_view kWantedProduct = "quarn-app";
inline constexpr std::string_view kWantedOs = "linux";
#if defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kWantedArch = "arm64";
#else
inline constexpr std::string_view kWantedArch = "x64";
#endif
inline constexpr std::string_view kWantedFormat = "deb";

// The manifest is small; anything bigger is not one.
inline constexpr std::size_t kManifestCap = 1'048'576;

// The application's own version text.
std::string_view running_version();

}  // namespace quarn::update
