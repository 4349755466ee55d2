#!/usr/bin/env python3
"""Times `tarvik -g 2 -t T` on the standard benchmark systems.

Prints one row per system and thread count: characteristic, threads, wall seconds
(median of the repeats), peak memory, and, when Debian's mathicgb (`mgb`) is on the
PATH, its time on the same system and the ratio.

    bench/run_gb_bench.py --tarvik build/release/src/tarvik/tarvik -t 1 -t 8 \
        katsura-9 cyclic-7 eco-10 noon-7 random-4-3
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["katsura-8", "katsura-9", "cyclic-6", "cyclic-7", "eco-9", "eco-10", "noon-6", "noon-7", "random-4-3"]


def generate(name, char, folder):
    family, *sizes = name.split("-")
    args = [sys.executable, os.path.join(HERE, "gen_systems.py"), family, "-n", sizes[0], "-p", str(char), "-o", "-"]
    if family == "random":
        args += ["-d", sizes[1] if len(sizes) > 1 else "3"]
    text = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    path = os.path.join(folder, f"{name}.p{char}.ms")
    with open(path, "w") as f:
        f.write(text)
    return path


def run_once(cmd):
    """Wall seconds and peak resident memory (MiB) of one child run."""
    timer = shutil.which("time") and os.path.exists("/usr/bin/time")
    full = (["/usr/bin/time", "-f", "%M"] + cmd) if timer else cmd
    t0 = time.perf_counter()
    proc = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {proc.stderr.decode()[:200]}")
    lines = proc.stderr.decode().strip().splitlines()
    peak = int(lines[-1]) / 1024.0 if timer and lines and lines[-1].isdigit() else 0.0
    return wall, peak


def to_mgb_input(path, folder):
    """The same ideal in mathicgb's input format: variables a, b, c, ..., exponents as
    digits after the letter, grevlex with unit weights. Returns its project name."""
    with open(path) as f:
        lines = f.read().split("\n")
    names = [v.strip() for v in lines[0].split(",")]
    letters = {n: chr(ord("a") + i) for i, n in enumerate(names)}
    polys = [p.strip() for p in "".join(lines[2:]).split(",") if p.strip()]
    out = []
    for poly in polys:
        text = ""
        for tok in re.split(r"([+-])", poly.replace(" ", "")):
            if tok in "+-":
                text += tok
                continue
            coef, mono = "", ""
            for factor in tok.split("*"):
                if factor in letters or factor.split("^")[0] in letters:
                    name, _, e = factor.partition("^")
                    mono += letters[name] + (e if e and e != "1" else "")
                else:
                    coef += factor
            text += coef + mono if mono else (coef or "1")
        out.append(" " + text)
    project = os.path.join(folder, os.path.basename(path).replace(".", "_"))
    with open(project + ".ideal", "w") as f:
        f.write(f"{lines[1].strip()} {len(names)} 1 {' '.join('1' * len(names))}\n{len(polys)}\n")
        f.write("\n".join(out) + "\n")
    return project


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("systems", nargs="*", default=DEFAULT)
    ap.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "release", "src", "tarvik", "tarvik"))
    ap.add_argument("-t", "--threads", type=int, action="append")
    ap.add_argument("-p", "--prime", type=int, default=1073741827)
    ap.add_argument("-r", "--repeats", type=int, default=3)
    args = ap.parse_args()
    threads = args.threads or [1]
    mgb = shutil.which("mgb")
    with tempfile.TemporaryDirectory() as tmp:
        print(f"{'system':<14} {'char':>11} {'thr':>4} {'seconds':>9} {'peak MiB':>9}"
              + (f" {'mgb s':>9} {'ratio':>7}" if mgb else ""))
        for name in args.systems:
            path = generate(name, args.prime, tmp)
            for t in threads:
                runs = [run_once([args.tarvik, "-f", path, "-g", "2", "-t", str(t)]) for _ in range(args.repeats)]
                secs = statistics.median(r[0] for r in runs)
                peak = max(r[1] for r in runs)
                row = f"{name:<14} {args.prime:>11} {t:>4} {secs:>9.3f} {peak:>9.1f}"
                if mgb:
                    ideal = to_mgb_input(path, tmp)
                    m = statistics.median(run_once([mgb, "gb", ideal, "-threadCount", str(t)])[0]
                                          for _ in range(args.repeats))
                    row += f" {m:>9.3f} {m / secs:>7.2f}"
                print(row, flush=True)


if __name__ == "__main__":
    main()
