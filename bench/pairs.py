#!/usr/bin/env python3
"""Times commands side by side, in rounds (A B A B ...), and reports ratios.

The machine's second core comes and goes, so each round runs every command once, back to back,
and the ratio of each round is taken before the median: a slow round slows all of them alike.

    pairs.py --rounds 5 --label sifterra -- CMD... --label md5sum -- CMD...
    pairs.py ... --peak-rss        also reports the peak resident size of each command
    pairs.py ... --first-line      times each command until its first line (or NUL-ended name)
                                   arrives on a pipe, then kills it
    pairs.py ... --prepare 'SHELL' runs SHELL (untimed) before every run of every command: the
                                   fresh copy that a command changing files acts on

The first command is the one measured; every ratio is its time (or memory) over the other's.
Standard output of the commands goes to a scratch file, not /dev/null (grep stops at the first
match when its output is /dev/null); standard error is discarded.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def parse(argv):
    opts = argparse.Namespace(rounds=5, warmup=1, peak_rss=False, first_line=False, title="",
                              prepare="")
    cmds, label, cur = [], None, None
    i = 0
    while i < len(argv):
        a = argv[i]
        if cur is None and a in ("--rounds", "--warmup", "--title", "--prepare"):
            text = a in ("--title", "--prepare")
            setattr(opts, a[2:], argv[i + 1] if text else int(argv[i + 1]))
            i += 2
        elif cur is None and a in ("--peak-rss", "--first-line"):
            setattr(opts, a[2:].replace("-", "_"), True)
            i += 1
        elif a == "--label":
            label, cur = argv[i + 1], None
            i += 2
        elif a == "--" and cur is None:
            cur = []
            cmds.append((label or f"cmd{len(cmds)}", cur))
            i += 1
        elif cur is not None:
            cur.append(a)
            i += 1
        else:
            sys.exit(f"pairs.py: unexpected {a!r}")
    if len(cmds) < 2:
        sys.exit("pairs.py: give at least two commands, each after --")
    return opts, cmds


SCRATCH = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"pairs-{os.getpid()}.out")


def exec_or_exit(cmd):
    """In a forked child: becomes the command, or ends with 127 when it cannot be run (a tool
    that is not installed), so the child never carries on with the parent's rounds."""
    try:
        os.execvp(cmd[0], cmd)
    finally:
        os._exit(127)


def run(cmd):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        out = os.open(SCRATCH, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(out, 1)
        os.dup2(devnull, 2)
        exec_or_exit(cmd)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss / 1024.0, code


def run_first_line(cmd):
    """Seconds until the first line ends on standard output (a pipe); the command is then
    killed, so what it would do afterwards costs nothing."""
    read_end, write_end = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(write_end, 1)
        os.dup2(devnull, 2)
        exec_or_exit(cmd)
    os.close(write_end)
    got = b""
    while b"\n" not in got and b"\0" not in got:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        got += chunk
    elapsed = time.perf_counter() - start
    os.close(read_end)
    try:
        os.kill(pid, 9)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    return elapsed, 0.0, 0 if got else 1


def main():
    opts, cmds = parse(sys.argv[1:])

    def timed(cmd):
        if opts.prepare:
            subprocess.run(["bash", "-c", opts.prepare], check=True)
        return (run_first_line if opts.first_line else run)(cmd)

    for _ in range(opts.warmup):
        for _, cmd in cmds:
            timed(cmd)
    times = {label: [] for label, _ in cmds}
    rss = {label: [] for label, _ in cmds}
    for r in range(opts.rounds):
        order = cmds if r % 2 == 0 else [cmds[0]] + cmds[:0:-1]
        for label, cmd in order:
            t, m, code = timed(cmd)
            if code not in (0, 1):
                print(f"warning: {label} exited with {code}", file=sys.stderr)
            times[label].append(t)
            rss[label].append(m)
    first = cmds[0][0]
    if opts.title:
        print(f"## {opts.title}")
    print(f"{'command':<16} {'median s':>9} {'min s':>8}   ratio {first}/it (median of rounds)")
    for label, _ in cmds:
        ratios = [a / b for a, b in zip(times[first], times[label])]
        print(f"{label:<16} {statistics.median(times[label]):9.3f} {min(times[label]):8.3f}   "
              f"{statistics.median(ratios):.3f}")
    if opts.peak_rss:
        print(f"{'command':<16} {'peak MB':>9}   ratio {first}/it")
        for label, _ in cmds:
            print(f"{label:<16} {max(rss[label]):9.1f}   {max(rss[first]) / max(rss[label]):.3f}")
    sys.stdout.flush()
    if os.path.exists(SCRATCH):
        os.unlink(SCRATCH)


if __name__ == "__main__":
    main()
