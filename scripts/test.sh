#!/usr/bin/env bash
# Builds everything and runs every test (the README's test command).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default
# Twice the cores: most tests wait; the busy ones claim two slots each.
ctest --preset default -j "$(( 2 * $(nproc) ))"
