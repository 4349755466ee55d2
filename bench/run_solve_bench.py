#!/usr/bin/env python3
"""End-to-end solving over the rationals: `tarvik -f sys -v 2 -t T` on the benchmark
families, with wall seconds, peak memory, primes used and the share of each phase.

    bench/run_solve_bench.py --tarvik build/release/src/tarvik/tarvik -t 1 -t 8 katsura-8 cyclic-6

Shares: learning (the first F4 run), lifting (CRT and rational reconstruction), roots
(isolation, refinement and boxes); replay + change of ordering is the rest of the
parametrization time.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["katsura-7", "katsura-8", "katsura-9", "katsura-10", "katsura-11", "cyclic-6", "eco-8", "eco-9",
           "eco-10", "noon-5", "noon-6", "noon-7", "random-3-4"]


def generate(name, folder):
    family, *sizes = name.split("-")
    args = [sys.executable, os.path.join(HERE, "gen_systems.py"), family, "-n", sizes[0], "-p", "q", "-o", "-"]
    if family == "random":
        args += ["-d", sizes[1] if len(sizes) > 1 else "3"]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    path = os.path.join(folder, f"{name}.q.ms")
    with open(path, "w") as f:
        f.write(text)
    return path


def last(pattern, text, default=0.0):
    """The value of the last match: a run with genericity retries reports every pass."""
    found = re.findall(pattern, text)
    return float(found[-1]) if found else default


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("systems", nargs="*", default=DEFAULT)
    ap.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "release", "src", "tarvik", "tarvik"))
    ap.add_argument("-t", "--threads", type=int, action="append")
    args = ap.parse_args()
    print(f"{'system':<12} {'thr':>4} {'seconds':>9} {'peak MiB':>9} {'primes':>7} "
          f"{'learn%':>7} {'replay+fglm%':>13} {'lift%':>6} {'roots%':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.systems:
            path = generate(name, tmp)
            for t in args.threads or [1]:
                timer = ["/usr/bin/time", "-f", "%M"] if os.path.exists("/usr/bin/time") else []
                t0 = time.perf_counter()
                p = subprocess.run(timer + [args.tarvik, "-f", path, "-v", "2", "-t", str(t)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                wall = time.perf_counter() - t0
                err = p.stderr
                tail = err.strip().splitlines()[-1] if err.strip() else ""
                peak = int(tail) / 1024 if timer and tail.isdigit() else 0.0
                learn = last(r"overall\(elapsed\)\s+([\d.]+)", err)
                lift = last(r"Time for CRT \+ rational reconstruction = ([\d.]+)", err)
                param = last(r"Time for rational param:\s+([\d.]+)", err)
                roots = max(wall - param, 0.0)
                replay = max(param - learn - lift, 0.0)
                primes = int(last(r"(\d+) primes used", err))
                pct = lambda x: 100 * x / wall if wall > 0 else 0
                print(f"{name:<12} {t:>4} {wall:>9.2f} {peak:>9.1f} {primes:>7} {pct(learn):>7.1f} "
                      f"{pct(replay):>13.1f} {pct(lift):>6.1f} {pct(roots):>7.1f}", flush=True)


if __name__ == "__main__":
    main()
