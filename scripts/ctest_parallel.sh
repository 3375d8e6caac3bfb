#!/usr/bin/env bash
# Runs a preset's tests several to a core: most of them wait on sockets,
# processes and timers, and a machine of two cores would otherwise sit half
# idle. A test that keeps processors busy (a browser, a window, a throughput
# run; cmake/modules.cmake, quarn_busy_test) takes a slot of the "busy"
# resource, of which this offers one per core.
#
#   scripts/ctest_parallel.sh PRESET [ctest options...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
shift
cores=$(nproc)
spec=$PWD/build/$preset/busy-slots.json
mkdir -p "build/$preset"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"busy": [{"id": "cores", "slots": %d}]}]}\n' \
  "$cores" >"$spec"
exec ctest --preset "$preset" -j "$((4 * cores))" --resource-spec-file "$spec" "$@"
