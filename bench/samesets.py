#!/usr/bin/env python3
"""Compares two lists of duplicate sets written with NUL bytes (each path ends in NUL, and each
set in one more NUL), as `sifterra-cli -0 -d` and `jdupes -0` write them.

    samesets.py A B      prints how many sets each holds and whether they are the same sets
                         (exit status 0 when they are, 1 when not)
"""
import sys


def sets(path):
    data = open(path, "rb").read()
    out = set()
    for block in data.split(b"\0\0"):
        names = [n for n in block.split(b"\0") if n]
        if names:
            out.add(frozenset(names))
    return out


def main():
    a, b = sets(sys.argv[1]), sets(sys.argv[2])
    same = a == b
    print(f"{len(a)} sets in {sys.argv[1]}, {len(b)} in {sys.argv[2]}: "
          + ("the same sets" if same else f"{len(a - b)} only in the first, {len(b - a)} only in the second"))
    sys.exit(0 if same else 1)


main()
