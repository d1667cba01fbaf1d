#!/usr/bin/env bash
# One batch for several marketplaces in the real window, on the shared corpus's product-like
# photos, under a virtual X display (Xvfb) with a fresh home folder: the menu of further
# goals, the name pattern's dialog refusing a space, and the completion box of the batch.
#
#   tools/goals_screenshots.sh [OUTPUT_FOLDER]      (default: /tmp/quorvel-goals)
#
# Needs the packages xvfb and xauth (and openbox for the dialog's frame), a build (./bootstrap build) and the shared photos
# (QUORVEL_CORPUS_DIR, default ../shared/corpus). QUORVEL_DISPLAY picks the display number.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${QUORVEL_BUILD_DIR:-$here/build}
corpus=${QUORVEL_CORPUS_DIR:-$here/../shared/corpus}
output=$(realpath -m "${1:-/tmp/quorvel-goals}")
program=$build_dir/src/quorvel-goals-screenshots
if [[ ! -x $program ]]; then
  echo "goals screenshots: $program is missing; build first (./bootstrap build)" >&2
  exit 1
fi

server=(--auto-servernum)
if [[ -n ${QUORVEL_DISPLAY:-} ]]; then
  server=(--server-num="$QUORVEL_DISPLAY")
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# With a window manager where there is one, so that the dialog has its frame and title.
HOME=$home QT_QPA_PLATFORM=xcb xvfb-run "${server[@]}" --server-args="-screen 0 1280x900x24 -dpi 96" \
  sh -c 'if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 1; fi; exec "$@"' \
  goals-screenshots "$program" "$corpus" "$output"
