#!/usr/bin/env python3
"""Writes a tree of many tiny files, for the listing benchmarks.

    gensmall.py DIR [--files 1000000] [--per-folder 1000]

The files (a few bytes each, their own number) sit in folders of --per-folder files, a hundred
folders to a parent. The same arguments give the same tree.
"""
import argparse
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--files", type=int, default=1000000)
    ap.add_argument("--per-folder", type=int, default=1000)
    a = ap.parse_args()
    if os.path.exists(a.root) and os.listdir(a.root):
        sys.exit(f"{a.root} is not empty")
    folders = (a.files + a.per_folder - 1) // a.per_folder
    written = 0
    for f in range(folders):
        folder = os.path.join(a.root, f"p{f // 100:03d}", f"f{f % 100:02d}")
        os.makedirs(folder, exist_ok=True)
        for i in range(min(a.per_folder, a.files - written)):
            with open(os.path.join(folder, f"file-{written:07d}.txt"), "wb") as out:
                out.write(b"%d\n" % written)
            written += 1


if __name__ == "__main__":
    main()
