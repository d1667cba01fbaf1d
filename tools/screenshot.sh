#!/usr/bin/env bash
# Saves screenshots of the window, started under a virtual X display (Xvfb) with a fresh
# home folder: the first start, three images with "Square Listing", the processing view and
# the smallest window size.
#
#   tools/screenshot.sh [OUTPUT_FOLDER]      (default: build/screenshots)
#
# Needs the packages xvfb and xauth, and a build (./bootstrap build).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUORVEL_BUILD_DIR:-$here/build}
output=$(realpath -m "${1:-$build_dir/screenshots}")
program=$build_dir/src/quorvel-screenshot
if [[ ! -x $program ]]; then
  echo "screenshot: $program is missing; build first (./bootstrap build)" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24 -dpi 96" \
  "$program" "$output"
