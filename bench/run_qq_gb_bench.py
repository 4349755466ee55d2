#!/usr/bin/env python3
"""Times `tarvik -g 2` over the rationals (multi-modular lifting) on benchmark systems.

One row per system and thread count: wall seconds (median of the repeats), peak memory,
primes used, and the shares of the learning run, the replays, Chinese remaindering and
rational reconstruction in the wall time. Runs alternate between the thread counts.

    bench/run_qq_gb_bench.py --tarvik build/release/src/tarvik/tarvik -t 1 -t 8 \
        --giac build/release/bench/giac_gbasis katsura-9 katsura-10 cyclic-7 eco-11

With --giac (the driver built when Debian's libgiac-dev is installed) the peer runs after
each round of tarvik runs, at one thread; the ratio column is the median over the rounds
of giac's time over tarvik's at the smallest thread count. On a loaded machine run with
OMP_WAIT_POLICY=passive: spinning OpenMP workers then cost far more than the work.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["katsura-9", "katsura-10", "cyclic-7", "eco-11"]


def generate(name, folder):
    family, size = name.split("-")
    path = os.path.join(folder, name + ".q.ms")
    subprocess.run([sys.executable, os.path.join(HERE, "gen_systems.py"), family, "-n", size, "-p", "0", "-o", folder],
                   check=True, capture_output=True)
    return path


def run_once(tarvik, path, threads):
    with tempfile.NamedTemporaryFile(suffix=".out") as out, tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen([tarvik, "-f", path, "-g", "2", "-t", str(threads), "-v", "2", "-o", out.name],
                                stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        err.seek(0)
        text = err.read().decode(errors="replace")
    if status != 0:
        raise SystemExit(f"tarvik failed on {path}:\n{text[-2000:]}")
    def number(pattern):
        m = re.search(pattern, text)
        return float(m.group(1)) if m else 0.0
    return {
        "wall": wall,
        "mem": usage.ru_maxrss / 1024.0,
        "primes": int(number(r"(\d+) primes used")),
        "learn": number(r"Learning phase time: ([\d.]+)"),
        "apply": number(r"Application phase time: ([\d.]+)"),
        "crt": number(r"CRT time = ([\d.]+)"),
        "rec": number(r"Rational reconstruction time = ([\d.]+)"),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "release", "src", "tarvik", "tarvik"))
    ap.add_argument("-t", dest="threads", type=int, action="append")
    ap.add_argument("-r", dest="repeats", type=int, default=3)
    ap.add_argument("--giac", help="giac_gbasis driver, run alternately with tarvik")
    ap.add_argument("systems", nargs="*", default=DEFAULT)
    a = ap.parse_args()
    threads = a.threads or [1, 8]
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'system':12} {'-t':>3} {'wall s':>8} {'MB':>7} {'primes':>6} {'learn':>6} {'replay':>6} "
              f"{'crt':>6} {'rec':>6}")
        for name in a.systems:
            path = generate(name, folder)
            runs = {t: [] for t in threads}
            peer = []
            for _ in range(a.repeats):
                for t in threads:  # alternating: A B A B ...
                    runs[t].append(run_once(a.tarvik, path, t))
                if a.giac:
                    out = subprocess.run([a.giac, path], check=True, capture_output=True, text=True).stdout
                    peer.append(float(re.search(r"giac gbasis ([\d.e+-]+) s", out).group(1)))
            for t in threads:
                med = statistics.median(r["wall"] for r in runs[t])
                r = min(runs[t], key=lambda x: abs(x["wall"] - med))
                share = lambda k: f"{100 * r[k] / r['wall']:5.1f}%"
                print(f"{name:12} {t:>3} {med:8.2f} {r['mem']:7.1f} {r['primes']:>6} {share('learn'):>6} "
                      f"{share('apply'):>6} {share('crt'):>6} {share('rec'):>6}", flush=True)
            if peer:
                base = runs[min(threads)]
                ratio = statistics.median(g / r["wall"] for g, r in zip(peer, base))
                print(f"{name:12} giac {statistics.median(peer):8.2f} s   giac / tarvik -t {min(threads)}: {ratio:.2f}",
                      flush=True)


if __name__ == "__main__":
    main()
