#!/usr/bin/env bash
# Output size against input size, for each stored form of a page, ours
# against ImageMagick's deskew in the same run:
#   autorotate deskew IN -o OUT          (keeps the input's form)
#   convert IN -deskew 40% OUT           (ImageMagick, same format)
# Inputs: one A4 300-dpi page from gen-page, skewed 1.5 degrees with mild
# scanner noise, stored as each form (the TIFF and palette forms made by
# ImageMagick, the PDF ones by autorotate itself from the PNG and JPEG
# pages; ImageMagick's policy here forbids writing PDF), and
# the real scan feyn.tif when ../shared/samples is beside the project.
# Prints a Markdown table; sizes in KB (1000 bytes). Installs nothing.
#   bench/tool/form-sizes.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool="$build/bin/autorotate"
genpage="$build/bin/gen-page"
for program in "$tool" "$genpage"; do
  [ -x "$program" ] || { echo "form-sizes.sh: $program is missing; build it first" >&2; exit 1; }
done
have() { command -v "$1" >/dev/null 2>&1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="--size 2480x3508 --dpi 300 --skew 1.5 --noise 0.3 --seed 7"
# shellcheck disable=SC2086
"$genpage" $page -o "$work/rgb.png" >/dev/null
# shellcheck disable=SC2086
"$genpage" $page --grey -o "$work/grey.png" >/dev/null
# shellcheck disable=SC2086
"$genpage" $page --bilevel -o "$work/bilevel.png" >/dev/null
if have convert; then
  convert "$work/grey.png" -colors 16 "PNG8:$work/palette-grey.png"
  convert "$work/rgb.png" -fill '#f3ecd8' -opaque white -colors 16 "PNG8:$work/palette-cream.png"
  convert "$work/rgb.png" -quality 85 "$work/photo.jpg"
  convert "$work/bilevel.png" -compress Group4 "$work/g4.tif"
  convert "$work/grey.png" -compress LZW "$work/lzw.tif"
  convert "$work/rgb.png" -compress JPEG -quality 80 "$work/jpeg.tif"
fi
"$tool" orient -q "$work/bilevel.png" -o "$work/bilevel.pdf"
[ -e "$work/photo.jpg" ] && "$tool" orient -q "$work/photo.jpg" -o "$work/jpeg.pdf"
samples=../shared/samples
[ -e "$samples/feyn.tif" ] && cp "$samples/feyn.tif" "$work/feyn.tif"

kb() { [ -e "$1" ] && awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.0f", b / 1000 }' || echo "-"; }
ratio() { [ -e "$1" ] && [ -e "$2" ] && awk -v a="$(stat -c %s "$1")" -v b="$(stat -c %s "$2")" 'BEGIN { printf "%.2f", a / b }' || echo "-"; }

echo "| input | input KB | ours KB | ours / input | ImageMagick KB | ImageMagick / input |"
echo "|---|---|---|---|---|---|"
for name in rgb.png grey.png bilevel.png palette-grey.png palette-cream.png photo.jpg g4.tif lzw.tif jpeg.tif bilevel.pdf jpeg.pdf feyn.tif; do
  in="$work/$name"
  [ -e "$in" ] || continue
  ours="$work/ours-$name"
  theirs="$work/im-$name"
  "$tool" deskew -q "$in" -o "$ours" >/dev/null 2>&1 || rm -f "$ours"
  # (ImageMagick may complain about negative page offsets in a TIFF it still writes whole)
  if have convert && [ "${name##*.}" != pdf ]; then convert "$in" -deskew 40% "$theirs" 2>/dev/null || true; fi
  [ -s "$theirs" ] || rm -f "$theirs"
  echo "| $name | $(kb "$in") | $(kb "$ours") | $(ratio "$ours" "$in") | $(kb "$theirs") | $(ratio "$theirs" "$in") |"
done
