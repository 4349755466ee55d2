#!/usr/bin/env bash
# Sets up, builds and runs the engine on an example system.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$("$here/tools/setup.sh" Release)
echo "No runnable example yet." >&2
exit 1
