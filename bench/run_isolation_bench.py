#!/usr/bin/env python3
"""Root isolation inside the solve over the rationals, against a baseline binary: per system
and thread count, `tarvik -f sys -v 1 -t T` runs alternately with the two binaries (B T B T ...)
and prints the medians of the wall time and of the isolation (from "Real root isolation
starts" to "Number of real roots", as the lines arrive on stderr), the ratios baseline/tarvik
(above 1: tarvik is faster) and whether the answers agree byte for byte.

    bench/run_isolation_bench.py --baseline /tmp/base/tarvik -t 1 -t 8 -r 3 katsura-9 cyclic-7

Systems are names of bench/gen_systems.py (family-size) or paths of system files. Run on a
shared machine with OMP_WAIT_POLICY=passive (set here unless already set).
"""
import argparse
import hashlib
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_solve_bench import first_time, run_timed, system_file  # noqa: E402


def one_run(binary, path, threads, folder, tag):
    out = os.path.join(folder, tag + ".out")
    status, wall, _mem, lines = run_timed([binary, "-f", path, "-v", "1", "-t", str(threads), "-o", out], out)
    if status != 0:
        raise SystemExit(f"{binary} failed on {path} (status {status})")
    start, end = first_time(lines, "Real root isolation starts"), first_time(lines, "Number of real roots")
    with open(out, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.remove(out)
    return wall, (end - start) if start is not None and end is not None else 0.0, digest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("systems", nargs="+")
    ap.add_argument("--tarvik", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                     "release", "src", "tarvik", "tarvik"))
    ap.add_argument("--baseline", required=True)
    ap.add_argument("-t", dest="threads", type=int, action="append")
    ap.add_argument("-r", dest="repeats", type=int, default=3)
    args = ap.parse_args()
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    print(f"{'system':<12} {'-t':>3} {'wall B':>8} {'wall T':>8} {'ratio':>6} {'isol B':>8} {'isol T':>8} "
          f"{'ratio':>6}  same")
    with tempfile.TemporaryDirectory() as folder:
        for name in args.systems:
            path = system_file(name, folder)
            for t in args.threads or [1, 8]:
                runs = {"B": [], "T": []}
                for r in range(args.repeats):
                    for tag, binary in (("B", args.baseline), ("T", args.tarvik)):
                        runs[tag].append(one_run(binary, path, t, folder, f"{tag}{r}"))
                med = {k: (statistics.median(x[0] for x in v), statistics.median(x[1] for x in v))
                       for k, v in runs.items()}
                same = len({x[2] for v in runs.values() for x in v}) == 1
                wb, ib = med["B"]
                wt, it = med["T"]
                print(f"{os.path.basename(name):<12} {t:>3} {wb:8.2f} {wt:8.2f} {wb / wt:6.2f} {ib:8.3f} {it:8.3f} "
                      f"{(ib / it if it else 0):6.2f}  {'yes' if same else 'NO'}", flush=True)


if __name__ == "__main__":
    main()
