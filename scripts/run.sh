#!/usr/bin/env bash
# Builds Quarn and starts it (the README's run command).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default
cmake --build --preset default --target quarn
exec build/default/src/quarn "$@"
