#!/usr/bin/env bash
# The batch figure, measured in interleaved rounds: each round runs
# `autorotate fix -j N`, `autorotate measure -j N` and lept-measure through
# `xargs -P N` once, one after the other, so a drift of the machine's speed
# (other work, clock changes) falls on all three alike; the medians of the
# rounds and their ratios are printed. With a second build directory its
# fix and measure join each round too (a before-and-after in one run).
#   bench/tool/batch-rounds.sh [-r ROUNDS] [-j N] [-p PAGES_DIR] [BUILD_DIR [OTHER_BUILD_DIR]]
# Pages: the 50 of bench/tool/make-batch.sh unless PAGES_DIR (its PNG files)
# is given; N: one per core; ROUNDS: 5.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=5
jobs=$(nproc)
pages_dir=""
while getopts "r:j:p:" option; do
  case $option in
  r) rounds=$OPTARG ;;
  j) jobs=$OPTARG ;;
  p) pages_dir=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=${1:-build}
other=${2:-}
lept="$build/bin/lept-measure"
for program in "$build/bin/autorotate" "$lept" ${other:+"$other/bin/autorotate"}; do
  if [ ! -x "$program" ]; then
    echo "batch-rounds.sh: $program is missing; build it first" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$pages_dir" ]; then
  pages_dir="$work/pages"
  bench/tool/make-batch.sh "$build" "$pages_dir"
fi
mkdir "$work/out"
names=(fix measure leptonica)
commands=("$build/bin/autorotate fix -q --force -j $jobs -o $work/out/ $pages_dir/*.png"
          "$build/bin/autorotate measure -q -j $jobs $pages_dir/*.png"
          "find $pages_dir -name '*.png' -print0 | xargs -0 -n 1 -P $jobs $lept")
if [ -n "$other" ]; then
  names+=("fix ($other)" "measure ($other)")
  commands+=("$other/bin/autorotate fix -q --force -j $jobs -o $work/out/ $pages_dir/*.png"
             "$other/bin/autorotate measure -q -j $jobs $pages_dir/*.png")
fi
echo "== $(ls "$pages_dir"/*.png | wc -l) pages, -j $jobs, $rounds interleaved rounds"
for round in $(seq 1 "$rounds"); do
  for i in "${!commands[@]}"; do
    start=$(date +%s.%N)
    bash -c "${commands[$i]}" >/dev/null 2>&1 || { echo "batch-rounds.sh: ${names[$i]} failed" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >> "$work/times-$i"
  done
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -a med
for i in "${!commands[@]}"; do
  med[$i]=$(median "$work/times-$i")
  printf "   %-40s median %s s (rounds: %s)\n" "${names[$i]}" "${med[$i]}" "$(tr '\n' ' ' < "$work/times-$i")"
done
awk -v l="${med[2]}" -v f="${med[0]}" -v m="${med[1]}" \
  'BEGIN { printf "   Leptonica / fix = %.2f, Leptonica / measure = %.2f (>= 1: as fast as Leptonica)\n", l / f, l / m }'
