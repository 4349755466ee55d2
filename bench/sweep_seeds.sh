#!/usr/bin/env bash
# Runs tarvik once per clock value, with time() pinned to that value through a small
# preloaded library, so that every random choice of a run (learning prime, linear forms,
# random vectors) is reproducible. Reports the runs that fail or exceed the time limit, and
# how many distinct answers were written.
#
#   bench/sweep_seeds.sh [-b BIN] [-t THREADS] [-s FROM:TO] [-l SECONDS] -- tarvik options
#   bench/sweep_seeds.sh -t 4 -s 0:2000 -- -f tests/data/systems/tiny-nonshape.q.ms
# Rerun one case with: FAKE_TIME=N LD_PRELOAD=<printed library> BIN options
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/build/release/src/tarvik/tarvik"
threads=1 range=0:499 limit=20
while getopts "b:t:s:l:" o; do
  case $o in
    b) bin=$OPTARG ;; t) threads=$OPTARG ;; s) range=$OPTARG ;; l) limit=$OPTARG ;;
    *) sed -n '2,9p' "$0"; exit 1 ;;
  esac
done
shift $((OPTIND - 1))
[ "${1:-}" = "--" ] && shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/fixed_time.c" <<'C'
#include <stdlib.h>
#include <time.h>
time_t time(time_t *t)
{
    const char *s = getenv("FAKE_TIME");
    const time_t v = s ? (time_t)strtoll(s, 0, 10) : 0;
    if (t) *t = v;
    return v;
}
C
lib="$work/fixed_time.so"
cc -O2 -shared -fPIC -o "$lib" "$work/fixed_time.c"
from=${range%:*} to=${range#*:}
bad=0
for s in $(seq "$from" "$to"); do
  set +e
  FAKE_TIME=$s LD_PRELOAD=$lib OMP_WAIT_POLICY=passive timeout "$limit" "$bin" -t "$threads" "$@" \
    > "$work/out" 2> /dev/null
  rc=$?
  set -e
  md5sum < "$work/out" | cut -c1-12 >> "$work/answers"
  if [ $rc -ne 0 ]; then
    bad=$((bad + 1))
    [ $rc -eq 124 ] && echo "clock $s: no answer within ${limit} s" || echo "clock $s: exit status $rc"
  fi
done
echo "$((to - from + 1)) runs, $bad failed, $(sort -u "$work/answers" | wc -l) distinct answers"
