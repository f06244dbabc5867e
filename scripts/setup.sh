#!/usr/bin/env bash
# Installs everything Sifterra's build, tests and benchmarks need on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  # build
  build-essential cmake ninja-build git pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  # the digest cache: SQLite for its file, libcrypto for SHA-256
  libsqlite3-dev libssl-dev
  # the word search's batched reads of small files (io_uring)
  liburing-dev
  # tests and sanitizers
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # the actions' tests: a loop-mounted XFS image that can share storage (reflink)
  xfsprogs
  xvfb xauth
  # the window's place across starts, tested under a real window manager
  openbox x11-utils
  # the window: narrow faces where Tahoma and Verdana are missing; its screenshot script
  fonts-dejavu-core fonts-dejavu-extra xdotool imagemagick
  # the dark screenshot: Qt's GTK+ 3 platform theme (GTK_THEME=Adwaita:dark)
  qt6-gtk-platformtheme
  # the package and the checks of what it installs; the icon's scalable picture
  dpkg-dev file desktop-file-utils appstream man-db groff-base bsdextrautils zsh fish qt6-svg-dev
  # benchmarks: the tools users would pick instead
  python3 fd-find ripgrep grep findutils coreutils jdupes fdupes hashdeep hyperfine time
  # and a desktop's own listing of the trash, to read back what the window moved there
  trash-cli
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
