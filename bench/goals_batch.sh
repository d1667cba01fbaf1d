#!/usr/bin/env bash
# A seller's batch for several marketplaces: phone photos (bench/make_phone_photos.sh) made for
# three goals in one run of quorvel-batch (--goal given three times: each photo decoded once),
# against the same three goals as three separate runs one after the other, and against sharp
# making the three outputs of each photo through clone() from one input (sharp_goals.mjs, here
# in bench/), several photos at once. The commands take turns round after round
# (paired_runs.py), so that each ratio compares runs made seconds apart on a shared machine;
# the processor time (user and system) of the same runs is the firmer figure where the
# machine is busy. Downloads nothing: DATA_DIR is prepared as bench/README.md says.
#
# usage: bench/goals_batch.sh [options] BUILD_DIR DATA_DIR PHONE_DIR
#   --count N        photos in the batch (default 200; made in PHONE_DIR when missing)
#   --cpus LIST      run every command under `taskset -c LIST`; sharp gets one photo per CPU
#                    of the list at a time, quorvel-batch finds its job count itself
#   --goals "A|B|C"  the goals (default "Marketplace Standard|Square Listing|WebP Optimized",
#                    the three that sharp_goals.mjs makes; with others sharp is left out)
#   --raw            also time sharp decoding each photo once into its pixels (MODE=raw)
#   --rounds N       rounds of every command (default 3), --warmup N (default 1)
#   --results DIR    where the figures go (default DATA_DIR/results/goals-TIMESTAMP)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

count=200
cpus=""
default_goals="Marketplace Standard|Square Listing|WebP Optimized"
goals=$default_goals
raw=""
rounds=3
warmup=1
results=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --goals) goals=$2; shift 2 ;;
    --raw) raw=1; shift ;;
    --rounds) rounds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --results) results=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "goals_batch: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -ne 3 ]]; then
  echo "usage: bench/goals_batch.sh [options] BUILD_DIR DATA_DIR PHONE_DIR   (--help for more)" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
data=$(cd "$2" && pwd)
mkdir -p "$3"
phone=$(cd "$3" && pwd)

fail() { echo "goals_batch: $*" >&2; exit 1; }
ours=$build/src/quorvel-batch
[[ -x $ours ]] || fail "no quorvel-batch in $build/src (build it first)"
[[ -d $data/sharpenv/node_modules/sharp ]] || fail "no sharp in $data/sharpenv (see bench/README.md)"
for tool in node taskset; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see bench/README.md)"
done

have=$(find "$phone" -maxdepth 1 -name 'phone_*.jpg' | wc -l)
if ((have < count)); then
  "$here/make_phone_photos.sh" "$data/corpus" "$phone" "$count"
fi
[[ -n $results ]] || results="$data/results/goals-$(date +%Y%m%d-%H%M%S)"
mkdir -p "$results"
results=$(cd "$results" && pwd)
out="$results/out"
list="$results/photos.txt"
find "$phone" -maxdepth 1 -name 'phone_*.jpg' | LC_ALL=C sort | head -n "$count" >"$list"
photos=$(wc -l <"$list")

# The sharp script beside sharp's own modules, which node finds from the script's folder.
peer=$(mktemp -d)
trap 'rm -rf "$peer"' EXIT
cp "$here/sharp_goals.mjs" "$peer/"
ln -s "$data/sharpenv/node_modules" "$peer/node_modules"

pin=""
if [[ -n $cpus ]]; then
  jobs=$(taskset -c "$cpus" nproc)
  pin="taskset -c $cpus "
else
  jobs=$(nproc)
fi

IFS='|' read -r -a goal_list <<<"$goals"
one="${pin}$ours -q"
separate=""
for goal in "${goal_list[@]}"; do
  one+=" --goal '$goal'"
  separate+="${separate:+ && }${pin}$ours -q --goal '$goal' --output '$out/separate/$goal' --from-file $list"
done
one+=" --output $out/one --from-file $list"

# "name|folder|command" lines.
commands() {
  echo "one run|one|$one"
  echo "separate runs|separate|$separate"
  if [[ $goals == "$default_goals" ]]; then
    echo "sharp clones|sharp|${pin}env UV_THREADPOOL_SIZE=$((3 * jobs)) JOBS=$jobs node $peer/sharp_goals.mjs $out/sharp \$(cat $list)"
    [[ -z $raw ]] ||
      echo "sharp raw|sharpraw|${pin}env MODE=raw UV_THREADPOOL_SIZE=$((3 * jobs)) JOBS=$jobs node $peer/sharp_goals.mjs $out/sharpraw \$(cat $list)"
  fi
}

runs=()
while IFS='|' read -r name folder command; do
  runs+=(--run "$name" "rm -rf $out/$folder && mkdir -p $out/$folder" "$command")
done < <(commands)
echo "== $photos phone photos to ${#goal_list[@]} goals, ${cpus:-every CPU} ($jobs photos at once for sharp): $rounds rounds after $warmup warm-up" >&2
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
/usr/bin/python3 "$here/paired_runs.py" --rounds "$rounds" --warmup "$warmup" \
  --json "$results/goals.json" "${runs[@]}" | tee "$results/rounds.txt"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "$photos phone photos to: $goals; ${cpus:-every CPU}; load before $load_before, after $load_after"
  /usr/bin/python3 - "$results/goals.json" "$photos" <<'PY'
import json, statistics, sys
runs = json.load(open(sys.argv[1]))["runs"]
photos = int(sys.argv[2])
one = runs["one run"]
print(f"{'command':16} {'wall s':>8} {'one / it':>9} {'CPU ms/photo':>13} {'one / it':>9}")
for name, rounds in runs.items():
    wall = statistics.median(r["wall"] for r in rounds)
    cpu = statistics.median(r["cpu"] for r in rounds) / photos * 1000
    wall_ratio = statistics.median(o["wall"] / r["wall"] for o, r in zip(one, rounds))
    cpu_ratio = statistics.median(o["cpu"] / r["cpu"] for o, r in zip(one, rounds))
    print(f"{name:16} {wall:8.2f} {wall_ratio:9.2f} {cpu:13.1f} {cpu_ratio:9.2f}")
PY
} | tee "$results/table.txt"
echo "results in $results" >&2
