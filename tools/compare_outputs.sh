#!/usr/bin/env bash
# Runs a fixed batch through quorvel-batch with many settings, and settings files through a
# load-and-save round trip, into one folder: run it for two builds and diff the folders to see
# that a change kept outputs, reports, terminal texts and settings files byte for byte. Every
# batch runs once for each number of images at once in QUORVEL_COMPARE_JOBS ("1 3" unless
# set), as one image at a time and several take different paths through the worker.
#
#   tools/compare_outputs.sh BUILD_DIR SOURCE_DIR OUTPUT_FOLDER
#   diff -r OLD_OUTPUT_FOLDER NEW_OUTPUT_FOLDER
#
# BUILD_DIR holds src/quorvel-batch and the static libraries; SOURCE_DIR is the tree it was
# built from (the round-trip program is compiled against its headers). Time stamps and
# durations are replaced by fixed words; everything else is kept as written.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR OUTPUT_FOLDER" >&2
  exit 2
fi
build=$(realpath "$1")
source=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
corpus=$(realpath "${QUORVEL_CORPUS:-$here/../../shared/corpus}")
photos=${QUORVEL_PHOTOS:-/work/benchdata/corpus}
read -r -a job_counts <<<"${QUORVEL_COMPARE_JOBS:-1 3}"
batch=$build/src/quorvel-batch

if [[ -e $out ]]; then
  echo "$out exists already" >&2
  exit 2
fi
mkdir -p "$out"

inputs=(
  "$corpus/jpeg/libvips/sample.jpg"
  "$corpus/jpeg/pillow/hopper_gray.jpg"
  "$corpus/jpeg/pillow/pil_sample_cmyk.jpg"
  "$corpus/jpeg/pillow/icc_profile_big.jpg"
  "$corpus/jpeg/libvips/truncated.jpg"
  "$corpus/orientation/libvips_rotation_6.jpg"
  "$corpus/orientation/pillow_hopper.jpg"
  "$corpus/orientation/pillow_hopper.webp"
  "$corpus/png/pillow/transparent.png"
  "$corpus/png/pillow/rgb_trns.png"
  "$corpus/png/pillow/pil123p.png"
  "$corpus/png/pillow/broken.png"
  "$corpus/webp/image-webp/gallery2_1_webp_a.webp"
  "$corpus/webp/image-webp/animated_random_lossy.webp"
  "$corpus/mislabelled/jpeg_pil_sample_rgb_named.png"
)
# HEIF, HEIC and AVIF: bit depths, grey, alpha, a phone's colour profile, a grid of tiles, and
# damaged, truncated and empty files.
for picture in "$corpus"/heif/*.heif "$corpus"/heif/*.heic "$corpus"/heif/*.hif \
  "$corpus"/heif/*.avif; do
  inputs+=("$picture")
done
# Large photos, when the benchmark data is there: the decoder's scaling on load and the resize.
for photo in j05-mate-Wood_2560x1920.jpg j13-mate-Elephants_3840x2160-orient6.jpg \
  p02-plasma-Kay_5120x2880-rgba.png w03-gnome-wood-l_4096.webp; do
  if [[ -f $photos/$photo ]]; then
    inputs+=("$photos/$photo")
  fi
done
printf '%s\n' "${inputs[@]}" >"$out/inputs.txt"

# Reports and terminal texts without what depends on the clock.
normalise() {
  sed -E \
    -e 's/Quorvel_Report_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(_[0-9]+)?\.txt/Quorvel_Report_TIME.txt/g' \
    -e 's/^Created: .*/Created: TIME/' \
    -e 's/^(Conversion time|Average per image): .*/\1: DURATION/' \
    -e 's/estimated time left: .*/estimated time left: DURATION/' \
    -e 's/ Time: .+\. Report saved\./ Time: DURATION. Report saved./'
}

run_case() {
  local name=$1
  shift
  case_number=$((case_number + 1))
  local dir
  dir=$out/jobs-$jobs/$(printf '%02d' "$case_number")-$name
  mkdir -p "$dir"
  local status=0
  "$batch" --output "$dir/output" --jobs "$jobs" "$@" >"$dir/stdout.raw" 2>"$dir/stderr.raw" || status=$?
  echo "$status" >"$dir/exit_status"
  printf '%s\n' "$@" >"$dir/arguments"
  normalise <"$dir/stdout.raw" | sed "s|$dir/|CASE/|g" >"$dir/stdout"
  normalise <"$dir/stderr.raw" | sed "s|$dir/|CASE/|g" >"$dir/stderr"
  rm "$dir/stdout.raw" "$dir/stderr.raw"
  if [[ -d $dir/output ]]; then
    for report in "$dir"/output/Quorvel_Report_*.txt; do
      [[ -e $report ]] || continue
      normalise <"$report" | sed "s|$dir/|CASE/|g" >"$dir/report.txt"
      rm "$report"
    done
  fi
}

for jobs in "${job_counts[@]}"; do
  case_number=0
  run_case jpg-default "${inputs[@]}"
  run_case png --format PNG "${inputs[@]}"
  run_case webp --format webp "${inputs[@]}"
  run_case prefix --prefix "  Shop / Ünïcode 2025  " "${inputs[@]}"
  run_case watermark-bottom-right-small --watermark "© Shop" --position "Bottom right" --size Small "${inputs[@]}"
  run_case watermark-bottom-left-normal --watermark "Shop" --position "Bottom left" --size Normal --format PNG "${inputs[@]}"
  run_case watermark-top-right-large --watermark "Ünïcode shop" --position "Top right" --size Large --format WEBP "${inputs[@]}"
  run_case watermark-top-left-small --watermark "  $(printf 'x%.0s' {1..100})  " --position "Top left" --size Small "${inputs[@]}"
  run_case watermark-center-large --watermark "Center" --position Center --size Large --goal "Square Listing" "${inputs[@]}"
  run_case square --goal "Square Listing" "${inputs[@]}"
  run_case square-png --goal "Square Listing" --format PNG --max-width 300 "${inputs[@]}"
  run_case target-500kb --goal "Small Upload / 500 KB" "${inputs[@]}"
  run_case target-custom-jpg --target Custom --custom-kb 50 --max-width 2000 "${inputs[@]}"
  run_case target-custom-webp --target Custom --custom-kb 60 --format WEBP --quality 95 "${inputs[@]}"
  run_case target-custom-png --target Custom --custom-kb 200 --format PNG --watermark Shop "${inputs[@]}"
  run_case goal-webp-optimized --goal "WebP Optimized" "${inputs[@]}"
  run_case goal-text-screenshot --goal "Text / Screenshot" --quality 40 "${inputs[@]}"
  run_case custom-goal --goal Custom --format PNG --max-width 6000 --quality 95 "${inputs[@]}"
  run_case quiet -q --prefix p --target "1 MB" "${inputs[@]}"
  run_case one-image --format PNG "${inputs[0]}"
  run_case bad-format --format GIF "${inputs[0]}"
  run_case bad-position --position "bottom right" "${inputs[0]}"
  run_case bad-size --size Huge "${inputs[0]}"
  run_case bad-goal --goal "Nothing" "${inputs[0]}"
  run_case bad-target --target "3 MB" "${inputs[0]}"
  run_case bad-width --max-width 299 "${inputs[0]}"
  run_case bad-quality --quality "9x" "${inputs[0]}"
  run_case bad-custom --target Custom --custom-kb 10001 "${inputs[0]}"
  run_case no-inputs --format PNG
  run_case version --version
  run_case help --help
done

# The settings round trip: each file is read as at start-up and written back, twice.
roundtrip=$out/settings-roundtrip
mkdir -p "$roundtrip/in"
program=$(mktemp -d)/settings_roundtrip
trap 'rm -rf "$(dirname "$program")"' EXIT
libraries=()
for library in "$build"/src/libquorvel_*.a; do
  libraries+=("$library")
done
g++ -std=c++20 -O1 -DQUORVEL_VERSION=\"0\" -I"$source/src" "$here/settings_roundtrip.cpp" \
  -Wl,--start-group "${libraries[@]}" -Wl,--end-group -o "$program"

w() { printf '%b' "$2" >"$roundtrip/in/$1"; }
w full.json '{\n  "preset": "Square Listing",\n  "output_format": "WEBP",\n  "max_width": "1200",\n  "quality": "85",\n  "target_size": "Custom",\n  "custom_target_kb": "900",\n  "output_folder": "/tmp/out",\n  "filename_prefix": "Shop",\n  "watermark_text": "(c) Shop",\n  "watermark_position": "Top left",\n  "watermark_size": "Large",\n  "recent_prefixes": ["Shop", "Other"],\n  "recent_watermarks": ["(c) Shop"],\n  "selected_files": ["/tmp/a.jpg", "/tmp/b.png"],\n  "selected_index": 1,\n  "window_geometry": "900x700+10+20"\n}'
w unknown-choices.json '{"preset": "Nothing", "output_format": "png", "target_size": "3 MB", "watermark_position": "bottom right", "watermark_size": "Huge", "max_width": 99999, "quality": -5, "custom_target_kb": "12.5"}'
w numbers.json '{"max_width": 1e400, "quality": 77.9, "custom_target_kb": true, "selected_index": "2", "window_geometry": 5}'
w recent.json '{"recent_prefixes": ["  a  ", "a", "", 7, "b", "c", "d", "e"], "recent_watermarks": ["\\u00e9t\\u00e9", "'"$(printf 'y%.0s' {1..100})"'"], "filename_prefix": "  ", "watermark_text": " x "}'
w paths.json '{"selected_files": ["\\u0000/tmp/%FF%41.jpg", "\\u0000broken%G1", 3, "/tmp/\\u00fc.jpg"], "output_folder": "\\ud800x"}'
w empty.json ''
w garbage.json 'not json'
w array.json '[1, 2]'
w bom.json '\xef\xbb\xbf{"preset": "Custom"}'
w deep.json "$(printf '[%.0s' {1..20})$(printf ']%.0s' {1..20})"
for file in "$roundtrip"/in/*; do
  name=$(basename "$file")
  "$program" "$file" "$roundtrip/$name.once" >"$roundtrip/$name.status"
  "$program" "$roundtrip/$name.once" "$roundtrip/$name.twice" >>"$roundtrip/$name.status"
done
echo "written to $out"
