#!/usr/bin/env bash
# Peak resident size of one Deskew of the A4 page at 300 dpi (2480 x 3508,
# prose, lines climbing by 3 degrees), run by lua5.1 as a user's script:
# loading the PNG file, the analysis, the rotation and the new LBitmap.
#   bench/e2e/peak-memory.sh [BUILD_DIR]     (default: build)
# Needs gen-page, kelhost.so and kel_AutoRotate.so built in BUILD_DIR, and
# /usr/bin/time (package time). Exits 1 when the peak is 120 MB or more.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
limit_kb=$((120 * 1024))

for f in "$build/bin/gen-page" "$build/lib/kelhost.so" "$build/lib/kel_AutoRotate.so" /usr/bin/time; do
  [ -e "$f" ] || { echo "peak-memory: $f is missing (build gen-page, kelhost and kel_AutoRotate first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/gen-page" --layout prose --skew 3 --noise 0.5 --seed 7 --size 2480x3508 --dpi 300 -o "$work/a4.png" >/dev/null

# The interpreter and its libraries alone, for scale.
/usr/bin/time -v lua5.1 -e "package.cpath = '$build/lib/?.so;' .. package.cpath; require('kelhost')" \
  2>"$work/base.txt" >/dev/null || true
/usr/bin/time -v lua5.1 bench/e2e/deskew-once.lua "$build/lib" "$work/a4.png" 2>"$work/time.txt" | grep -v '^registered'

peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
base_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/base.txt")
echo "peak resident size of one Deskew: $((peak_kb / 1024)) MB ($peak_kb kB; interpreter and libraries alone: ${base_kb:-?} kB); limit $((limit_kb / 1024)) MB"
[ "$peak_kb" -lt "$limit_kb" ]
