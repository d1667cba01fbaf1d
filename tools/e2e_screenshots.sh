#!/usr/bin/env bash
# A person's first conversion, under a virtual X display (Xvfb) with a fresh home folder:
# start the window, add three photos, pick "Square Listing", type a watermark, convert.
# Saves screenshots of the preview, the progress, the completion dialog and the window
# afterwards, then of a longer batch and its stop.
#
#   tools/e2e_screenshots.sh [OUTPUT_FOLDER]      (default: /tmp/quorvel-e2e)
#
# Needs the packages xvfb and xauth, a build (./bootstrap build) and the shared photos
# (QUORVEL_CORPUS_DIR, default ../shared/corpus).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUORVEL_BUILD_DIR:-$here/build}
corpus=${QUORVEL_CORPUS_DIR:-$here/../shared/corpus}
output=$(realpath -m "${1:-/tmp/quorvel-e2e}")
program=$build_dir/src/quorvel-e2e
if [[ ! -x $program ]]; then
  echo "e2e: $program is missing; build first (./bootstrap build)" >&2
  exit 1
fi
if [[ ! -d $corpus/orientation ]]; then
  echo "e2e: no photos in $corpus/orientation" >&2
  exit 1
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home QT_QPA_PLATFORM=xcb xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24 -dpi 96" \
  "$program" "$corpus/orientation" "$output"
