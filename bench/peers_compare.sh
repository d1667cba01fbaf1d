#!/usr/bin/env bash
# Times quorvel-batch side by side with the peer tools (Pillow, the libvips CLI, ImageMagick,
# sharp) on the 20-photo benchmark corpus: one hyperfine run per case, so that the ratios
# compare runs made under the same machine load. Downloads nothing: DATA_DIR must have been
# prepared as bench/README.md says.
#
# usage: bench/peers_compare.sh [options] BUILD_DIR DATA_DIR
#   --cases LIST   space-separated, any of: jpg png webp one onepng mem   (default: all six)
#   --runs N       timed runs per command (default 5; 10 for "one")
#   --warmup N     untimed runs per command first (default 1; 2 for "one")
#   --mem-runs N   runs per command for the peak-memory figures (default 3)
#   --skip NAMES   leave out these peers (space-separated: Pillow vipsthumbnail ImageMagick ...)
#   --peers DIR    the peer scripts (default: ../shared/bench/peers beside the repository)
#   --results DIR  where the JSON and the table go (default: DATA_DIR/results/TIMESTAMP)
#   --baseline DIR another build folder whose quorvel-batch runs beside ours, as "baseline"
#                  (e.g. a build of the commit before a change)
#   --jobs N       images at once for the parallel peers (default: the core count)
#   --cpus LIST    run every command under `taskset -c LIST` (e.g. 0,1); the parallel peers
#                  then get one job per CPU of the list, and quorvel-batch finds its own
#   --nice N       run every command under `nice -n N` (quorvel-batch converts at nice 10:
#                  on a machine busy with other work, equal niceness compares the tools)
#
# Cases: jpg  the corpus to JPG with the goal "Marketplace Standard" (1600 px, q90)
#        png  the corpus to PNG (1600 px, zlib level 9, adaptive filters)
#        webp the corpus to WEBP with the goal "WebP Optimized" (1600 px, q82, method 6)
#        one  the single 5640x3172 photo to a 1600 px JPG
#        onepng the same photo to a 1600 px PNG
#        mem  peak resident memory of the JPG, PNG and WEBP batches (/usr/bin/time)
# Besides the peers one image at a time, every corpus case times `quorvel-batch --jobs 1`, sharp
# with several images at once (sharp_parallel.mjs) and vipsthumbnail through xargs -P.
# Every timed run starts on a freshly emptied output folder (our outputs never replace a
# file, so a reused folder would collect _prepared_N copies). After each case the outputs
# of the last run are compared with sharp's: same dimensions, and the size ratio.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

cases="jpg png webp one onepng mem"
baseline=""
jobs=""
cpus=""
niceness=""
runs=""
warmup=""
mem_runs=3
skip=""
peers="$repo/../shared/bench/peers"
results=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --cases) cases=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --mem-runs) mem_runs=$2; shift 2 ;;
    --skip) skip=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --nice) niceness=$2; shift 2 ;;
    -h|--help) sed -n '2,33p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "peers_compare: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -ne 2 ]]; then
  echo "usage: bench/peers_compare.sh [options] BUILD_DIR DATA_DIR   (--help for more)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
pin=""
[[ -z $niceness ]] || pin="nice -n $niceness "
if [[ -n $cpus ]]; then
  pin="${pin}taskset -c $cpus "
  jobs=${jobs:-$(taskset -c "$cpus" nproc)}
fi
jobs=${jobs:-$(nproc)}

fail() { echo "peers_compare: $*" >&2; exit 1; }

ours=""
for candidate in "$build/src/quorvel-batch" "$build/quorvel-batch"; do
  if [[ -x $candidate ]]; then ours=$candidate; break; fi
done
[[ -n $ours ]] || fail "no quorvel-batch in $build (build it first)"
base=""
if [[ -n $baseline ]]; then
  base=$(cd "$baseline" && pwd)/src/quorvel-batch
  [[ -x $base ]] || fail "no quorvel-batch in $baseline/src"
fi
[[ -d $peers && -f $peers/vips_batch.sh ]] || fail "no peer scripts in $peers (use --peers DIR)"
peers=$(cd "$peers" && pwd)
[[ -d $data/corpus ]] || fail "no corpus in $data (see bench/README.md)"
# exiftool's version decides j13's bytes (same pixels), so a mismatch is only worth a warning.
(cd "$data/corpus" && sha256sum --quiet -c "$peers/corpus.sha256" >&2) ||
  echo "peers_compare: warning: the corpus differs from $peers/corpus.sha256" >&2
[[ $(ls "$data/corpus" | wc -l) -eq 20 ]] || fail "$data/corpus should hold the 20 corpus files"
[[ -f $data/sharpenv/sharp_convert.mjs ]] || fail "no sharp in $data/sharpenv (see bench/README.md)"
for tool in hyperfine /usr/bin/time /usr/bin/python3 node vipsthumbnail vipsheader /usr/bin/mogrify; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see bench/README.md)"
done

if [[ -z $results ]]; then
  results="$data/results/$(date +%Y%m%d-%H%M%S)"
fi
mkdir -p "$results"
results=$(cd "$results" && pwd)

# The peers take the corpus by relative path, from the data folder.
cd "$data"
export MAXW=1600
unset QUALITY
out="$data/out"
one=corpus/j01-mate-Elephants_5640x3172.jpg
corpus=(corpus/*)

# Each command writes into its own folder, emptied before each of its runs; after a case the
# folders hold every command's outputs of its last run.
fresh_outputs() { echo "rm -rf $out/$1 && mkdir -p $out/$1"; }

# Commands of one case, as "name|folder|command" lines; ours first.
commands_for() {
  local all="${corpus[*]}"
  local parallel="env UV_THREADPOOL_SIZE=$jobs JOBS=$jobs"
  local goal="--goal 'Marketplace Standard'"
  [[ $1 == webp ]] && goal="--goal 'WebP Optimized'"
  [[ $1 == png ]] && goal="--goal 'Marketplace Standard' --format PNG"
  case $1 in
    jpg|png|webp)
      echo "quorvel-batch -j1|ours1|$ours --jobs 1 $goal --output $out/ours1 $all"
      echo "sharp parallel|sharppar|$parallel node sharpenv/sharp_parallel.mjs $1 $out/sharppar $all"
      echo "vips parallel|vipspar|env JOBS=$jobs sh $peers/vips_parallel.sh $1 $out/vipspar $all"
      ;;
  esac
  case $1 in
    jpg)
      echo "quorvel-batch|ours|$ours --goal 'Marketplace Standard' --output $out/ours $all"
      [[ -z $base ]] || echo "baseline|base|$base --goal 'Marketplace Standard' --output $out/base $all"
      echo "Pillow|pil|/usr/bin/python3 $peers/pillow_convert.py jpg $out/pil $all"
      echo "vipsthumbnail|vips|sh $peers/vips_batch.sh jpg $out/vips $all"
      echo "ImageMagick|im|sh $peers/magick_batch.sh jpg $out/im $all"
      echo "sharp|sharp|node sharpenv/sharp_convert.mjs jpg $out/sharp $all"
      ;;
    png)
      echo "quorvel-batch|ours|$ours --goal 'Marketplace Standard' --format PNG --output $out/ours $all"
      [[ -z $base ]] || echo "baseline|base|$base --goal 'Marketplace Standard' --format PNG --output $out/base $all"
      echo "Pillow|pil|/usr/bin/python3 $peers/pillow_convert.py png $out/pil $all"
      echo "vipsthumbnail|vips|sh $peers/vips_batch.sh png $out/vips $all"
      echo "ImageMagick|im|sh $peers/magick_batch.sh png $out/im $all"
      echo "sharp|sharp|node sharpenv/sharp_convert.mjs png $out/sharp $all"
      ;;
    webp)
      echo "quorvel-batch|ours|$ours --goal 'WebP Optimized' --output $out/ours $all"
      [[ -z $base ]] || echo "baseline|base|$base --goal 'WebP Optimized' --output $out/base $all"
      echo "Pillow|pil|/usr/bin/python3 $peers/pillow_convert.py webp $out/pil $all"
      echo "vipsthumbnail|vips|sh $peers/vips_batch.sh webp $out/vips $all"
      echo "ImageMagick|im|sh $peers/magick_batch.sh webp $out/im $all"
      echo "sharp|sharp|node sharpenv/sharp_convert.mjs webp $out/sharp $all"
      ;;
    one)
      echo "quorvel-batch|ours|$ours --goal 'Marketplace Standard' --output $out/ours $one"
      [[ -z $base ]] || echo "baseline|base|$base --goal 'Marketplace Standard' --output $out/base $one"
      echo "vipsthumbnail|vips|sh $peers/vips_batch.sh jpg $out/vips $one"
      echo "vips exact|vipsexact|sh $peers/vips_resize_one.sh jpg $one $out/vipsexact/j01.jpg"
      echo "Pillow|pil|/usr/bin/python3 $peers/pillow_convert.py jpg $out/pil $one"
      echo "ImageMagick|im|sh $peers/magick_convert_one.sh jpg $one $out/im/j01.jpg"
      echo "sharp|sharp|node sharpenv/sharp_convert.mjs jpg $out/sharp $one"
      ;;
    onepng)
      echo "quorvel-batch|ours|$ours --goal 'Marketplace Standard' --format PNG --output $out/ours $one"
      [[ -z $base ]] || echo "baseline|base|$base --goal 'Marketplace Standard' --format PNG --output $out/base $one"
      echo "vipsthumbnail|vips|sh $peers/vips_batch.sh png $out/vips $one"
      echo "sharp|sharp|node sharpenv/sharp_convert.mjs png $out/sharp $one"
      ;;
  esac
}

# The same commands, each under taskset when --cpus is given.
pinned_commands_for() {
  local name folder command
  while IFS='|' read -r name folder command; do
    echo "$name|$folder|$pin$command"
  done < <(commands_for "$1")
}

skipped() { [[ " $skip " == *" $1 "* ]]; }

# Widths, heights and sizes of our outputs next to sharp's and vipsthumbnail's, one line per
# input: case, stem, then size and bytes for ours, sharp, vipsthumbnail.
compare_outputs() {
  local case=$1 ext=$2 file stem mine
  for file in $(if [[ $case == one* ]]; then echo "$one"; else echo "${corpus[@]}"; fi); do
    stem=$(basename "${file%.*}")
    mine=$(ls "$out/ours/${stem}"_prepared*."$ext" 2>/dev/null | head -n 1 || true)
    printf '%s\t%s\t' "$case" "$stem"
    local sharp_out=$out/sharp vips_out=$out/vips
    [[ -d $sharp_out ]] || sharp_out=$out/sharppar
    [[ -d $vips_out ]] || vips_out=$out/vipspar
    for f in "$mine" "$sharp_out/$stem.$ext" "$vips_out/$stem.$ext" \
      $([[ -n $base ]] && ls "$out/base/${stem}"_prepared*."$ext" 2>/dev/null | head -n 1); do
      if [[ -n $f && -f $f ]]; then
        printf '%sx%s\t%s\t' "$(vipsheader -f width "$f")" "$(vipsheader -f height "$f")" \
          "$(stat -c %s "$f")"
      else
        printf 'missing\t0\t'
      fi
    done
    echo
  done
}

for case in $cases; do
  case $case in
    jpg|png|webp|one|onepng)
      r=${runs:-$([[ $case == one* ]] && echo 10 || echo 5)}
      w=${warmup:-$([[ $case == one* ]] && echo 2 || echo 1)}
      prepares=()
      args=()
      while IFS='|' read -r name folder command; do
        skipped "$name" && continue
        prepares+=(--prepare "$(fresh_outputs "$folder")")
        args+=(-n "$name" "$command")
      done < <(pinned_commands_for "$case")
      echo "== $case: $r runs after $w warm-up" >&2
      printf '%s\tbefore\t%s\n' "$case" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/load.tsv"
      hyperfine -w "$w" -r "$r" "${prepares[@]}" --export-json "$results/$case.json" "${args[@]}" |
        tee "$results/$case.txt"
      printf '%s\tafter\t%s\n' "$case" "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/load.tsv"
      ext=$(case $case in one) echo jpg ;; onepng) echo png ;; *) echo "$case" ;; esac)
      compare_outputs "$case" "$ext" >>"$results/outputs.tsv"
      ;;
    mem)
      for format in jpg png webp; do
        echo "== mem: peak resident memory of the $format batch, $mem_runs runs each" >&2
        while IFS='|' read -r name folder command; do
          skipped "$name" && continue
          for ((i = 0; i < mem_runs; i++)); do
            eval "$(fresh_outputs "$folder")"
            kb=$(/usr/bin/time -f '%M' sh -c "$command >/dev/null 2>&1" 2>&1 | tail -n 1)
            printf '%s\t%s\t%s\n' "$format" "$name" "$kb" | tee -a "$results/mem.tsv"
          done
        done < <(pinned_commands_for "$format")
      done
      ;;
    *) fail "unknown case $case" ;;
  esac
done

/usr/bin/python3 "$here/peers_table.py" "$results" | tee "$results/table.txt"
echo "results in $results" >&2
