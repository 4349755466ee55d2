#!/usr/bin/env bash
# Sets up and builds tarvik, then solves an example system: over the rationals it prints
# the real solutions as boxes, over a prime field a parametrization modulo p.
# Usage: tools/run-example.sh [system file [tarvik options]] (default: examples/katsura-4.q.ms)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(TARVIK_BUILD_TESTS=OFF "$here/tools/setup.sh" Release)
sys=${1:-$here/examples/katsura-4.q.ms}
shift || true
exec "$build/src/tarvik/tarvik" -f "$sys" -t "$(nproc)" "$@"
