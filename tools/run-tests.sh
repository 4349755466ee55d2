#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the release build, then every test again
# under AddressSanitizer and UndefinedBehaviorSanitizer. Each test carries its subsystem's
# label (crt, fglm, kelvo, rimbel, tarvik): `ctest -L kelvo` runs the engine's tests only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Many test binaries run at once: spinning OpenMP workers would starve each other.
export OMP_WAIT_POLICY=passive

release=$("$here/tools/setup.sh" Release)
(cd "$release" && ctest --output-on-failure -j "$jobs")

if [ "${TARVIK_SKIP_SANITIZERS:-0}" != 1 ]; then
  debug=$("$here/tools/setup.sh" Debug)
  (cd "$debug" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     ctest --output-on-failure -j "$jobs")
fi
