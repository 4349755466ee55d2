#!/usr/bin/env python3
"""Solving over the rationals end to end: `tarvik -f sys -v 2 -P 1 -t T` on the benchmark
families. Per system and thread count: wall seconds (median of the repeats), peak memory,
primes used against primes needed, and the share of each phase in the wall time.

    bench/run_solve_bench.py                                  # the default table, -t 1, 8, all cores
    bench/run_solve_bench.py -t 1 -t 8 -r 3 katsura-9 cyclic-7
    bench/run_solve_bench.py --baseline /tmp/base/tarvik -t 8 katsura-9     # A B A B ... with ratios
    bench/run_solve_bench.py --giac build/release/bench/giac_gbasis -t 1 -t 8 eco-11

Systems are names of bench/gen_systems.py (family-size) or paths of system files.

Columns, from what the route prints at -v 2 (stderr lines are time-stamped as they arrive):
  retry   passes that ended in a genericity retry (variable orders, linear forms), and the
          probes of the tries skipped after them
  learn   the learning run of the last pass ("overall(elapsed)")
  cob     change of ordering: at the learning prime (from the built matrix to the start of the
          batches), plus, estimated, that much again for every batch of primes
  replay  the rest of the batches: replays and refills of the multiplication matrix
  lift    Chinese remaindering and rational reconstruction
  isol    isolation and refinement of the real roots of the eliminating polynomial
  boxes   extraction of the boxes
  needed  primes needed: bits of the largest integer of the lifted parametrization (for a
          coordinate with its constant c_i) over 31, rounded up; `used` counts the check primes.
  rules   primes from which the lifting's reconstruction bounds find that parametrization (the
          witnesses and the eliminating polynomial are reconstructed monic, so their fractions
          carry the leading coefficient): `used` minus `rules` is what the period and the
          check primes add.

--baseline B runs B and the tarvik binary alternately (B T B T ...) and prints the medians, the
ratio B/T (above 1: T is faster) and whether the answers agree byte for byte (for runs with a
random linear form only the boxes are compared: the form, hence the parametrization, differs).
--giac runs the giac driver (gbasis over Q, one thread) once per round beside tarvik's runs and
prints giac/tarvik ratios of medians (above 1: tarvik is faster).
--quiet-wall times the alternating runs at -v 0, whose printing costs nothing; the primes and the
shares then come from one -v 1 run per binary and thread count (scaled to the -v 0 median): at -v 2
the root isolation prints its tree and walks it on one thread.
Run on a shared machine with OMP_WAIT_POLICY=passive (set here unless already set).
"""
import argparse
import ast
import hashlib
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT = ["katsura-8", "katsura-9", "katsura-10", "eco-10", "eco-11", "cyclic-7", "noon-6"]
PHASES = ["retry", "learn", "cob", "replay", "lift", "isol", "boxes"]


def system_file(name, folder):
    if os.path.exists(name):
        return name
    family, size = name.split("-")
    subprocess.run([sys.executable, os.path.join(HERE, "gen_systems.py"), family, "-n", size, "-p", "0", "-o",
                    folder], check=True, capture_output=True)
    return os.path.join(folder, name + ".q.ms")


def run_timed(cmd, out_path):
    """Runs cmd; returns (status, wall, peak MiB, [(seconds since start, stderr line)])."""
    lines = []
    # The peak of the child itself: a child spawned from this process starts its maximum
    # resident size at this process's, so the small GNU time process spawns it.
    mem_file = out_path + ".mem"
    timer = ["/usr/bin/time", "-f", "%M", "-o", mem_file] if os.path.exists("/usr/bin/time") else []
    t0 = time.perf_counter()
    with open(out_path + ".stdout", "w") as so:
        proc = subprocess.Popen(timer + cmd, stdout=so, stderr=subprocess.PIPE, text=True, errors="replace")

        def read():
            for line in proc.stderr:
                lines.append((time.perf_counter() - t0, line.rstrip("\n")))

        reader = threading.Thread(target=read)
        reader.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        reader.join()
    peak = usage.ru_maxrss
    if timer:
        with open(mem_file) as f:
            found = re.findall(r"^(\d+)$", f.read(), re.M)
        peak = int(found[-1]) if found else 0
    return os.waitstatus_to_exitcode(status), wall, peak / 1024.0, lines


def first_time(lines, text, after=0.0):
    for t, line in lines:
        if t >= after and text in line:
            return t
    return None


def last_number(lines, pattern):
    found = [m.group(1) for _, line in lines for m in [re.search(pattern, line)] if m]
    return float(found[-1]) if found else 0.0


def phases(lines, wall):
    """Seconds per phase of one run (see the module text)."""
    ends = [t for t, line in lines if line.startswith("Time for rational param:")]
    batches = first_time(lines, "Starts trace based multi-modular computations")
    ph = dict.fromkeys(PHASES, 0.0)
    # Every pass but the last ended in a retry; the last pass starts after them (and after
    # the probes of the tries skipped since, which print nothing) with its input banner.
    banners = [t for t, line in lines if "INPUT DATA" in line]
    ph["retry"] = (banners[-1] if banners else ends[-2]) if len(ends) > 1 else 0.0
    start = ph["retry"]
    overall = [float(m.group(1)) for t, line in lines if t >= start
               for m in [re.search(r"overall\(elapsed\)\s+([\d.]+)", line)] if m]
    ph["learn"] = overall[0] if overall else 0.0
    ph["lift"] = last_number(lines, r"Time for CRT \+ rational reconstruction = ([\d.]+)")
    ph["isol"] = last_number(lines, r"Time for isolation \(elapsed\): ([\d.]+)") + \
        last_number(lines, r"Time for refinement \(elapsed\): ([\d.]+)")
    iso_start = first_time(lines, "Real root isolation starts", start)
    iso_end = first_time(lines, "Number of real roots", start)
    if ph["isol"] == 0.0 and iso_start is not None and iso_end is not None:
        ph["isol"] = iso_end - iso_start  # -v 1 prints no isolation timers
    ph["boxes"] = last_number(lines, r"Elapsed time \(real root extraction\) = ([\d.]+)")
    # The matrix at the learning prime is built through the hash table, at further primes
    # refilled: the change of ordering starts once the matrix is there.
    quotient = first_time(lines, "Density of non-trivial part", start)
    done = first_time(lines, "primes used", start)
    if batches is not None and quotient is not None and done is not None:
        ph["cob"] = max(batches - quotient, 0.0)
        ph["_batches"] = max(done - batches - ph["lift"], 0.0)
    return ph


def lifted_parametrization(answer):
    """(coefficients of the eliminating polynomial, [(coordinate coefficients, c_i)]) of a -P 1
    text, or None."""
    start = answer.find("[1,\n[[")
    if start < 0:
        return None
    depth, end = 0, start
    for end in range(start, len(answer)):
        c = answer[end]
        depth += c == "["
        depth -= c == "]"
        if depth == 0:
            break
    _, (elim, _denom, coords) = ast.literal_eval(answer[start:end + 1])
    return elim[1], [(deg_coefs[1], ci) for (deg_coefs, ci) in coords]


def primes_needed(answer):
    """ceil(bits / 31) of the largest integer the lifting reconstructed, from the -P 1 text."""
    lifted = lifted_parametrization(answer)
    if lifted is None:
        return 0
    elim, coords = lifted
    bits = max((abs(c).bit_length() for c in elim), default=0)
    for (coefs, ci) in coords:
        cb = abs(ci).bit_length()
        bits = max([bits] + [abs(c).bit_length() + cb for c in coefs])
    return -(-bits // 31)


def primes_by_rules(answer, prime_bits=30):
    """Primes (of about 2^30) from which the lifting's reconstruction bounds can find the -P 1
    answer: the two witness coefficients of the monic eliminating polynomial with balanced
    bounds; the eliminating polynomial, scaled by the witnesses' denominators, with a
    denominator bound of the cube root or else the 16th root of the modulus; each coordinate
    with balanced bounds, or a denominator bound of 2^(n-1), or the 16th root. The check
    primes come on top. Rational coefficients here are exact (fractions.Fraction)."""
    from fractions import Fraction
    lifted = lifted_parametrization(answer)
    if lifted is None or len(lifted[0]) < 2:
        return 0
    w, coords = lifted
    d = len(w) - 1
    ti = 3 * d // 4
    while ti > 0 and w[ti] == 0:
        ti -= 1
    di = 2 * d // 3
    while di < d - 1 and w[di] == 0:
        di += 1
    size = lambda x: (abs(x.numerator).bit_length(), x.denominator.bit_length())
    witnesses = [Fraction(w[i], w[-1]) for i in (ti, di)]
    bits = max(2 * max(size(x)) + 1 for x in witnesses)
    guess = math.lcm(*(x.denominator for x in witnesses))
    scaled = [size(Fraction(c, w[-1]) * guess) for c in w]
    num, den = max(n for n, _ in scaled), max(dd for _, dd in scaled)
    bits = max(bits, min(max(3 * den, 1.5 * (num + 1)), max(16 * den, 16 / 15 * (num + 1))))
    nv = len(coords) + 1
    for (coefs, ci) in coords:
        num, den = max((abs(c).bit_length() for c in coefs), default=0), abs(ci).bit_length()
        ways = [2 * max(num, den) + 1, max(16 * den, 16 / 15 * (num + 1))]
        if den <= nv - 1:
            ways.append(num + nv + 1)
        bits = max(bits, min(ways))
    return math.ceil(bits / prime_bits)


def solve(binary, path, threads, folder, tag, verbosity=2):
    out = os.path.join(folder, f"{tag}.out")
    status, wall, mem, lines = run_timed([binary, "-f", path, "-v", str(verbosity), "-P", "1", "-t", str(threads),
                                          "-o", out], out)
    if status != 0:
        tail = "\n".join(line for _, line in lines[-20:])
        raise SystemExit(f"{binary} failed on {path} (status {status}):\n{tail}")
    with open(out) as f:
        answer = f.read()
    needed = primes_needed(answer)
    by_rules = primes_by_rules(answer)
    digest = (hashlib.sha256(answer.encode()).hexdigest(), hashlib.sha256(boxes_part(answer).encode()).hexdigest())
    os.remove(out)
    with open(out + ".stdout") as f:
        random_form = "randomly chosen" in f.read()
    ph = phases(lines, wall)
    primes = int(last_number(lines, r"(\d+) primes used"))
    bad = sum(1 for _, line in lines if line.startswith("<bp:"))
    # Batches: one prime per thread, the learning prime not among them.
    nbatches = -(-max(primes - 1 + bad, 0) // max(threads, 1))
    batches = ph.pop("_batches", 0.0)
    cob_batches = min(ph["cob"] * nbatches, batches)
    ph["cob"] += cob_batches
    ph["replay"] = batches - cob_batches
    return {"wall": wall, "mem": mem, "primes": primes, "needed": needed, "rules": by_rules, "answer": digest, "random": random_form,
            "ph": ph}


def solve_quiet(binary, path, threads, folder, tag):
    """Wall time, memory and answer of a run at -v 0 (the printing of -v 2 costs by itself)."""
    out = os.path.join(folder, f"{tag}.out")
    status, wall, mem, _ = run_timed([binary, "-f", path, "-v", "0", "-P", "1", "-t", str(threads), "-o", out], out)
    if status != 0:
        raise SystemExit(f"{binary} failed on {path} (status {status})")
    with open(out) as f:
        answer = f.read()
    os.remove(out)
    with open(out + ".stdout") as f:
        random_form = "randomly chosen" in f.read()
    digest = (hashlib.sha256(answer.encode()).hexdigest(), hashlib.sha256(boxes_part(answer).encode()).hexdigest())
    return {"wall": wall, "mem": mem, "answer": digest, "random": random_form}


def with_profile(quiet, profile):
    """A -v 0 run with the primes and phase shares of a -v 2 run (shares of that run's wall)."""
    r = dict(profile)
    r.update(quiet)
    r["ph"] = {k: v * quiet["wall"] / profile["wall"] for k, v in profile["ph"].items()}
    return r


def boxes_part(answer):
    i = answer.find("],[1,\n[[[")
    return answer[i:] if i >= 0 else answer


def median_run(runs):
    med = statistics.median(r["wall"] for r in runs)
    return med, min(runs, key=lambda r: abs(r["wall"] - med))


def shares(r):
    return " ".join(f"{100 * r['ph'][k] / r['wall']:6.1f}" for k in PHASES)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("systems", nargs="*", default=DEFAULT)
    ap.add_argument("--tarvik", default=os.path.join(HERE, "..", "build", "release", "src", "tarvik", "tarvik"))
    ap.add_argument("-t", dest="threads", type=int, action="append", help="thread count (repeatable)")
    ap.add_argument("-r", dest="repeats", type=int, default=3, help="runs per binary and thread count")
    ap.add_argument("--baseline", help="a second tarvik binary, run alternately with --tarvik")
    ap.add_argument("--giac", help="the giac_gbasis driver, run once per round")
    ap.add_argument("--quiet-wall", action="store_true",
                    help="time the runs at -v 0; primes and shares come from one extra -v 1 run per binary and -t")
    a = ap.parse_args()
    os.environ.setdefault("OMP_WAIT_POLICY", "passive")
    threads = a.threads or sorted({1, 8, os.cpu_count() or 1})
    head = f"{'system':11} {'-t':>3} {'wall s':>8} {'MiB':>7} {'used':>5} {'need':>5} {'rules':>5} " + \
        " ".join(f"{k + '%':>6}" for k in PHASES)
    if a.baseline:
        head += f" {'base s':>8} {'base MiB':>8} {'base/new':>8} {'answer':>7}"
    print(head, flush=True)
    with tempfile.TemporaryDirectory() as folder:
        for name in a.systems:
            path = system_file(name, folder)
            label = os.path.basename(name).replace(".q.ms", "").replace(".ms", "")
            runs = {t: [] for t in threads}
            base = {t: [] for t in threads}
            peer = []
            profile = {}
            if a.quiet_wall:
                for t in threads:
                    if a.baseline:
                        profile[("base", t)] = solve(a.baseline, path, t, folder, f"pbase{t}", 1)
                    profile[("new", t)] = solve(a.tarvik, path, t, folder, f"pnew{t}", 1)

            def one(which, binary, t, tag):
                if not a.quiet_wall:
                    return solve(binary, path, t, folder, tag)
                return with_profile(solve_quiet(binary, path, t, folder, tag), profile[(which, t)])

            for rnd in range(a.repeats):
                for t in threads:
                    if a.baseline:
                        base[t].append(one("base", a.baseline, t, f"base{t}-{rnd}"))
                    runs[t].append(one("new", a.tarvik, t, f"new{t}-{rnd}"))
                if a.giac:
                    out = subprocess.run([a.giac, path], check=True, capture_output=True, text=True).stdout
                    peer.append(float(re.search(r"giac gbasis ([\d.e+-]+) s", out).group(1)))
            for t in threads:
                med, r = median_run(runs[t])
                line = (f"{label:11} {t:>3} {med:8.2f} {r['mem']:7.1f} {r['primes']:>5} {r['needed']:>5} {r['rules']:>5} "
                        f"{shares(r)}")
                if a.baseline:
                    bmed, b = median_run(base[t])
                    # With a random form only the boxes are compared (digest 1), else the whole answer.
                    k = 1 if any(x["random"] for x in runs[t] + base[t]) else 0
                    same = all(x["answer"][k] == runs[t][0]["answer"][k] for x in runs[t] + base[t])
                    line += f" {bmed:8.2f} {b['mem']:8.1f} {bmed / med:8.2f} {'same' if same else 'DIFFERS':>7}"
                print(line, flush=True)
            if peer:
                g = statistics.median(peer)
                ratios = "  ".join(f"-t {t}: {g / median_run(runs[t])[0]:.2f}" for t in threads)
                print(f"{label:11} giac {g:8.2f} s   giac/tarvik  {ratios}", flush=True)


if __name__ == "__main__":
    main()
