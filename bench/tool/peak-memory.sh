#!/usr/bin/env bash
# Peak resident size of whole autorotate processes on one generated A4 page
# (2480 x 3508 at 300 dpi, turned a quarter turn and skewed, so every command
# has work to do): orient, deskew, fix and measure, each the best (lowest) of
# three runs, with each figure as a ratio to deskew's in the same run.
# measure writes nothing, so it should need no more than deskew.
#   bench/tool/peak-memory.sh [BUILD_DIR] [WIDTHxHEIGHT DPI]   (default: build 2480x3508 300)
# Needs autorotate and gen-page built in BUILD_DIR and /usr/bin/time (package
# time). Exits 1 when measure peaks above deskew.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
size=${2:-2480x3508}
dpi=${3:-300}
for f in "$build/bin/autorotate" "$build/bin/gen-page" /usr/bin/time; do
  [ -e "$f" ] || { echo "peak-memory: $f is missing (build autorotate and gen-page first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/gen-page" --size "$size" --dpi "$dpi" --skew 1.3 --turn 1 --seed 5 -o "$work/page.png" >/dev/null

# the lowest peak (kB) of three runs of: autorotate ARGS...
peak_kb() {
  local best=""
  for _ in 1 2 3; do
    /usr/bin/time -v "$build/bin/autorotate" "$@" 2>"$work/time.txt" >/dev/null
    local kb
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    if [ -z "$best" ] || [ "$kb" -lt "$best" ]; then best=$kb; fi
  done
  echo "$best"
}

# one page at a time, and a pixel limit that lets the page in: by default the
# limit shares this machine's memory among one page a core, and refuses a
# large page before it is read (the run then measures only the refusal)
pixels=$(awk -v s="$size" 'BEGIN { split(s, d, "x"); printf "%d", d[1] * d[2] + 1 }')
declare -A peak
for command in deskew orient fix measure; do
  if [ "$command" = measure ]; then peak[$command]=$(peak_kb measure -q -j 1 --max-pixels "$pixels" "$work/page.png")
  else peak[$command]=$(peak_kb "$command" -qf -j 1 --max-pixels "$pixels" -o "$work/out.png" "$work/page.png"); fi
done
echo "peak resident size, one $size page at $dpi dpi (ratio to deskew):"
for command in deskew orient fix measure; do
  awk -v c="$command" -v kb="${peak[$command]}" -v d="${peak[deskew]}" \
    'BEGIN { printf "  %-8s %7.1f MB  %.2f\n", c, kb / 1024, kb / d }'
done
[ "${peak[measure]}" -le "${peak[deskew]}" ]
