#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. As many targets
# run at once as the machine has cores, each on one, so every target gets
# its whole time; each one's output is printed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/setup.sh
cmake --preset fuzz
cmake --build --preset fuzz
shopt -s nullglob
logs=build/fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"

run_target() {
  local name=$1 work=build/fuzz/corpus-$1 seeds=fuzz/corpus/$1
  mkdir -p "$work"
  [ -d "$seeds" ] || seeds=
  build/fuzz/fuzz/$name -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$work" $seeds >"$logs/$name.log" 2>&1
}

# Prints a finished target's output; answers its status.
report() {
  local name=$1 status=$2
  echo "fuzz: $name for ${seconds}s: $([ "$status" -eq 0 ] && echo passed || echo "FAILED ($status)")"
  cat "$logs/$name.log"
  return "$status"
}

declare -A running=()
failed=0
# Waits for one running target to end and reports it.
reap() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status" || failed=1
  unset "running[$pid]"
}

for src in fuzz/fuzz_*.cpp; do
  name=$(basename "$src" .cpp)
  while [ "${#running[@]}" -ge "$(nproc)" ]; do reap; done
  run_target "$name" &
  running[$!]=$name
done
while [ "${#running[@]}" -gt 0 ]; do reap; done
exit "$failed"
