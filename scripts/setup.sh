#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again:
# it installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libicu-dev
  libcurl4-gnutls-dev libgmp-dev
  clang libclang-rt-14-dev
  bash procps coreutils util-linux
  dash zsh fish openssh-client
  libgnutls28-dev nettle-dev libngtcp2-dev libngtcp2-crypto-gnutls-dev
  libspdlog-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth xdotool imagemagick fonts-dejavu-core python3 xterm libx11-dev libxtst-dev
  openbox
  nodejs chromium chromium-headless-shell chromium-driver
  fonts-jetbrains-mono python3-fonttools python3-brotli
  iproute2 iptables openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools (Vite 8, playwright-core) need Node.js 20.19 or later
# with npm. Debian bookworm's own nodejs is 18 and comes without npm, so a
# machine that has only that one is told so here rather than half-way through
# the build.
node_ok=0
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' && node_ok=1
fi
if [ "$node_ok" -ne 1 ]; then
  echo "setup: the page needs Node.js 20.19 or later with npm; found $(node --version 2>/dev/null || echo 'no node')$(command -v npm >/dev/null 2>&1 || echo ' and no npm')" >&2
  exit 1
fi
