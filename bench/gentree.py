#!/usr/bin/env python3
"""Writes a deterministic, realistic tree for the benchmarks.

    gentree.py DIR [--files 200000] [--folders 20000] [--seed 1]

About 200,000 files in 20,000 folders, about 2 GB: log-normal sizes (median 2 KB) and a few files
of 100 MB and more, a quarter of the files duplicated elsewhere in the tree, a rare word
("quokkaZ7") in about 1% of the files, hidden files and folders, names with spaces and non-ASCII
letters (a few not even UTF-8), and a few symbolic links. The same arguments give the same bytes.
"""
import argparse
import math
import os
import random
import sys

WORD = b"quokkaZ7"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--files", type=int, default=200000)
    ap.add_argument("--folders", type=int, default=20000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--big", type=int, default=4, help="files of 100 MB and more")
    a = ap.parse_args()
    rnd = random.Random(a.seed)
    root = os.fsencode(a.root)
    if os.path.exists(root) and os.listdir(root):
        sys.exit(f"{a.root} is not empty")
    os.makedirs(root, exist_ok=True)

    # Text-like content: lines of base64 letters, cut from one pool at seeded offsets.
    pool_rnd = random.Random(a.seed + 1)
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    line = 99
    raw = bytes(pool_rnd.getrandbits(8) for _ in range(1 << 16))
    chunk = bytearray()
    for i, b in enumerate(raw):
        chunk.append(alphabet[b & 63])
        if i % line == line - 1:
            chunk += b"\n"
    pool = bytes(chunk) * 1  # 64 KiB of text ...
    rotations = [pool[k:] + pool[:k] for k in range(0, len(pool), 997)][:64]
    # ... widened to 64 MiB of distinct text by mixing rotations.
    big_pool = b"".join(rotations[rnd.randrange(len(rotations))][: len(pool)] for _ in range(1024))
    big_pool = big_pool.replace(WORD, b"quokkaZ8")

    def content(size):
        if size <= len(big_pool):
            off = rnd.randrange(0, len(big_pool) - size + 1)
            return big_pool[off:off + size]
        reps = size // len(big_pool) + 1
        data = (big_pool * reps)[:size]
        return data

    # Folders: a random tree, a few levels deep.
    folders = [b""]
    kinds = [b"docs", b"src", b"photos", b"Music", b"backup", b"tmp", b"Projects", b"data",
             b"old stuff", b"r\xc3\xa9sum\xc3\xa9s", b"\xd0\xb4\xd0\xb0\xd0\xbd\xd0\xbd\xd1\x8b\xd0\xb5", b".cache", b".config"]
    for n in range(1, a.folders):
        parent = folders[rnd.randrange(max(1, len(folders) // 2 if n > 50 else len(folders)))] if n > 1 else b""
        name = kinds[rnd.randrange(len(kinds))] + b"_%d" % n
        if n % 997 == 0:
            name = b"latin1-\xe9t\xe9_%d" % n  # not UTF-8
        path = parent + b"/" + name if parent else name
        os.mkdir(os.path.join(root, path))
        folders.append(path)

    exts = [b".txt", b".c", b".h", b".jpg", b".png", b".pdf", b".docx", b".log", b".csv", b".json", b".mp3", b".bin"]
    stems = [b"file", b"report", b"IMG", b"notes", b"Document", b"track", b"data", b"main", b"build", b"photo copy"]
    written = []  # (path, size) of originals, for duplicates
    total = 0
    mu, sigma = math.log(2000), 1.6
    for n in range(a.files):
        folder = folders[rnd.randrange(len(folders))]
        stem = stems[rnd.randrange(len(stems))]
        ext = exts[rnd.randrange(len(exts))]
        name = stem + b" %d" % n + ext if n % 5 == 0 else stem + b"_%06d" % n + ext
        if n % 50 == 0:
            name = b"." + name
        if n % 101 == 0:
            name = b"\xc3\xa9t\xc3\xa9 \xe2\x82\xac" + name
        if n % 4999 == 0:
            name = b"bad-\xff-" + name  # not UTF-8
        path = os.path.join(root, folder, name)
        if written and rnd.random() < 0.25:
            src_path, size = written[rnd.randrange(len(written))]
            with open(src_path, "rb") as f:
                data = f.read()
        else:
            size = min(int(rnd.lognormvariate(mu, sigma)), 40 << 20)
            if n < a.big:
                size = (100 << 20) + rnd.randrange(60 << 20)
            data = content(size)
            if rnd.random() < 0.01 and size >= len(WORD):
                pos = rnd.randrange(0, size - len(WORD) + 1)
                data = data[:pos] + WORD + data[pos + len(WORD):]
            if size < (8 << 20):  # copies of the largest files would dwarf the rest
                written.append((path, size))
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    # A few links: to files, to folders (never followed), and one broken.
    for k in range(20):
        src_path, _ = written[rnd.randrange(len(written))]
        os.symlink(src_path, os.path.join(root, folders[rnd.randrange(len(folders))], b"link_%d.txt" % k))
    for k in range(5):
        os.symlink(os.path.join(root, folders[rnd.randrange(len(folders))]), os.path.join(root, b"dirlink_%d" % k))
    os.symlink(b"/nonexistent/target", os.path.join(root, b"broken_link.txt"))
    print(f"{a.files} files, {a.folders} folders, {total / 1e9:.2f} GB in {a.root}")


if __name__ == "__main__":
    main()
