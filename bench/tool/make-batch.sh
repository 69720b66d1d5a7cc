#!/usr/bin/env bash
# Makes the whole-process benchmarks' batch: 50 mixed A4 pages at 300 dpi,
# made with gen-page (prose, two columns, tables, sparse and justified pages;
# grey and RGB; the four turns; skews from -12 to 12 degrees and a few steep
# ones; scanner noise), as p00.png ... p49.png in DIR.
#   bench/tool/make-batch.sh BUILD_DIR DIR
set -euo pipefail
build=$1
dir=$2
genpage="$build/bin/gen-page"
if [ ! -x "$genpage" ]; then
  echo "make-batch.sh: $genpage is missing; build it first: cmake --build $build --target gen-page" >&2
  exit 1
fi
mkdir -p "$dir"
layouts=(prose two-columns table sparse prose)
for i in $(seq 0 49); do
  layout=${layouts[$((i % 5))]}
  extra=""
  [ $((i % 5)) -eq 4 ] && extra="--justified"
  [ $((i % 3)) -eq 0 ] && extra="$extra --grey"
  turn=$(((i * 7) % 4))
  if [ $((i % 10)) -eq 9 ]; then
    skew=$(awk -v i="$i" 'BEGIN { printf "%.2f", (i % 20 < 10 ? 1 : -1) * (20 + (i * 37) % 25) }')
  else
    skew=$(awk -v i="$i" 'BEGIN { printf "%.2f", ((i * 53) % 241) / 10.0 - 12.0 }')
  fi
  "$genpage" --layout "$layout" $extra --skew "$skew" --turn "$turn" --noise 0.5 --seed $((300 + i)) \
    --size 2480x3508 --dpi 300 -o "$dir/p$(printf '%02d' "$i").png" >/dev/null
done
