#!/usr/bin/env python3
"""Lists what any duplicate finder must read under DIR, given the sets one found: every file of
a set whole (ALL), and the first block of every other file whose size another file has (FIRST);
each NUL-separated, for `floor read`. Together with listing and looking at every file they are
the floor of a duplicates search on this machine.

    mustread.py DIR SETS ALL FIRST      SETS: the sets as `sifterra-cli -d -0` prints them
"""
import collections
import os
import stat
import sys


def main():
    root, sets, whole_out, first_out = sys.argv[1:5]
    with open(sets, "rb") as f:
        in_sets = {p for p in f.read().split(b"\0") if p}
    by_size = collections.defaultdict(list)
    for folder, _, names in os.walk(os.fsencode(root)):
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISREG(st.st_mode) and st.st_size > 0:
                by_size[st.st_size].append(path)
    others = [p for ps in by_size.values() if len(ps) > 1 for p in ps if p not in in_sets]
    for out, paths in ((whole_out, sorted(in_sets)), (first_out, others)):
        with open(out, "wb") as f:
            f.write(b"".join(p + b"\0" for p in paths))


if __name__ == "__main__":
    main()
