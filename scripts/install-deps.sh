#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package Quillon needs to build, run and test.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  # Qt 6: widgets, gui, core, D-Bus, WebEngine
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-webengine-dev qt6-webengine-dev-tools
  libgl1-mesa-dev libxkbcommon-dev
  # eD2k sessions and packed packets
  libboost-dev libboost-system-dev zlib1g-dev
  # global hot key
  libxcb1-dev libxcb-keysyms1-dev
  # tests, benchmarks, end-to-end runs
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xdotool dbus dbus-x11 x11-utils imagemagick
  # a notification area on the private desktop, for the tray icon's end-to-end test
  trayer
  # the desktop's eD2k client for the download end-to-end test: aMule's daemon, amulecmd and its
  # "ed2k" link tool; xdg-mime to register the link tool
  amule-daemon amule-utils xdg-utils
  # checking the Debian package, its desktop entry and AppStream metadata
  lintian appstream desktop-file-utils
  # fonts the skin names
  fonts-wqy-zenhei fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
