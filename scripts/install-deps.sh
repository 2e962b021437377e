#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on Debian 12 (run as root).
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config juce-modules-source libgtest-dev
  # GUI tests and screenshots
  xvfb xauth xdotool imagemagick openbox
  # audio without a sound card
  jackd2 libasound2-plugins
  # the application tests: window geometry, test material in every format, and measuring what
  # the application plays and writes
  x11-utils sox libsox-fmt-mp3 python3-numpy espeak-ng
  # benchmark peers (never linked into the application)
  librubberband-dev libsoundtouch-dev libfftw3-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
