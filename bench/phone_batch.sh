#!/usr/bin/env bash
# The seller's batch: phone photos (4000x3000 JPEG, quality 92, every fifth stored sideways
# with EXIF orientation 6) to 1600 px JPG with the goal "Marketplace Standard", side by side
# with sharp converting several at once (sharp_parallel.mjs) and vipsthumbnail through
# xargs -P (vips_parallel.sh). One hyperfine run holds every command, so the ratios compare
# runs made under the same load; then /usr/bin/time gives each command's CPU time (user and
# system) and peak resident memory. Downloads nothing: DATA_DIR is prepared as
# bench/README.md says; the photos are made from its corpus once, by make_phone_photos.sh.
#
# usage: bench/phone_batch.sh [options] BUILD_DIR DATA_DIR PHONE_DIR
#   --count N        photos in the batch (default 200; made in PHONE_DIR when missing)
#   --cpus LIST      run every command under `taskset -c LIST`; the peers get one job per
#                    CPU of the list, quorvel-batch finds its job count itself
#   --nice N         run every command under `nice -n N` (quorvel-batch keeps the priority it
#                    is started with; the window's batch converts at nice 10)
#   --runs N         hyperfine runs (default 3), --warmup N (default 1)
#   --time-runs N    /usr/bin/time runs of each command (default 1)
#   --baseline DIR   also time DIR/src/quorvel-batch (another build, say of the commit before)
#   --peers DIR      the peer scripts (default ../shared/bench/peers)
#   --results DIR    where the figures go (default DATA_DIR/results/phone-TIMESTAMP)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

count=200
cpus=""
niceness=""
runs=3
warmup=1
time_runs=1
baseline=""
peers="$repo/../shared/bench/peers"
results=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --nice) niceness=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --time-runs) time_runs=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "phone_batch: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -ne 3 ]]; then
  echo "usage: bench/phone_batch.sh [options] BUILD_DIR DATA_DIR PHONE_DIR   (--help for more)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
mkdir -p "$3"
phone=$(cd "$3" && pwd)

fail() { echo "phone_batch: $*" >&2; exit 1; }
ours=$build/src/quorvel-batch
[[ -x $ours ]] || fail "no quorvel-batch in $build/src (build it first)"
base=""
if [[ -n $baseline ]]; then
  base=$(cd "$baseline" && pwd)/src/quorvel-batch
  [[ -x $base ]] || fail "no quorvel-batch in $baseline/src"
fi
peers=$(cd "$peers" && pwd)
[[ -f $data/sharpenv/sharp_parallel.mjs ]] || fail "no sharp in $data/sharpenv (see bench/README.md)"
for tool in hyperfine /usr/bin/time node vipsthumbnail taskset; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see bench/README.md)"
done

have=$(find "$phone" -maxdepth 1 -name 'phone_*.jpg' | wc -l)
if ((have < count)); then
  "$here/make_phone_photos.sh" "$data/corpus" "$phone" "$count"
fi
mapfile -t photos < <(find "$phone" -maxdepth 1 -name 'phone_*.jpg' | LC_ALL=C sort | head -n "$count")

pin=""
[[ -z $niceness ]] || pin="nice -n $niceness "
if [[ -n $cpus ]]; then
  jobs=$(taskset -c "$cpus" nproc)
  pin="${pin}taskset -c $cpus "
else
  jobs=$(nproc)
fi
[[ -n $results ]] || results="$data/results/phone-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$results"
results=$(cd "$results" && pwd)
out="$results/out"

# "name|folder|command" lines; ours first.
commands() {
  local all="${photos[*]}"
  echo "quorvel-batch|ours|${pin}$ours -q --goal 'Marketplace Standard' --output $out/ours $all"
  [[ -z $base ]] ||
    echo "baseline|base|${pin}$base -q --goal 'Marketplace Standard' --output $out/base $all"
  echo "sharp parallel|sharp|${pin}env UV_THREADPOOL_SIZE=$jobs JOBS=$jobs MAXW=1600 node $data/sharpenv/sharp_parallel.mjs jpg $out/sharp $all"
  echo "vips parallel|vips|${pin}env JOBS=$jobs MAXW=1600 sh $peers/vips_parallel.sh jpg $out/vips $all"
}

args=()
while IFS='|' read -r name folder command; do
  args+=(--prepare "rm -rf $out/$folder && mkdir -p $out/$folder" -n "$name" "$command")
done < <(commands)
echo "== ${#photos[@]} phone photos, ${cpus:-every CPU} ($jobs jobs for the peers)${niceness:+, nice $niceness}: $runs runs after $warmup warm-up" >&2
printf 'hyperfine\tbefore\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/load.tsv"
hyperfine -w "$warmup" -r "$runs" --export-json "$results/phone.json" "${args[@]}" |
  tee "$results/phone.txt"
printf 'hyperfine\tafter\t%s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/load.tsv"

# CPU time and peak memory of whole processes: elapsed, user, system (s), peak RSS (KB).
printf 'name\telapsed_s\tuser_s\tsys_s\tpeak_kb\tload\n' >"$results/time.tsv"
for ((i = 0; i < time_runs; i++)); do
  while IFS='|' read -r name folder command; do
    rm -rf "${out:?}/$folder" && mkdir -p "$out/$folder"
    figures=$(/usr/bin/time -f '%e %U %S %M' sh -c "$command >/dev/null 2>&1" 2>&1 | tail -n 1)
    printf '%s\t%s\t%s\n' "$name" "$(echo "$figures" | tr ' ' '\t')" \
      "$(cut -d' ' -f1 /proc/loadavg)" >>"$results/time.tsv"
  done < <(commands)
done

{
  echo "${#photos[@]} phone photos, ${cpus:-every CPU}${niceness:+, nice $niceness}; load before and after: $(cut -f3 "$results/load.tsv" | tr '\n' ' ')"
  /usr/bin/python3 - "$results" "${#photos[@]}" <<'EOF'
import json, statistics, sys
results, photos = sys.argv[1], int(sys.argv[2])
runs = json.load(open(f"{results}/phone.json"))["results"]
wall = {r["command"]: statistics.median(r["times"]) for r in runs}
rows = {}
for line in open(f"{results}/time.tsv").read().splitlines()[1:]:
    name, elapsed, user, system, peak, load = line.split("\t")
    rows.setdefault(name, []).append((float(user), float(system), int(peak)))
sharp = "sharp parallel"
print(f"{'command':16} {'wall s':>8} {'/ sharp':>8} {'CPU ms/photo':>13} {'/ sharp':>8} "
      f"{'user s':>8} {'sys s':>7} {'sys / sharp':>11} {'peak MB':>8} {'/ sharp':>8}")
def med(name, i):
    return statistics.median(r[i] for r in rows[name])
for name in wall:
    cpu = (med(name, 0) + med(name, 1)) / photos * 1000
    sharp_cpu = (med(sharp, 0) + med(sharp, 1)) / photos * 1000
    print(f"{name:16} {wall[name]:8.2f} {wall[name] / wall[sharp]:8.2f} {cpu:13.1f} "
          f"{cpu / sharp_cpu:8.2f} {med(name, 0):8.1f} {med(name, 1):7.2f} "
          f"{med(name, 1) / med(sharp, 1):11.2f} {med(name, 2) / 1024:8.0f} "
          f"{med(name, 2) / med(sharp, 2):8.2f}")
EOF
} | tee "$results/table.txt"
echo "results in $results (vips parallel: peak memory of its largest process only)" >&2
