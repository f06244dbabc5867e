#!/usr/bin/env python3
"""Lists the regular files under DIR that share their size with another (first names of hard
links only), split into two halves of about equal bytes: the files a duplicate finder must
read. Writes OUT.a and OUT.b, NUL-separated, for `xargs -0 md5sum`.

    sharedsize.py DIR OUT
"""
import collections
import os
import stat
import sys


def main():
    root, out = sys.argv[1], sys.argv[2]
    by_size = collections.defaultdict(list)
    seen = set()
    for folder, _, names in os.walk(os.fsencode(root)):
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if not stat.S_ISREG(st.st_mode) or (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            by_size[st.st_size].append(path)
    shared = sorted(((s, p) for s, ps in by_size.items() if len(ps) > 1 and s > 0 for p in ps), reverse=True)
    halves, sums = ([], []), [0, 0]
    for size, path in shared:
        k = 0 if sums[0] <= sums[1] else 1
        halves[k].append(path)
        sums[k] += size
    for k, suffix in enumerate("ab"):
        with open(f"{out}.{suffix}", "wb") as f:
            f.write(b"\0".join(halves[k]))
    print(f"{len(shared)} files share a size, {sum(sums) / 1e9:.2f} GB", file=sys.stderr)


if __name__ == "__main__":
    main()
