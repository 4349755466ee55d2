#!/bin/sh
# tarvik_julia (through libtarvik.so) against `tarvik -f` on the same system file,
# alternating A B A B; prints each wall time and the median ratio B / A.
#   bench/run_library_bench.sh BUILD_DIR SYSTEM_FILE [rounds] [threads]
set -e
build=$1
sys=$2
rounds=${3:-3}
threads=${4:-1}
out=$(mktemp -d)
cli="$build/src/tarvik/tarvik"
lib="$build/bench/library_bench"
ratios=""
i=0
while [ "$i" -lt "$rounds" ]; do
    a0=$(date +%s.%N); "$cli" -f "$sys" -o "$out/cli" -t "$threads"; a1=$(date +%s.%N)
    b0=$(date +%s.%N); "$lib" "$sys" "$out/lib" "$threads" > /dev/null; b1=$(date +%s.%N)
    a=$(echo "$a1 - $a0" | bc -l); b=$(echo "$b1 - $b0" | bc -l)
    r=$(echo "$b / $a" | bc -l)
    cmp -s "$out/cli" "$out/lib" || echo "answers differ"
    printf "round %d: tarvik -f %.3f s, tarvik_julia %.3f s, ratio %.3f\n" "$i" "$a" "$b" "$r"
    ratios="$ratios $r"
    i=$((i + 1))
done
echo "$ratios" | tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {printf "median ratio %.3f\n", v[int((NR+1)/2)]}'
rm -rf "$out"
