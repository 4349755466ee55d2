#!/usr/bin/env bash
# Installs what the build needs (as root through apt-get; otherwise says what to install),
# then configures and builds into build/<type>. Usage: tools/setup.sh [Release|Debug]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
type=${1:-Release}

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in g++ cmake make libgmp-dev libflint-dev libmpfr-dev libgtest-dev; do
  have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${need[*]}" >&2
    apt-get update -qq >&2 || true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >&2
  else
    echo "Missing Debian packages: ${need[*]}" >&2
    echo "Install them with: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
fi

build="$here/build/$(echo "$type" | tr '[:upper:]' '[:lower:]')"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DTARVIK_BUILD_TESTS="${TARVIK_BUILD_TESTS:-ON}" >&2
cmake --build "$build" -j "$(nproc)" >&2
echo "$build"
