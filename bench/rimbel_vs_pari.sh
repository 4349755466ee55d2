#!/usr/bin/env bash
# Real-root isolation plus refinement to 128 bits: rimbel_bench at 1 and 8 threads,
# side by side with PARI/GP's polrootsreal at 39 digits when gp is installed and, when
# given, a baseline rimbel_bench (an older build) at 1 and 8 threads. The runs of one case
# alternate (ours, gp, ours at 8 threads, baseline, baseline at 8 threads, ours, ...); the
# table holds medians.
#   bench/rimbel_vs_pari.sh [BUILD_DIR] [REPEATS] [TIMEOUT_SECONDS] [BASELINE_BENCH] [CASE...]
# A CASE is "FAMILY DEGREE BITS" as rimbel_bench takes it.
set -uo pipefail
build=${1:-build/release}
reps=${2:-3}
limit=${3:-900}
baseline=${4:-}
shift 4 2>/dev/null || shift $#
bench="$build/bench/rimbel_bench"
[ -x "$bench" ] || { echo "no $bench: build the rimbel_bench target first" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "no baseline $baseline" >&2; exit 1; }
if [ $# -gt 0 ]; then
    cases=("$@")
else
    cases=("chebyshev 500 0" "chebyshev 1000 0" "chebyshev 2000 0" "mignotte_a 200 50" "mignotte_a 300 50"
           "mignotte_a 500 50" "wilkinson 1000 0" "random 2000 10" "random 2000 1000")
fi
have_gp=0
command -v gp >/dev/null 2>&1 && have_gp=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run_bench() {  # binary family degree bits threads -> seconds or "timeout"
    local out
    out=$(timeout "$limit" "$1" "$2" "$3" "$4" "$5" 128 2>/dev/null) || { echo timeout; return; }
    sed -n 's/.*time=\([0-9.]*\).*/\1/p' <<<"$out"
}

run_gp() {  # family degree bits -> seconds, "timeout" or "failed"
    "$bench" -p "$1" "$2" "$3" > "$tmp/p.txt"
    cat > "$tmp/run.gp" <<GP
default(parisizemax, 8000000000);
default(realprecision, 39);
P = $(cat "$tmp/p.txt");
t = getabstime(); r = polrootsreal(P); t = getabstime() - t;
printf("%.3f\n", t / 1000.);
quit;
GP
    local out
    out=$(timeout "$limit" gp -q -s 100000000 "$tmp/run.gp" 2>/dev/null | tail -1) || { echo timeout; return; }
    [[ "$out" =~ ^[0-9.]+$ ]] || out=failed
    echo "$out"
}

median() {  # numbers (or words) -> median of the numbers, else the first word
    local nums
    nums=$(printf '%s\n' "$@" | grep -E '^[0-9.]+$' | sort -g)
    if [ -z "$nums" ]; then echo "$1"; return; fi
    local n
    n=$(wc -l <<<"$nums")
    sed -n "$(( (n + 1) / 2 ))p" <<<"$nums"
}

ratio() { [[ "$1" =~ ^[0-9.]+$ && "$2" =~ ^[0-9.]+$ ]] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }' || echo -; }

printf '%-11s %6s %5s %9s %9s %7s %9s %7s %9s %8s %9s %8s\n' family degree bits "1 thread" "8 threads" "t1/t8" gp "gp/t1" baseline "base/t1" "base t8" "b8/t8"
for spec in "${cases[@]}"; do
    set -- $spec
    t1=() t8=() tg=() tb=() tb8=()
    for ((r = 0; r < reps; r++)); do
        t1+=("$(run_bench "$bench" "$1" "$2" "$3" 1)")
        [ "$have_gp" = 1 ] && tg+=("$(run_gp "$1" "$2" "$3")")
        t8+=("$(run_bench "$bench" "$1" "$2" "$3" 8)")
        [ -n "$baseline" ] && tb+=("$(run_bench "$baseline" "$1" "$2" "$3" 1)")
        [ -n "$baseline" ] && tb8+=("$(run_bench "$baseline" "$1" "$2" "$3" 8)")
    done
    m1=$(median "${t1[@]}") m8=$(median "${t8[@]}")
    mg=-; [ "$have_gp" = 1 ] && mg=$(median "${tg[@]}")
    mb=-; [ -n "$baseline" ] && mb=$(median "${tb[@]}")
    mb8=-; [ -n "$baseline" ] && mb8=$(median "${tb8[@]}")
    printf '%-11s %6s %5s %9s %9s %7s %9s %7s %9s %8s %9s %8s\n' "$1" "$2" "$3" "$m1" "$m8" "$(ratio "$m1" "$m8")" \
        "$mg" "$(ratio "$mg" "$m1")" "$mb" "$(ratio "$mb" "$m1")" "$mb8" "$(ratio "$mb8" "$m8")"
done
