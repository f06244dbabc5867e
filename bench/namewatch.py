#!/usr/bin/env python3
"""Runs a command that acts on the files under ROOT while another process lists ROOT's folders
over and over, and reports every moment a name that was there before the command began was
missing from its folder's listing (a file replaced by a hard link must keep its name throughout).

usage: namewatch.py ROOT -- COMMAND [ARG...]
Prints the passes made and the names found missing; exits 1 when any was, else with the
command's own status.
"""
import os
import subprocess
import sys


def listing(root):
    """{folder: set of non-folder names} under root, links not followed."""
    found = {}
    for folder, dirs, files in os.walk(root):
        found[folder] = set(files) | {d for d in dirs if os.path.islink(os.path.join(folder, d))}
    return found


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit(__doc__)
    root, command = sys.argv[1], sys.argv[3:]
    before = {folder: names for folder, names in listing(root).items() if names}
    missing = set()
    passes = 0
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    running = True
    while running:
        # One whole pass after the command has ended too.
        running = proc.poll() is None
        for folder, names in before.items():
            try:
                with os.scandir(folder) as entries:
                    present = {e.name for e in entries}
            except OSError:
                present = set()
            for name in names - present:
                missing.add(os.path.join(folder, name))
        passes += 1
    status = proc.wait()
    files = sum(len(n) for n in before.values())
    print(f"watcher: {passes} listings of {len(before)} folders ({files} names) while "
          f"{os.path.basename(command[0])} ran (exit status {status}); names missing at some "
          f"moment: {len(missing)}")
    for path in sorted(missing)[:5]:
        print(f"  missing: {path}")
    sys.exit(1 if missing else status)


if __name__ == "__main__":
    main()
