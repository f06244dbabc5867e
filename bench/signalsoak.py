#!/usr/bin/env python3
"""Signal soak of sifterra-cli: runs killed at random moments.

Each run searches a generated tree in a random mode (plain, sorted, word, duplicates), with or
without -o FILE, under a random descriptor limit, and gets SIGINT, SIGTERM or SIGHUP after a
random delay. Counted: runs that did not end within 2 s of their signal, and runs that changed
an existing -o FILE without ending normally (exit 0). Both must be zero.

Usage: bench/signalsoak.py CLI TREE [RUNS]   (RUNS default 500)
"""
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

MODES = [[], ["-s", "size"], ["-w", "word"], ["-d"]]
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]
GRACE = 2.0  # seconds a run may take to end after its signal


def limited(nofile):
    def apply():
        resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
    return apply


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, tree = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    rng = random.Random(int(os.environ.get("SEED", "1")))
    out_dir = tempfile.mkdtemp(prefix="sifterra-soak-")
    old = b"the list of an earlier run\r\n"
    late, lost, codes, slowest = 0, 0, {}, 0.0
    for i in range(runs):
        mode = rng.choice(MODES)
        sig = rng.choice(SIGNALS)
        nofile = rng.randint(5, 64)
        delay = rng.uniform(0, 0.3)
        args = [cli, "-q"] + mode
        target = None
        if rng.random() < 0.5:
            target = os.path.join(out_dir, "list.txt")
            with open(target, "wb") as f:
                f.write(old)
            args += ["-o", target]
        args.append(tree)
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=limited(nofile))
        time.sleep(delay)
        sent = time.monotonic()
        if p.poll() is None:
            p.send_signal(sig)
        try:
            code = p.wait(timeout=GRACE)
        except subprocess.TimeoutExpired:
            late += 1
            print(f"run {i}: no end {GRACE} s after {sig.name} "
                  f"({' '.join(args[1:])}, ulimit -n {nofile})")
            p.kill()
            code = p.wait()
        slowest = max(slowest, time.monotonic() - sent)
        codes[code] = codes.get(code, 0) + 1
        if target is not None and code != 0:
            with open(target, "rb") as f:
                if f.read() != old:
                    lost += 1
                    print(f"run {i}: exit {code} changed FILE ({' '.join(args[1:])}, "
                          f"ulimit -n {nofile}, {sig.name} after {delay:.3f} s)")
    print(f"runs: {runs}, exit codes: {dict(sorted(codes.items()))}")
    print(f"not ended within {GRACE} s of the signal: {late}; slowest end: {slowest:.3f} s")
    print(f"-o FILE changed by a run that did not end normally: {lost}")
    return 0 if late == 0 and lost == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
