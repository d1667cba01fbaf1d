#!/usr/bin/env bash
# Times quorvel-batch on inputs far beyond the benchmark corpus: a 12000x9000 PNG side by side
# with vipsthumbnail (one hyperfine run, so the ratio compares runs under the same load), the
# small files that declare huge pictures, and the peak memory of each and of all of them in
# one batch (/usr/bin/time -f %M).
#
# usage: bench/large_inputs.sh [--runs N] BUILD_DIR DATA_DIR [REPRO_DIR]
#   DATA_DIR   the benchmark data folder (bench/README.md); the large inputs are made once in
#              DATA_DIR/large from corpus/j05 (enlarged with vips) and with `vips black`
#   REPRO_DIR  the reproduced faults (default: ../shared/repro beside the repository)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=5
if [[ ${1:-} == --runs ]]; then
  runs=$2
  shift 2
fi
if [[ $# -lt 2 ]]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
repro=$(cd "${3:-$here/../../shared/repro}" && pwd)
ours=$build/src/quorvel-batch
peers=$(cd "$here/../../shared/bench/peers" && pwd)
for tool in hyperfine /usr/bin/time vips vipsthumbnail; do
  command -v "$tool" >/dev/null || { echo "large_inputs: $tool is missing" >&2; exit 1; }
done
[[ -x $ours ]] || { echo "large_inputs: no quorvel-batch in $build" >&2; exit 1; }

large=$data/large
mkdir -p "$large"
if [[ ! -f $large/big_12000x9000.png ]]; then
  vips resize "$data/corpus/j05-mate-Wood_2560x1920.jpg" "$large/big_12000x9000.png" 4.6875
fi
if [[ ! -f $large/rgba_14142.png ]]; then
  vips black "$large/rgba_14142.png" 14142 14142 --bands 4
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "== 12000x9000 PNG to a 1600 px JPG, side by side"
hyperfine --runs "$runs" --warmup 1 \
  --prepare "rm -rf $out/ours $out/vips && mkdir -p $out/vips" \
  -n quorvel-batch "$ours --output $out/ours $large/big_12000x9000.png" \
  -n vipsthumbnail "sh $peers/vips_batch.sh jpg $out/vips $large/big_12000x9000.png"

echo "== small files that declare huge pictures"
tiny=()
for input in "$repro/anim_canvas_14000.webp" "$repro/black_14142.png" "$large/rgba_14142.png"; do
  for format in JPG WEBP; do
    tiny+=(-n "$(basename "$input") to $format"
           "$ours --format $format --output $out/tiny $input")
  done
done
hyperfine --runs "$runs" --warmup 1 --prepare "rm -rf $out/tiny" "${tiny[@]}"

echo "== peak memory (a failed image makes quorvel-batch exit with 1)"
for input in "$repro/cmyk_prog_sof_3076x65000.jpg" "$repro/prog_sof_3076x65000.jpg" \
  "$repro/black_14142.png" "$large/rgba_14142.png" "$large/big_12000x9000.png" \
  "$repro/anim_canvas_14000.webp"; do
  rm -rf "$out/mem"
  { /usr/bin/time -f "%M KB  %e s  $(basename "$input")" "$ours" --output "$out/mem" "$input" \
    2>&1 >/dev/null || true; } | tail -1
done
rm -rf "$out/mem"
{ /usr/bin/time -f "%M KB  %e s  all of them and the rest of the repro folder in one batch" \
  "$ours" --output "$out/mem" "$repro"/*.jpg "$repro"/*.png "$repro"/*.webp "$large"/*.png \
  2>&1 >/dev/null || true; } | tail -1
