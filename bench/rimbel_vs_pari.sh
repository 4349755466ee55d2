#!/usr/bin/env bash
# Times real-root isolation plus refinement to 128 bits with rimbel_bench (1 and 8
# threads) and, when gp is installed, PARI/GP's polrootsreal on the same polynomials.
#   bench/rimbel_vs_pari.sh [BUILD_DIR] [TIMEOUT_SECONDS] [DEGREES...]
set -uo pipefail
build=${1:-build/release}
limit=${2:-600}
shift 2 2>/dev/null || true
degrees=${*:-100 500 1000 2000}
bench="$build/bench/rimbel_bench"
[ -x "$bench" ] || { echo "no $bench: build the rimbel_bench target first" >&2; exit 1; }
have_gp=0
command -v gp >/dev/null 2>&1 && have_gp=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

ours() {  # family degree bits threads -> seconds or "timeout"
    local out
    out=$(timeout "$limit" "$bench" "$1" "$2" "$3" "$4" 128 2>/dev/null) || { echo timeout; return; }
    sed -n 's/.*time=\([0-9.]*\).*/\1/p' <<<"$out"
}

pari() {  # family degree bits -> seconds or "timeout"
    "$bench" -p "$1" "$2" "$3" > "$tmp/p.txt"
    cat > "$tmp/run.gp" <<GP
default(parisizemax, 16000000000);
default(realprecision, 39);
P = $(cat "$tmp/p.txt");
t = getabstime(); r = polrootsreal(P); t = getabstime() - t;
printf("%.3f\n", t / 1000.);
quit;
GP
    local out
    out=$(timeout "$limit" gp -q -s 1000000000 "$tmp/run.gp" 2>/dev/null | tail -1) || { echo timeout; return; }
    [ -n "$out" ] || out=failed
    echo "$out"
}

printf '%-10s %6s %5s %10s %10s %10s %8s\n' family degree bits "1 thread" "8 threads" "gp" "gp/best"
for spec in "mignotte 0" "wilkinson 0" "random 10" "random 1000"; do
    set -- $spec
    fam=$1 bits=$2
    for d in $degrees; do
        t1=$(ours "$fam" "$d" "$bits" 1)
        t8=$(ours "$fam" "$d" "$bits" 8)
        tg=-
        [ "$have_gp" = 1 ] && tg=$(pari "$fam" "$d" "$bits")
        ratio=-
        best=$(printf '%s\n%s\n' "$t1" "$t8" | grep -E '^[0-9.]+$' | sort -g | head -1)
        if [[ -n "$best" && "$tg" =~ ^[0-9.]+$ ]]; then
            ratio=$(awk -v g="$tg" -v b="$best" 'BEGIN { printf "%.2f", (b > 0 ? g / b : 0) }')
        fi
        printf '%-10s %6s %5s %10s %10s %10s %8s\n' "$fam" "$d" "$bits" "$t1" "$t8" "$tg" "$ratio"
    done
done
