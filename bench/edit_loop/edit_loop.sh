#!/usr/bin/env bash
# The edit loop's figure: a one-line change to one source file, then the
# build of one test program, timed. Each run adds or takes away one comment
# line at the file's end, so run after run is a real one-line change; the
# file's text is left as it was found.
#
#   bash bench/edit_loop/edit_loop.sh [--preset dev] [--file src/app/service_commands.cpp] [--target unit_app] [--runs 3]
set -euo pipefail

preset=dev
file=src/app/service_commands.cpp
target=unit_app
runs=3
while [[ $# -gt 0 ]]; do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --file) file=$2; shift 2 ;;
    --target) target=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
[[ -f $file ]] || { echo "no such file: $file" >&2; exit 2; }
marker="// edit-loop benchmark line"
if tail -n 1 "$file" | grep -qxF "$marker"; then
  echo "$file ends with the benchmark's line already; take it away first" >&2
  exit 2
fi
# The file is written again, not copied back with its old time, so the next
# build compiles what is there.
restore() {
  if tail -n 1 "$file" | grep -qxF "$marker"; then sed -i '$ d' "$file"; fi
}
trap restore EXIT

# Brings the build up to date first, so only the change is timed.
cmake --build --preset "$preset" --target "$target" > /dev/null

echo "preset=$preset target=$target file=$file cores=$(nproc) load=$(cut -d' ' -f1-3 /proc/loadavg)"
times=()
for ((i = 1; i <= runs; i++)); do
  if tail -n 1 "$file" | grep -qxF "$marker"; then
    sed -i '$ d' "$file"
  else
    echo "$marker" >> "$file"
  fi
  start=$(date +%s.%N)
  log=$(cmake --build --preset "$preset" --target "$target")
  end=$(date +%s.%N)
  steps=$(grep -c '^\[' <<< "$log" || true)
  t=$(echo "$end - $start" | bc)
  times+=("$t")
  printf 'run %d: %.1f s, %d build steps\n' "$i" "$t" "$steps"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "min %.1f s, median %.1f s, max %.1f s\n", a[1], a[int((NR+1)/2)], a[NR]}'
