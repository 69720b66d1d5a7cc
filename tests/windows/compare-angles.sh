#!/usr/bin/env bash
# compare-angles.sh NATIVE_BUILD PAGES_DIR WINE_RUN PREFIX WIN_PAGE_ANGLES
# Generates a set of pages with the Linux page generator, has the Linux and
# the Windows build of kel-page-angles analyse them, and fails unless every
# angle is the same double (compared by its 64 bits).
set -euo pipefail
native=$1 pages=$2 wine_run=$3 prefix=$4 win_tool=$5
mkdir -p "$pages"

# name: gen-page options. Skews, all four turns, the layouts, two
# resolutions, noise and a bilevel page, so that every path of the analysis
# (line skew, orientation, projection search) is taken on some page.
pageSpecs=(
  "prose-plain:--size 1240x1754 --dpi 150"
  "prose-skew:--size 1240x1754 --dpi 150 --skew 1.7 --seed 2"
  "prose-skew-neg:--size 1654x2339 --dpi 200 --skew -2.35 --seed 3"
  "prose-turn1:--size 1240x1754 --dpi 150 --skew 0.6 --turn 1 --seed 4"
  "prose-turn2:--size 1240x1754 --dpi 150 --skew -0.8 --turn 2 --seed 5"
  "prose-turn3:--size 1240x1754 --dpi 150 --skew 1.1 --turn 3 --seed 6"
  "columns:--size 1654x2339 --dpi 200 --layout two-columns --skew 3.2 --seed 7"
  "table:--size 1240x1754 --dpi 150 --layout table --skew -1.3 --seed 8"
  "sparse:--size 1240x1754 --dpi 150 --layout sparse --skew 4.5 --seed 9"
  "noisy-bilevel:--size 1240x1754 --dpi 150 --skew 0.9 --noise 0.6 --bilevel --seed 10"
  "justified:--size 1240x1754 --dpi 150 --justified --skew -0.45 --seed 11"
)
raws=()
for entry in "${pageSpecs[@]}"; do
  name=${entry%%:*} options=${entry#*:}
  raw=$pages/$name.raw
  if [ ! -f "$raw" ]; then
    # shellcheck disable=SC2086
    "$native/bin/gen-page" $options --force -o "$pages/$name.png"
    "$native/bin/kel-image-to-raw" "$pages/$name.png" "$raw"
    rm -f "$pages/$name.png"
  fi
  raws+=("$raw")
done

"$native/bin/kel-page-angles" "${raws[@]}" | cut -f1-3 > "$pages/linux.txt"
"$wine_run" "$prefix" "$win_tool" "${raws[@]}" | tr -d '\r' | cut -f1-3 > "$pages/windows.txt"
want=$(( ${#raws[@]} * 6 ))
got=$(wc -l < "$pages/linux.txt")
[ "$got" -eq "$want" ] || { echo "compare-angles: $got Linux results, want $want" >&2; exit 1; }
if ! diff -u "$pages/linux.txt" "$pages/windows.txt"; then
  echo "compare-angles: the two builds disagree (above)" >&2
  exit 1
fi
echo "compare-angles: $got angles identical on Linux and Windows"
