#!/usr/bin/env bash
# Makes a batch of phone-camera photos from the 20-photo benchmark corpus: 4000x3000 JPEGs at
# quality 92 with 4:2:0 chroma, baseline, as phones write them, every fifth one stored sideways
# with EXIF orientation 6 (a portrait photo). Photo i is cut from corpus file i mod 20, scaled
# to cover 4000x3000 (a little more for each later round through the corpus), cut at an offset
# that moves with i, with a faint sensor grain of its own seed, so that the files have the
# sizes of real phone photos (2.5 to 4 MB) and no two are alike. The same inputs and tools give
# the same files on every run.
# usage: bench/make_phone_photos.sh CORPUS_DIR OUT_DIR [COUNT]     (COUNT: 200)
#        env PARALLEL (default 4): photos made at once
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
corpus=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
count=${3:-200}
for tool in vips vipsheader exiftool xargs; do
  command -v "$tool" >/dev/null || { echo "make_phone_photos: $tool is missing" >&2; exit 1; }
done
mapfile -t sources < <(find "$corpus" -maxdepth 1 -type f | LC_ALL=C sort)
[[ ${#sources[@]} -gt 0 ]] || { echo "make_phone_photos: no files in $corpus" >&2; exit 1; }

# One photo: index, round through the corpus, source, output file.
make_one() {
  local i=$1 round=$2 source=$3 file=$4
  local scratch
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' RETURN
  local width height scale x y
  width=$(vipsheader -f width "$source")
  height=$(vipsheader -f height "$source")
  # Cover 4000x3000, then 8 % more for each round, up to 1.4 times.
  scale=$(awk -v w="$width" -v h="$height" -v r="$round" 'BEGIN {
    s = 4000 / w; if (3000 / h > s) s = 3000 / h;
    printf "%.6f", s * (1 + 0.08 * (r % 6)) + 0.0005 }')
  vips resize "$source" "$scratch/scaled.v" "$scale" --kernel lanczos3
  width=$(vipsheader -f width "$scratch/scaled.v")
  height=$(vipsheader -f height "$scratch/scaled.v")
  x=$(((width - 4000) * ((i * 7) % 11) / 10))
  y=$(((height - 3000) * ((i * 3) % 7) / 6))
  vips crop "$scratch/scaled.v" "$scratch/cut.v" "$x" "$y" 4000 3000
  vips gaussnoise "$scratch/grain.v" 4000 3000 --sigma 3 --mean 0 --seed "$i"
  vips add "$scratch/cut.v" "$scratch/grain.v" "$scratch/grainy.v"
  vips cast "$scratch/grainy.v" "$scratch/photo.v" uchar
  vips jpegsave "$scratch/photo.v" "$scratch/photo.jpg" --Q 92 --subsample-mode on --strip
  if ((i % 5 == 4)); then
    exiftool -q -n -Orientation=6 -overwrite_original "$scratch/photo.jpg"
  fi
  mv "$scratch/photo.jpg" "$file"
}
export -f make_one
export VIPS_WARNING=1  # the corpus files' odd EXIF fields are no news here

n=${#sources[@]}
for ((i = 0; i < count; i++)); do
  printf '%d\0%d\0%s\0%s\0' "$i" $((i / n)) "${sources[i % n]}" \
    "$(printf '%s/phone_%04d.jpg' "$out" $((i + 1)))"
done | xargs -0 -n 4 -P "${PARALLEL:-4}" bash -c 'make_one "$@"' _
echo "make_phone_photos: $count photos in $out" >&2
