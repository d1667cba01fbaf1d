#!/usr/bin/env bash
# The marketplace goals on the shared corpus's product-like photos, under a virtual X display
# (Xvfb) with a fresh home folder: the preview of a photo framed for "Amazon Main Image", the
# completion box of "Marketplace Square on White" with its listing checks, and a sheet of
# what each goal made of each photo.
#
#   tools/framing_screenshots.sh [OUTPUT_FOLDER]      (default: /tmp/quorvel-framing)
#
# Needs the packages xvfb and xauth, a build (./bootstrap build) and the shared photos
# (QUORVEL_CORPUS_DIR, default ../shared/corpus). QUORVEL_DISPLAY picks the display number.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUORVEL_BUILD_DIR:-$here/build}
corpus=${QUORVEL_CORPUS_DIR:-$here/../shared/corpus}
output=$(realpath -m "${1:-/tmp/quorvel-framing}")
program=$build_dir/src/quorvel-framing-screenshots
if [[ ! -x $program ]]; then
  echo "framing screenshots: $program is missing; build first (./bootstrap build)" >&2
  exit 1
fi

server=(--auto-servernum)
if [[ -n ${QUORVEL_DISPLAY:-} ]]; then
  server=(--server-num="$QUORVEL_DISPLAY")
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home QT_QPA_PLATFORM=xcb xvfb-run "${server[@]}" --server-args="-screen 0 1280x900x24 -dpi 96" \
  "$program" "$corpus" "$output"
