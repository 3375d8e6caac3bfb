#!/usr/bin/env bash
# Quarn beside tmux, screen and dtach on this machine: installs the peers from
# Debian when they are missing and prints the comparison program's table. A
# peer that cannot be installed is skipped with a line saying so.
#
#   bench/compare.sh [--smoke] [--build-dir DIR] [--build] [options of bench_peers...]
#
# It measures the build in DIR (build/default, the preset the other
# benchmarks use), as it stands: it builds bench_peers there only when the
# program is missing or --build asks for it, so a run never waits for a
# build nor measures one that a build just loaded the machine for.
# --smoke runs small sizes (a few MiB, one run) to check that every
# measurement still works; the full run is by hand and takes minutes.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/default"
smoke=0
rebuild=0
passed=()
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --build-dir) build="$2"; shift ;;
    --build) rebuild=1 ;;
    *) passed+=("$1") ;;
  esac
  shift
done

# Installs Debian package $1 when its program is missing; fails when it cannot.
install_peer() {
  command -v "$1" >/dev/null 2>&1 && return 0
  command -v apt-get >/dev/null 2>&1 || { why="no apt-get on this machine"; return 1; }
  local as=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      as=(sudo -n)
    else
      why="not root and no password-less sudo"
      return 1
    fi
  fi
  local apt=("${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends install "$1")
  if ! "${apt[@]}" >/dev/null 2>&1; then
    "${as[@]}" apt-get -q -o Acquire::Retries=0 -o Acquire::http::Timeout=20 update >/dev/null 2>&1 || true
    "${apt[@]}" >/dev/null 2>&1 || { why="apt-get install $1 failed"; return 1; }
  fi
  command -v "$1" >/dev/null 2>&1 || { why="installed, but no $1 program"; return 1; }
}

peers=()
for peer in tmux screen dtach; do
  why=""
  if install_peer "$peer"; then
    peers+=("$peer")
  else
    echo "skipping $peer: not installed and cannot be installed ($why)"
  fi
done

bin="$build/bench/peers/bench_peers"
if [ "$rebuild" -eq 1 ] || [ ! -x "$bin" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "no configured build in $build: run 'cmake --preset default' (or name one with --build-dir)" >&2
    exit 1
  fi
  echo "building bench_peers in $build"
  cmake --build "$build" --target bench_peers >/dev/null
fi
echo "measuring $bin (built $(date -r "$bin" '+%Y-%m-%d %H:%M'))"

if [ "$smoke" -eq 1 ]; then
  sizes=(--mib 2 --runs 1 --echo-samples 50 --attach-samples 3 --idle-sessions 5 --memory-runs 1 --neighbour-keys 20)
else
  sizes=()
fi
list="$(IFS=,; echo "${peers[*]}")"

echo "machine: $(nproc) cores (nproc), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr)"
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
for peer in "${peers[@]}"; do
  case "$peer" in
    tmux) echo "peer: $(tmux -V)" ;;
    screen) echo "peer: $(screen -v | head -n1)" ;;
    dtach) echo "peer: $(dtach --help 2>&1 | head -n1)" ;;
  esac
done

# Every server the program starts lives in this folder, which goes at the end.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
TMPDIR="$scratch" "$bin" --peers "$list" "${sizes[@]}" "${passed[@]}" &
child=$!
# An interrupted run still lets the program end everything it started.
trap 'kill -TERM "$child" 2>/dev/null || true' TERM INT HUP
status=0
wait "$child" || status=$?
if kill -0 "$child" 2>/dev/null; then wait "$child" || status=$?; fi
exit "$status"
