#!/usr/bin/env bash
# Times quorvel-batch on photos from phones, side by side with the libvips CLI doing the same
# work: the commands of a case take turns, round after round (paired_runs.py), so that the
# ratios compare runs made within seconds of each other on a shared machine.
#
# usage: bench/heif_compare.sh [--runs N] [--cases LIST] BUILD_DIR WORK_DIR [HEIF_DIR [DATA_DIR]]
#   --runs N      rounds per case (default 10)
#   --cases LIST  space-separated, any of: one phones encoded mem (default: all four)
#   WORK_DIR  scratch folder for the inputs made here and the outputs (created when missing)
#   HEIF_DIR  the HEIF corpus (default: ../shared/corpus/heif beside the repository)
#   DATA_DIR  the benchmark data folder of bench/README.md (default: /work/benchdata); its
#             photos j01 to j12 are encoded once as 4032x3024 HEIC for the "encoded" case
#
# Cases: one      heif_other__pug.heic (4032x3024, iPhone, Display P3, a grid of 48 tiles) to a
#                 1600 px JPG, against vipsthumbnail
#        phones   12 phone photos (6 copies each of the iPhone and the Xiaomi photo of the
#                 corpus, both grids of tiles, under names of their own) on every core, against
#                 one vipsthumbnail per image run by `xargs -P <cores>` (VIPS_CONCURRENCY=1),
#                 also at nice 10 as the window's batch threads run, and against the same 12 photos
#                 as JPEG (q92, made here) through our batch
#        encoded  12 photos of the benchmark corpus, encoded here as single-picture 4032x3024
#                 HEIC by libvips' heifsave (x265), the same way
#        mem      peak resident memory (/usr/bin/time -f %M) of heif_special__200MP.heic
#                 (12240x16320) to a 1600 px JPG, ours and vipsthumbnail's, 3 runs each
# "cores busy" is the median of (user + system) / wall time; "ours/this" the median over the
# rounds of our time over that command's time in the same round.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
runs=10
cases="one phones encoded mem"
while [[ ${1:-} == --* ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cases) cases=$2; shift 2 ;;
    *) echo "heif_compare: unknown option $1" >&2; exit 2 ;;
  esac
done
wanted() { [[ " $cases " == *" $1 "* ]]; }
if [[ $# -lt 2 ]]; then
  sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
heif=$(cd "${3:-$here/../../shared/corpus/heif}" && pwd)
data=${4:-/work/benchdata}
peers=$(cd "$here/../../shared/bench/peers" && pwd)
ours=$build/src/quorvel-batch
for tool in /usr/bin/time vips vipsthumbnail python3; do
  command -v "$tool" >/dev/null || { echo "heif_compare: $tool is missing" >&2; exit 1; }
done
[[ -x $ours ]] || { echo "heif_compare: no quorvel-batch in $build" >&2; exit 1; }
cores=$(nproc)
export MAXW=1600
unset QUALITY

# 12 phone photos: copies of the corpus's real phone files, and the same pictures as JPEG.
phones=$work/phones
if [[ ! -f $phones/phone_12.heic ]]; then
  mkdir -p "$phones"
  for i in $(seq 1 12); do
    name=$(printf 'phone_%02d' "$i")
    if ((i % 2)); then source=$heif/heif_other__pug.heic; else source=$heif/heif_special__xiaomi.heic; fi
    cp "$source" "$phones/$name.heic"
  done
fi
phones_jpeg=$work/phones_jpeg
if [[ ! -f $phones_jpeg/phone_12.jpg ]]; then
  mkdir -p "$phones_jpeg"
  for file in "$phones"/*.heic; do
    vips icc_transform "$file" "$phones_jpeg/$(basename "${file%.heic}").jpg[Q=92,strip]" srgb \
      --embedded 2>/dev/null ||
      vips copy "$file" "$phones_jpeg/$(basename "${file%.heic}").jpg[Q=92,strip]"
  done
fi
# 12 single-picture HEIC photos made from the benchmark corpus, cropped to 4:3 phone size.
encoded=$work/encoded
if [[ ! -f $encoded/j12.heic && -d $data/corpus ]]; then
  mkdir -p "$encoded"
  for file in "$data"/corpus/j0[1-9]*.jpg "$data"/corpus/j1[0-2]*.jpg; do
    stem=$(basename "$file" | cut -c1-3)
    vips thumbnail "$file" "$work/crop.v" 4032 --height 3024 --crop centre --size force
    vips heifsave "$work/crop.v" "$encoded/$stem.heic" --Q 50 --compression hevc --strip
  done
  rm -f "$work/crop.v"
fi

results=$work/results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$results"
out=$work/out
fresh() { echo "rm -rf $out/$1 && mkdir -p $out/$1"; }
vips_parallel() { echo "env JOBS=$cores sh $peers/vips_parallel.sh jpg $out/$1 $2"; }

paired() {
  local case=$1
  shift
  echo "== $case: $runs rounds after 1 warm-up" >&2
  echo "$case:" | tee -a "$results/table.txt"
  python3 "$here/paired_runs.py" --rounds "$runs" --json "$results/$case.json" "$@" |
    tee -a "$results/table.txt"
}

if wanted one; then
  paired one \
    --run quorvel-batch "$(fresh ours)" \
    "$ours --goal 'Marketplace Standard' --output $out/ours $heif/heif_other__pug.heic" \
    --run vipsthumbnail "$(fresh vips)" \
    "sh $peers/vips_batch.sh jpg $out/vips $heif/heif_other__pug.heic"
fi

if wanted phones; then
  paired phones \
    --run quorvel-batch "$(fresh ours)" \
    "$ours --goal 'Marketplace Standard' --output $out/ours $phones/*.heic" \
    --run "vips parallel" "$(fresh vipspar)" "$(vips_parallel vipspar "$phones/*.heic")" \
    --run "vips parallel, nice 10" "$(fresh vipsnice)" \
    "nice -n 10 $(vips_parallel vipsnice "$phones/*.heic")" \
    --run "quorvel-batch, the JPEG copies" "$(fresh oursjpeg)" \
    "$ours --goal 'Marketplace Standard' --output $out/oursjpeg $phones_jpeg/*.jpg"
fi

if wanted encoded && [[ -f $encoded/j12.heic ]]; then
  paired encoded \
    --run quorvel-batch "$(fresh ours)" \
    "$ours --goal 'Marketplace Standard' --output $out/ours $encoded/*.heic" \
    --run "vips parallel" "$(fresh vipspar)" "$(vips_parallel vipspar "$encoded/*.heic")" \
    --run "vips parallel, nice 10" "$(fresh vipsnice)" \
    "nice -n 10 $(vips_parallel vipsnice "$encoded/*.heic")"
fi

if wanted mem; then
  echo "== mem: peak resident memory of the 200-megapixel photo, 3 runs each" >&2
  for i in 1 2 3; do
    eval "$(fresh ours)"
    /usr/bin/time -f "quorvel-batch	%M	%e" -a -o "$results/mem.tsv" \
      "$ours" -q --output "$out/ours" "$heif/heif_special__200MP.heic" >/dev/null
    eval "$(fresh vips)"
    /usr/bin/time -f "vipsthumbnail	%M	%e" -a -o "$results/mem.tsv" \
      sh "$peers/vips_batch.sh" jpg "$out/vips" "$heif/heif_special__200MP.heic"
  done
  vipsheader "$out/ours/"*.jpg "$out/vips/"*.jpg >&2
  python3 - "$results/mem.tsv" <<'EOF' | tee -a "$results/table.txt"
import statistics, sys
rows = [line.split("\t") for line in open(sys.argv[1]) if "\t" in line]
print("mem (median peak, median seconds):")
for name in sorted({r[0] for r in rows}):
    kb = statistics.median(int(r[1]) for r in rows if r[0] == name)
    seconds = statistics.median(float(r[2]) for r in rows if r[0] == name)
    print(f"  {name:16s} {kb / 1024:7.0f} MiB  {seconds:6.2f} s")
EOF
fi
echo "results in $results" >&2
