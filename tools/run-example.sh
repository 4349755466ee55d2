#!/usr/bin/env bash
# Sets up and builds tarvik, then prints the reduced Gröbner basis of an example system.
# Usage: tools/run-example.sh [system file] (default: examples/katsura-4.p16.ms)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(TARVIK_BUILD_TESTS=OFF "$here/tools/setup.sh" Release)
sys=${1:-$here/examples/katsura-4.p16.ms}
exec "$build/src/tarvik/tarvik" -f "$sys" -g 2 -t "$(nproc)"
