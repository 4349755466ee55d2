#!/usr/bin/env python3
"""Timings of the colon, saturation and normal-form jobs of tarvik.

    bench/run_routes_bench.py --tarvik build/release/src/tarvik/tarvik colon -D 1000 -D 3000 -T 4 -T 12
    bench/run_routes_bench.py --tarvik build/release/src/tarvik/tarvik special -n 7 -n 8

colon: D points of GF(65521)^2 with distinct t, all but T of them on x0 = 0 (the others on
x0 = 1), and phi = x0, so that I : phi is the ideal of the T points off x0 = 0. Runs `-C -v 1` and
reports the TIMING and PERCTG lines with D, T, the degree found and the matrix steps the
early stopping takes (2T' - 1 for the last tentative degree T' = 4, 12, 36, ..., capped at
D), against the 2D - 1 steps of a full sequence.

special: katsura-n with phi = x0 (for -S -g 2) and one extra generator x0*x1*x2 + x3^3
(for -n 1), modulo 65537 and 1073741827, at -t 1 and -t 8; the variants run in turn,
each figure is the median of the repeats (wall seconds).
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def interpolate(ts, ys, p):
    """Coefficients (lowest first) of the polynomial of degree < len(ts) through (ts, ys)."""
    n = len(ts)
    # Newton divided differences, then expansion.
    c = list(ys)
    for j in range(1, n):
        for i in range(n - 1, j - 1, -1):
            c[i] = (c[i] - c[i - 1]) * pow(ts[i] - ts[i - j], p - 2, p) % p
    poly = [0] * n
    for k in range(n - 1, -1, -1):
        # poly = poly * (t - ts[k]) + c[k]
        nxt = [0] * n
        for i in range(n - 1):
            nxt[i + 1] = poly[i]
        for i in range(n):
            nxt[i] = (nxt[i] - ts[k] * poly[i]) % p
        nxt[0] = (nxt[0] + c[k]) % p
        poly = nxt
    return poly


def product_roots(ts, p):
    poly = [1]
    for r in ts:
        nxt = [0] * (len(poly) + 1)
        for i, a in enumerate(poly):
            nxt[i + 1] = (nxt[i + 1] + a) % p
            nxt[i] = (nxt[i] - r * a) % p
        poly = nxt
    return poly


def text(poly, v):
    terms = [f"{c}*{v}^{k}" if k else f"{c}" for k, c in enumerate(poly) if c]
    return "+".join(reversed(terms)) or "0"


def colon_system(D, T, p, seed):
    """The D points (0, t_j) and (1, s_k) (T of them), as (x0^2 - x0, x0 F1(t), (x0 - 1) F0(t)),
    F0 and F1 vanishing at the t_j and at the s_k."""
    rng = random.Random(seed)
    ts = rng.sample(range(1, p), D)
    f0, f1 = product_roots(ts[T:], p), product_roots(ts[:T], p)
    times_x0 = lambda f: "+".join(f"{c}*x0*t^{k}" for k, c in reversed(list(enumerate(f))) if c)
    lines = ["x0^2-x0", times_x0(f1), times_x0(f0) + "+" + text([(-c) % p for c in f0], "t"), "x0"]
    return f"x0,t\n{p}\n" + ",\n".join(lines) + "\n"


def early_steps(deg, D):
    T = min(D, 4)
    while True:
        found = min(deg, T)
        if found < T or T == D:
            return 2 * T - 1
        T = min(3 * found, D)


def run(cmd):
    t = time.perf_counter()
    r = subprocess.run(cmd, capture_output=True, text=True)
    return time.perf_counter() - t, r


def colon(args, folder):
    p = 65521
    for D in args.D:
        for T in args.T:
            path = os.path.join(folder, f"colon-{D}-{T}.ms")
            with open(path, "w") as f:
                f.write(colon_system(D, T, p, D * 1000 + T))
            secs, r = run([args.tarvik, "-C", "-v", "1", "-t", str(args.threads), "-f", path])
            m = re.search(r"\n\[(\d+),\n", r.stdout)
            deg = int(m.group(1)) if m else -1
            print(f"D = {D}, T = {T}: status {r.returncode}, degree {deg}, "
                  f"steps {early_steps(deg, D)} (full sequence {2 * D - 1}), {secs:.2f} s")
            for line in r.stderr.splitlines():
                if "TIMING" in line or "PERCTG" in line:
                    print("    " + line)


def special(args, folder):
    for n in args.n:
        for p in (65537, 1073741827):
            base = subprocess.run([sys.executable, os.path.join(HERE, "gen_systems.py"), "katsura", "-n", str(n),
                                   "-p", str(p), "-o", "-"], check=True, capture_output=True, text=True).stdout
            body = base.rstrip().rstrip(",")
            sat = os.path.join(folder, f"k{n}-{p}-sat.ms")
            nf = os.path.join(folder, f"k{n}-{p}-nf.ms")
            with open(sat, "w") as f:
                f.write(body + ",\nx0\n")
            with open(nf, "w") as f:
                f.write(body + ",\nx0*x1*x2+x3^3\n")
            variants = [(job, t) for job in ("-S", "-n") for t in (1, 8)]
            times = {v: [] for v in variants}
            for _ in range(args.repeats):
                for job, t in variants:
                    cmd = [args.tarvik, "-t", str(t)] + (["-S", "-g", "2", "-f", sat] if job == "-S"
                                                         else ["-n", "1", "-f", nf])
                    secs, r = run(cmd)
                    if r.returncode != 0:
                        print(f"katsura-{n} {job} -t {t} mod {p}: status {r.returncode}", file=sys.stderr)
                    times[(job, t)].append(secs)
            for job, t in variants:
                print(f"katsura-{n} mod {p} {job} -t {t}: {statistics.median(times[(job, t)]):.3f} s")
            for job in ("-S", "-n"):
                one, eight = statistics.median(times[(job, 1)]), statistics.median(times[(job, 8)])
                print(f"katsura-{n} mod {p} {job}: -t 1 / -t 8 = {one / eight:.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarvik", required=True)
    ap.add_argument("job", choices=["colon", "special"])
    ap.add_argument("-D", type=int, action="append")
    ap.add_argument("-T", type=int, action="append")
    ap.add_argument("-n", type=int, action="append")
    ap.add_argument("-t", "--threads", type=int, default=1)
    ap.add_argument("-r", "--repeats", type=int, default=3)
    args = ap.parse_args()
    args.D = args.D or [1000, 3000]
    args.T = args.T or [4, 12]
    args.n = args.n or [7, 8]
    with tempfile.TemporaryDirectory() as folder:
        (colon if args.job == "colon" else special)(args, folder)


if __name__ == "__main__":
    main()
