#!/usr/bin/env python3
"""Writes a deterministic media library for the duplicates benchmarks.

    genmedia.py DIR [--files 2500] [--folders 120] [--seed 1]

About 2,500 files in about 120 folders, about 8 GB: sizes log-normal around 1.5 MB, a few files
of 200-600 MB, and 10 % of the files copies of others (groups of 2 to 5). Almost every other
size is a size of its own, as in a photo and video library. Contents are slices of one random
pool at random offsets, so no two originals share bytes at the same place.
"""
import argparse
import math
import os
import random

POOL = 64 << 20


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--files", type=int, default=2500)
    ap.add_argument("--folders", type=int, default=120)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    pool = rnd.randbytes(POOL)
    root = a.root
    os.makedirs(root, exist_ok=True)
    folders = []
    for i in range(a.folders):
        parent = rnd.choice(folders) if folders and rnd.random() < 0.6 else root
        path = os.path.join(parent, f"{rnd.choice(['Album', 'Trip', 'DCIM', 'Clips', 'Family'])} {i:03d}")
        os.makedirs(path, exist_ok=True)
        folders.append(path)

    copies = a.files // 10
    originals = a.files - copies
    sizes = []
    for i in range(originals):
        sizes.append(max(1, int(rnd.lognormvariate(math.log(1.5e6), 0.9))))
    for i in range(5):  # videos
        sizes[rnd.randrange(originals)] = rnd.randrange(200 << 20, 600 << 20)

    def write(path, size, offset):
        with open(path, "wb") as f:
            left, at = size, offset
            while left:
                n = min(left, POOL - at)
                f.write(pool[at:at + n])
                left -= n
                at = 0

    made = []
    for i, size in enumerate(sizes):
        ext = ".mp4" if size > (100 << 20) else rnd.choice([".jpg", ".jpeg", ".png", ".heic", ".raw"])
        path = os.path.join(rnd.choice(folders), f"IMG_{i:05d}{ext}")
        offset = rnd.randrange(POOL)
        write(path, size, offset)
        made.append((path, size, offset))

    # Copies in groups of 2 to 5; one of the videos is copied once.
    video = next(m for m in made if m[1] > (200 << 20))
    left = copies
    first = True
    while left > 0:
        src = video if first else rnd.choice(made)
        first = False
        n = min(left, 1 if src is video else rnd.randint(1, 4))
        for k in range(n):
            name = os.path.basename(src[0])
            stem, ext = os.path.splitext(name)
            path = os.path.join(rnd.choice(folders), f"{stem} (copy {k + 1}){ext}")
            write(path, src[1], src[2])
        left -= n


if __name__ == "__main__":
    main()
