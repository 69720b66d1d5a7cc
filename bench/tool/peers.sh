#!/usr/bin/env bash
# Times whole autorotate processes against their peers, side by side in one
# hyperfine run each, and prints the ratios:
#   1. start-up: `autorotate --version` against `convert -version`;
#   2. one A4 300-dpi PNG page: `autorotate deskew` (with --plugin-only when the
#      tool has it: the plug-in's own answer) against `convert IN -deskew 40% OUT`;
#   3. a batch of 50 mixed pages, one worker per core: `autorotate fix -j N` and
#      `autorotate measure -j N` against lept-measure (Leptonica's skew search
#      and text-orientation test, bench/accuracy/lept-measure.cpp) run on every
#      page through `xargs -P N`.
# The 50 pages are made here by bench/tool/make-batch.sh, unless a folder of pages is
# given (its first 50 PNG files are taken, e.g. a corpus made by
# bench/accuracy/make-corpus: DIR/pages).
#   bench/tool/peers.sh [BUILD_DIR [PAGES_DIR]]     (default: build)
# Needs hyperfine and ImageMagick (scripts/install-bench-deps); N = nproc.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pages_dir=${2:-}
tool="$build/bin/autorotate"
genpage="$build/bin/gen-page"
lept="$build/bin/lept-measure"
for program in "$tool" "$genpage" "$lept"; do
  if [ ! -x "$program" ]; then
    echo "peers.sh: $program is missing; build it first: cmake --build $build" >&2
    exit 1
  fi
done
if ! command -v hyperfine >/dev/null 2>&1; then
  echo "peers.sh: hyperfine is missing (scripts/install-bench-deps)" >&2
  exit 1
fi
# Debian's own convert: another program of that name earlier on PATH (a
# wrapper, a stand-in) would add its own start-up to every figure
magick=""
for candidate in /usr/bin/convert-im6.q16 /usr/bin/convert /usr/bin/magick; do
  if [ -x "$candidate" ]; then magick=$candidate; break; fi
done
if [ -z "$magick" ]; then
  echo "peers.sh: ImageMagick is missing (scripts/install-bench-deps)" >&2
  exit 1
fi
cores=$(nproc)
plugin_only=""
# (grep reads the whole help: with -q it would stop early, and the tool's
# broken pipe fail the test under pipefail)
if "$tool" --help 2>&1 | grep -- '--plugin-only' >/dev/null; then plugin_only="--plugin-only"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pages"

means() {  # hyperfine json -> the mean seconds of each command, in order
  grep -o '"mean": *[0-9.eE+-]*' "$1" | awk '{ print $2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

echo "== start-up: autorotate --version vs $magick -version"
hyperfine -N -w 5 -r 50 --export-json "$work/start.json" "$tool --version" "$magick -version" >/dev/null
m=($(means "$work/start.json"))
echo "   autorotate $(ms "${m[0]}"), convert $(ms "${m[1]}"): autorotate / convert = $(ratio "${m[0]}" "${m[1]}") (goal <= 1.5)"

which="$plugin_only"
[ -z "$which" ] && which="(no --plugin-only yet: its default is the plug-in's answer)"
echo "== one A4 300-dpi PNG page: autorotate deskew $which vs convert -deskew 40%"
"$genpage" --size 2480x3508 --dpi 300 --skew 1.5 --seed 7 -o "$work/page.png" >/dev/null
hyperfine -w 1 -r 10 --export-json "$work/one.json" \
  "$tool deskew $plugin_only --force -q $work/page.png -o $work/ours.png" \
  "$magick $work/page.png -deskew 40% $work/magick.png" >/dev/null
m=($(means "$work/one.json"))
echo "   autorotate $(ms "${m[0]}"), convert $(ms "${m[1]}"): convert / autorotate = $(ratio "${m[1]}" "${m[0]}") times faster (goal >= 15)"
if [ -n "$plugin_only" ]; then
  hyperfine -w 1 -r 10 --export-json "$work/one-default.json" \
    "$tool deskew --force -q $work/page.png -o $work/ours.png" >/dev/null
  m2=($(means "$work/one-default.json"))
  echo "   (autorotate deskew with its default correction: $(ms "${m2[0]}"), $(ratio "${m[1]}" "${m2[0]}") times faster than convert)"
fi

if [ -n "$pages_dir" ]; then
  find "$pages_dir" -maxdepth 1 -name '*.png' | sort | head -50 | while read -r f; do cp "$f" "$work/pages/"; done
else
  bench/tool/make-batch.sh "$build" "$work/pages"
fi
count=$(find "$work/pages" -name '*.png' | wc -l)
echo "== $count pages, $cores at once: autorotate fix / measure -j $cores vs lept-measure through xargs -P $cores"
hyperfine -w 1 -r 5 --export-json "$work/batch.json" \
  "$tool fix -q --force -j $cores -o $work/out/ $work/pages/*.png" \
  "$tool measure -q --json -j $cores $work/pages/*.png" \
  "find $work/pages -name '*.png' -print0 | xargs -0 -n 1 -P $cores $lept" >/dev/null
m=($(means "$work/batch.json"))
echo "   autorotate fix $(printf '%.2f' "${m[0]}") s ($(ratio "$count" "${m[0]}") pages/s), measure $(printf '%.2f' "${m[1]}") s, Leptonica $(printf '%.2f' "${m[2]}") s ($(ratio "$count" "${m[2]}") pages/s)"
echo "   Leptonica / fix = $(ratio "${m[2]}" "${m[0]}") (goal >= 1: fix at least as fast), Leptonica / measure = $(ratio "${m[2]}" "${m[1]}")"
